// The limits file: the four-limit rules at their edges, enumerations, entries that
// hold from a date on, and a file with bad lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "limitsfile.h"
#include "textformat.h"

namespace kestrel {
namespace {

constexpr int kBattAVolt = 61, kBattBVolt = 65, kBattATemp = 69, kPcuATemp = 95, kSatMode = 47, kWdReset = 41;
// Seconds since 2000 of 2027-01-01 00:00:00 UTC.
constexpr int64_t kNewYear = 852076800;

using L = LimitLevel;
using X = LimitCrossed;

struct Case {
    int slot;
    double v;
    int64_t time;
    LimitLevel level;
    LimitCrossed crossed;
    double limit;
};

void ExpectCases(const Limits& limits, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(limits.Check(c.slot, c.v, c.time), (LimitResult{c.level, c.crossed, c.limit}))
            << "slot " << c.slot << " value " << c.v << " at " << c.time;
    }
}

TEST(Limits, FourLimitsAtTheirEdges) {
    const Limits limits = Limits::Parse(
        "# caption = red low, yellow low, yellow high, red high\n"
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n"
        "Batt A Temp = , -10, 50, 70\n"
        "PCU A Temp =,,,80\r\n");
    EXPECT_TRUE(limits.Errors().empty());
    ExpectCases(limits, {
        {kBattAVolt, 5.99, 0, L::Red, X::RedLow, 6.0},
        {kBattAVolt, 6.0, 0, L::Yellow, X::YellowLow, 6.5},  // on red low: inside it, still below yellow
        {kBattAVolt, 6.49, 0, L::Yellow, X::YellowLow, 6.5},
        {kBattAVolt, 6.5, 0, L::Ok, X::None, 0},
        {kBattAVolt, 8.2, 0, L::Ok, X::None, 0},
        {kBattAVolt, 8.21, 0, L::Yellow, X::YellowHigh, 8.2},
        {kBattAVolt, 8.4, 0, L::Yellow, X::YellowHigh, 8.2},
        {kBattAVolt, 8.41, 0, L::Red, X::RedHigh, 8.4},
        {kBattATemp, -1000, 0, L::Yellow, X::YellowLow, -10},  // no red low
        {kBattATemp, 70, 0, L::Yellow, X::YellowHigh, 50},
        {kBattATemp, 70.01, 0, L::Red, X::RedHigh, 70},
        {kPcuATemp, -1e9, 0, L::Ok, X::None, 0},
        {kPcuATemp, 80.5, 0, L::Red, X::RedHigh, 80},
        {kBattBVolt, 100, 0, L::Ok, X::None, 0},  // not listed
    });
}

TEST(Limits, EnumeratedChannelsNameTheirNormalStates) {
    const Limits limits = Limits::Parse("Sat Mode = NORM | LEOP\nWD Reset = False\n");
    EXPECT_TRUE(limits.Errors().empty());
    ExpectCases(limits, {
        {kSatMode, 2, 0, L::Ok, X::None, 0},
        {kSatMode, 1, 0, L::Ok, X::None, 0},
        {kSatMode, 0, 0, L::Red, X::State, 0},  // SAFE
        {kSatMode, 5, 0, L::Red, X::State, 0},  // a code with no word
        {kWdReset, 0, 0, L::Ok, X::None, 0},
        {kWdReset, 1, 0, L::Red, X::State, 0},
    });
}

TEST(Limits, DatedEntriesHoldUntilTheChannelsNextEntry) {
    // The dated entry comes first in the file: the dates order them, not the lines.
    const Limits limits = Limits::Parse(
        "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\n"
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n"
        "Batt B Volt @ 2027-01-01 = 6, , , \n");
    EXPECT_TRUE(limits.Errors().empty());
    ExpectCases(limits, {
        {kBattAVolt, 6.3, kNewYear - 1, L::Yellow, X::YellowLow, 6.5},
        {kBattAVolt, 6.3, kNewYear, L::Ok, X::None, 0},
        {kBattAVolt, 5.9, kNewYear - 1, L::Red, X::RedLow, 6.0},
        {kBattAVolt, 5.9, kNewYear + 86400 * 365, L::Yellow, X::YellowLow, 6.2},
        {kBattBVolt, 1, kNewYear - 1, L::Ok, X::None, 0},  // no entry holds yet
        {kBattBVolt, 1, kNewYear, L::Red, X::RedLow, 6},
    });
}

// A dated entry names a day of the calendar: 29 February in a leap year (every
// fourth, the centuries only when divisible by 400), no day a month lacks.
TEST(Limits, DatedEntriesNameRealDays) {
    const struct {
        const char* day;
        std::optional<int64_t> from;  // seconds since 2000; none: the line is refused
    } cases[] = {
        {"2028-02-29", 888710400}, {"2000-02-29", 5097600},  {"2026-02-28", 825552000},
        {"2100-02-29", std::nullopt}, {"2026-02-29", std::nullopt}, {"2026-02-30", std::nullopt},
        {"2026-04-31", std::nullopt}, {"2026-06-31", std::nullopt}, {"0000-01-01", std::nullopt},
        {"2026-6-01", std::nullopt},
    };
    for (const auto& c : cases) {
        const Limits limits = Limits::Parse(std::string("Batt A Volt @ ") + c.day + " = , , , 8.4\n");
        if (c.from) {
            EXPECT_EQ(limits.Errors(), std::vector<std::string>{}) << c.day;
            ASSERT_EQ(limits.Entries(kBattAVolt).size(), 1u) << c.day;
            EXPECT_EQ(limits.Entries(kBattAVolt).front().from, *c.from) << c.day;
            EXPECT_EQ(limits.Check(kBattAVolt, 8.5, *c.from).level, L::Red) << c.day;
            EXPECT_EQ(limits.Check(kBattAVolt, 8.5, *c.from - 1).level, L::Ok) << c.day;
        } else {
            EXPECT_EQ(limits.Errors(), std::vector<std::string>{"line 1: the date is not YYYY-MM-DD"}) << c.day;
            EXPECT_TRUE(limits.Empty()) << c.day;
        }
    }
}

// Editors on Windows put a byte-order mark before the first line: the first
// channel is still a channel, and a save keeps the mark and changes that line.
TEST(Limits, AByteOrderMarkBeforeTheFirstChannelIsSkipped) {
    const std::string text = "\xEF\xBB\xBF" "Batt A Volt = , , , 8.4\r\nSat Mode = NORM\r\n";
    const Limits limits = Limits::Parse(text);
    EXPECT_EQ(limits.Errors(), std::vector<std::string>{});
    EXPECT_EQ(limits.Check(kBattAVolt, 8.5, 0), (LimitResult{L::Red, X::RedHigh, 8.4}));
    EXPECT_EQ(RewriteLimits(text, {{"Batt A Volt", ", , , 8.5"}}),
              "\xEF\xBB\xBF" "Batt A Volt = , , , 8.5\r\nSat Mode = NORM\r\n");
    EXPECT_EQ(RewriteLimits("\xEF\xBB\xBF", {{"Batt A Volt", ", , , 8.5"}}), "\xEF\xBB\xBF" "Batt A Volt = , , , 8.5\n");
}

TEST(Limits, CaptionsOfTwoUnitsArePickedByUnit) {
    // "AOCS 0 5V" is a voltage (slot 97) and a current (slot 129); MagField X is two slots.
    const Limits limits = Limits::Parse("AOCS 0 5V (mA) = , , , 200\nMagField X = , -50000, 50000, \n");
    EXPECT_TRUE(limits.Errors().empty());
    EXPECT_EQ(limits.Check(129, 201, 0).level, LimitLevel::Red);
    EXPECT_FALSE(limits.HasLimits(97));
    EXPECT_EQ(limits.Check(20, 60000, 0).level, LimitLevel::Yellow);
    EXPECT_EQ(limits.Check(26, 60000, 0).level, LimitLevel::Yellow);
}

TEST(Limits, BadLinesAreReportedByNumberAndTheRestHolds) {
    const Limits limits = Limits::Parse(
        "# limits of a test\n"
        "Batt A Volt = 6.0, 6.5, 8.2\n"
        "Nonsense Channel = 1, 2, 3, 4\n"
        "Batt A Volt = 6, x, 8, 9\n"
        "Batt A Volt = 9, 8, 7, 6\n"
        "Sat Mode = NORM | HAPPY\n"
        "Batt A Volt @ 2027-02-29 = 1, 2, 3, 4\n"
        "just text\n"
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n"
        "Batt A Volt = 1, 2, 3, 4\n"
        "Batt A Temp = , -10, 50, 70 # an inline comment is no comment\n");
    const std::vector<std::string>& errors = limits.Errors();
    ASSERT_EQ(errors.size(), 9u);
    const int lines[] = {2, 3, 4, 5, 6, 7, 8, 10, 11};
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_TRUE(errors[i].starts_with("line " + std::to_string(lines[i]) + ": ")) << errors[i];
    EXPECT_EQ(limits.Check(kBattAVolt, 8.3, 0), (LimitResult{LimitLevel::Yellow, LimitCrossed::YellowHigh, 8.2}));
    EXPECT_FALSE(limits.HasLimits(kSatMode));
    EXPECT_FALSE(limits.HasLimits(kBattATemp));
    EXPECT_FALSE(limits.Empty());
    EXPECT_TRUE(Limits::Parse("# nothing\n\n").Empty());
}

// Neighbouring limits may be equal (a channel with no yellow band); a fifth limit
// is no limit of this file.
TEST(Limits, LimitsMayMeetAndAreFourExactly) {
    const struct {
        const char* line;
        bool taken;
    } cases[] = {
        {"Batt A Volt = 6.0, 6.0, 8.4, 8.4", true},
        {"Batt A Volt = 7, 7, 7, 7", true},
        {"Batt A Volt = 6.0, 6.5, 8.2, 8.4, 9", false},
        {"Batt A Volt = 6.0, 6.5, 8.2, 8.4,", false},
    };
    for (const auto& c : cases) {
        const Limits limits = Limits::Parse(c.line);
        EXPECT_EQ(limits.Errors().empty(), c.taken) << c.line;
        EXPECT_EQ(limits.HasLimits(kBattAVolt), c.taken) << c.line;
    }
}

TEST(Limits, AMissingFileIsSaid) {
    std::string why;
    EXPECT_FALSE(Limits::Read("/nonexistent/limits.ini", why));
    EXPECT_NE(why.find("/nonexistent/limits.ini"), std::string::npos);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(Limits, TheExampleFileReadsWithoutErrors) {
    std::string why;
    const auto limits = Limits::Read(KESTREL_SOURCE_DIR "/packaging/limits.example.ini", why);
    ASSERT_TRUE(limits) << why;
    EXPECT_TRUE(limits->Errors().empty()) << limits->Errors().front();
    EXPECT_TRUE(limits->HasLimits(61));
    EXPECT_TRUE(limits->HasLimits(47));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The dialog's save: only the undated line of a changed key is touched; comments,
// dated entries, other channels and line ends stay in their order.
TEST(LimitsRewrite, KeepsCommentsOrderAndDatedEntries) {
    const std::string text =
        "# station limits\r\n"
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\r\n"
        "; thermal\r\n"
        "OBC Temp = , -10, 50, 70\r\n"
        "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\r\n"
        "Sat Mode = NOMINAL";
    struct Rewrite {
        std::vector<LimitsChange> changes;
        std::string expected;
    };
    const Rewrite cases[] = {
        {{{"Batt A Volt", "6, 6.5, 8.2, 8.5"}},
         "# station limits\r\nBatt A Volt = 6, 6.5, 8.2, 8.5\r\n; thermal\r\nOBC Temp = , -10, 50, 70\r\n"
         "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\r\nSat Mode = NOMINAL"},
        // An emptied channel loses its line; a new one goes to the end, on a line of its own.
        {{{"OBC Temp", ""}, {"Sat Mode", "NOMINAL | SAFE"}, {"Batt B Volt", ", , , 8.4"}},
         "# station limits\r\nBatt A Volt = 6.0, 6.5, 8.2, 8.4\r\n; thermal\r\n"
         "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\r\nSat Mode = NOMINAL | SAFE\nBatt B Volt = , , , 8.4\n"},
        {{}, text},
    };
    for (const Rewrite& c : cases) EXPECT_EQ(RewriteLimits(text, c.changes), c.expected);
    EXPECT_EQ(RewriteLimits("", {{"Batt A Volt", "6, , , "}}), "Batt A Volt = 6, , , \n");
}

TEST(LimitsRewrite, SavesThroughANewFileAndRefusesWhatIsNotOurs) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kestrel-limits-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "limits.ini";
    std::ofstream(file, std::ios::binary) << "# mine\nBatt A Volt = 6, , , 8.4\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(SaveLimitsChanges(file.string(), {{"Batt A Volt", "6, , , 8.5"}}), std::nullopt);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# mine\nBatt A Volt = 6, , , 8.5\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A link keeps pointing at the file, which is what is rewritten.
    fs::create_symlink(file, folder / "link.ini");
    EXPECT_EQ(SaveLimitsChanges((folder / "link.ini").string(), {{"OBC Temp", ", , , 70"}}), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(folder / "link.ini"));
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "# mine\nBatt A Volt = 6, , , 8.5\nOBC Temp = , , , 70\n");
    // A file nobody may write stays as it is; nothing is left behind.
    fs::permissions(file, fs::perms::owner_read);
    const auto refused = SaveLimitsChanges(file.string(), {{"OBC Temp", ""}});
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("read-only"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    fs::remove_all(folder);
}

// Clearing a channel in File > Limits… that has only dated entries (or none)
// removes nothing and adds nothing: the file reads back as it did.
TEST(LimitsRewrite, ClearingAChannelWithoutAnUndatedLineLeavesTheFileAsItWas) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kestrel-cleared-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "limits.ini";
    const std::string text = "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\nSat Mode = NORM\n";
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(SaveLimitsChanges(file.string(), {{"Batt A Volt", ""}, {"Batt B Volt", ""}}), std::nullopt);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    std::string why;
    const auto again = Limits::Read(file.string(), why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->Errors(), std::vector<std::string>{});
    EXPECT_EQ(again->Entries(kBattAVolt).size(), 1u);
    fs::remove_all(folder);
}

TEST(LimitsRewrite, ValueTextReadsBackAsTheSameEntry) {
    const Limits limits = Limits::Parse("Batt A Volt = 6.05, , 8.2, \nSat Mode = NORM | LEOP\n");
    ASSERT_TRUE(limits.Errors().empty()) << limits.Errors().front();
    const LimitEntry& volt = limits.Entries(61).front();
    EXPECT_EQ(LimitsValueText(volt, false), "6.05, , 8.2,");
    EXPECT_EQ(Limits::Parse("Batt A Volt = " + LimitsValueText(volt, false)).Entries(61).front().limits, volt.limits);
    EXPECT_EQ(LimitsValueText(limits.Entries(47).front(), true), "NORM | LEOP");
    EXPECT_EQ(LimitsKey(61), "Batt A Volt");
}

}  // namespace
}  // namespace kestrel
