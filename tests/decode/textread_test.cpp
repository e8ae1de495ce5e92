// Dates, times and numbers read from text: every form the program accepts, and
// the texts it refuses rather than guess at.
#include "textread.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(TextRead, DatesAndTimesAreRealOrRefused) {
    constexpr int64_t kDay = 1767225600000;  // 2026-01-01 00:00:00 UTC
    constexpr int64_t kNoon = kDay + 12 * 3600000;
    using enum TimeForm;
    const struct {
        const char* text;
        TimeForm form;
        std::optional<int64_t> ms;
    } cases[] = {
        // The days of each month and the leap years, in every form.
        {"2026-01-01", Day, kDay},
        {"2028-02-29", Day, 1835395200000},
        {"2000-02-29", DayTime, 951782400000},  // a century divisible by 400 leaps
        {"2100-02-29", Day, std::nullopt},      // one that is not does not
        {"2026-02-29", Any, std::nullopt},
        {"2026-02-30", Day, std::nullopt},
        {"2026-02-31 12:00:00", Stamp, std::nullopt},
        {"2026-04-31", DayTime, std::nullopt},
        {"2026-06-31", Day, std::nullopt},
        {"2026-12-31 23:59", DayTime, 1798761540000},
        {"2026-12-32", Day, std::nullopt},
        {"2026-00-10", Day, std::nullopt},
        {"2026-13-01", Day, std::nullopt},
        {"2026-01-00", Day, std::nullopt},
        // The years: from the epoch of times of reception to 9999.
        {"1970-01-01", Day, 0},
        {"9999-12-31 23:59:59", Stamp, 253402300799000},
        {"0000-01-01", Day, std::nullopt},
        {"0000-01-01 00:00:00", Stamp, std::nullopt},
        {"1969-12-31", DayTime, std::nullopt},
        {"10000-01-01", Day, std::nullopt},
        // Every field its full width, nothing around it.
        {"2026-1-01", Day, std::nullopt},
        {"2026-01-1", DayTime, std::nullopt},
        {"2026-01-01 1:00", DayTime, std::nullopt},
        {" 2026-01-01", Day, std::nullopt},
        {"2026-01-01 ", DayTime, std::nullopt},
        {"2026/01/01", Day, std::nullopt},
        {"", Any, std::nullopt},
        // Which form allows what.
        {"2026-01-01 12:00", Day, std::nullopt},
        {"2026-01-01 12:00", DayTime, kNoon},
        {"2026-01-01T12:00:00", DayTime, kNoon},
        {"2026-01-01 12:00:00.5", DayTime, std::nullopt},
        {"2026-01-01 12:00:00Z", DayTime, std::nullopt},
        {"2026-01-01", Stamp, std::nullopt},
        {"2026-01-01 12:00", Stamp, std::nullopt},
        {"2026-01-01 12:00:00", Stamp, kNoon},
        {"2026-01-01T12:00:00.250Z", Stamp, kNoon + 250},
        {"2026-01-01T12:00:00.1239Z", Any, kNoon + 123},
        {"2026-01-01 12:00", Any, kNoon},
        {"2026-01-01 12:00Z", Any, std::nullopt},
        // The time of day and the zone.
        {"2026-01-01 24:00:00", Stamp, std::nullopt},
        {"2026-01-01 12:60:00", Stamp, std::nullopt},
        {"2026-01-01 12:00:60", Stamp, std::nullopt},
        {"2026-01-01 12:00:00.", Stamp, std::nullopt},
        {"2026-01-01T14:00:00+02:00", Stamp, kNoon},
        {"2026-01-01T10:30:00-0130", Stamp, kNoon},
        {"2026-01-01T12:00:00+00:60", Stamp, std::nullopt},
        {"2026-01-01T12:00:00+19:00", Stamp, std::nullopt},
        {"2026-01-01T12:00:00+2", Stamp, std::nullopt},
        {"2026-01-01T12:00:00ZZ", Stamp, std::nullopt},
        {"2026-01-01T12:00:00Z+01:00", Stamp, std::nullopt},
        {"2026-01-01 12:00:00 UTC", Stamp, std::nullopt},
        {"1970-01-01T00:30:00+01:00", Stamp, std::nullopt},  // before the epoch in UTC
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTimeMs(c.text, c.form), c.ms) << c.text << " form " << static_cast<int>(c.form);

    // The spacecraft's clock counts from 2000.
    EXPECT_EQ(ParseOnBoardTime("2026-06-01 12:00", DayTime), 833630400);
    EXPECT_EQ(ParseOnBoardTime("2000-01-01", Day), 0);
    EXPECT_EQ(ParseOnBoardTime("1999-12-31 23:59:59", DayTime), -1);
    EXPECT_EQ(ParseOnBoardTime("2026-06-31", DayTime), std::nullopt);
    EXPECT_EQ(kMs1970To2000, 946684800000);
}

TEST(TextRead, NumbersAreWholeAndFinite) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"7.4", 7.4},  {"-200", -200.0}, {"0", 0.0},           {"1e-3", 0.001},     {".5", 0.5},
        {"", {}},      {" 7.4", {}},     {"7.4 ", {}},         {"7.4V", {}},        {"+1", {}},
        {"inf", {}},   {"nan", {}},      {"1e999", {}},        {"0x10", {}},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseNumber(text), value) << text;
}

TEST(TextRead, AByteOrderMarkIsNoPartOfTheText) {
    EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB\xBFKEY=1"), "KEY=1");
    EXPECT_EQ(WithoutByteOrderMark("KEY=1"), "KEY=1");
    EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
}  // namespace kestrel
