// Date-time and number texts.
#include "textformat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrel {
namespace {

TEST(SecondsToDate, CountsFromTheEpochOf2000) {
    // Seconds count from 2000-01-01 00:00:00, so zero is that midnight.
    EXPECT_EQ(StampText(0), "2000-01-01 00:00:00");
    EXPECT_EQ(StampText(86399), "2000-01-01 23:59:59");
    // Sixty days are January's 31 plus February's 29, which lands on March 1.
    EXPECT_EQ(StampText(86400.0 * 60), "2000-03-01 00:00:00");  // 2000 is a leap year
    EXPECT_EQ(StampText(833630400), "2026-06-01 12:00:00");
    // The largest signed 32-bit value still gives a date, in 2068.
    EXPECT_EQ(StampText(2147483647), "2068-01-19 03:14:07");
    EXPECT_EQ(StampText(-1), "1999-12-31 23:59:59");
    // Values past the year 9999, and NaN, give an empty text rather than a date.
    EXPECT_EQ(StampText(1e15), "");  // beyond the year 9999: the empty value
    EXPECT_EQ(StampText(NAN), "");
    // Characters 11 to 18 are the time of day; 47109 is 13·3600 + 5·60 + 9.
    EXPECT_EQ(StampText(47109.0).substr(11, 8), "13:05:09");
}

TEST(NumberTexts, WholeNumbersRoundHalvesToEven) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2"}, {3.5, "4"}, {-2.5, "-2"}, {-0.4, "0"}, {7.84, "8"}, {0.7, "1"}, {-200, "-200"}, {1e6, "1000000"},
    };
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    for (const auto& [value, text] : cases) EXPECT_EQ(WholeNumberText(value), text) << value;
}

TEST(NumberTexts, TwoDecimalsRoundHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {3, "3.00"},       {0.5, "0.50"},  {-1.5, "-1.50"},  {5.61, "5.61"},   {255 * 22 / 1000.0, "5.61"},
        {1.005, "1.01"},   {0.125, "0.13"}, {-0.125, "-0.13"}, {0.055, "0.06"},  {0.102, "0.10"},
        {-0.001, "0.00"},  {9.999, "10.00"}, {1593.75, "1593.75"}, {0.0, "0.00"}, {123456.789, "123456.79"},
        {0.004, "0.00"},   {0.005, "0.01"},
    };
    // 1.005 is stored just below itself in binary, yet it still rounds up; -0.001 shows no minus
    // sign.
    for (const auto& [value, text] : cases) EXPECT_EQ(TwoDecimalsText(value), text) << value;
}

TEST(NumberTexts, FifteenSignificantDigits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1, "1"},
        {-200, "-200"},
        {7.4, "7.4"},
        {0.1 + 0.2, "0.3"},
        {100.000000025, "100.000000025"},
        {125.254000000008, "125.254000000008"},
        {-126.240251968512, "-126.240251968512"},
        {127 * 0.787401575, "100.000000025"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1E-06"},
        {123456789012345, "123456789012345"},
        {1e15, "1E+15"},
        {-1.5e20, "-1.5E+20"},
        {1.0 / 3, "0.333333333333333"},
    };
    // 0.1+0.2 prints as 0.3 at fifteen digits; values under 1E-05 or from 1E+15 up take a
    // two-digit exponent.
    for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value), text) << value;
}

}  // namespace
}  // namespace kestrel
