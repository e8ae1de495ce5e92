// kestrel-decode --limits: a line per value outside a limit, the counts that end
// the run, the exit status, bad limits files; from files and live.
#include <gtest/gtest.h>

#include <sstream>

#include "batch.h"
#include "framebuilder.h"
#include "pseudoterminal.h"
#include "serialdeframer.h"
#include "serialframes.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;

// Packet 171 with this payload: I2C Current -200 mA, Batt A Volt 7.4 V.
const std::vector<uint8_t> kBattery = Hex("FF 38 1C E8");

class LimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pass_ = folder_.Write("pass.kss", test::KissFile({
                                              FrameBuilder(1).Packet(171, 833630400, kBattery).Padding().Build(),
                                              FrameBuilder(2).Packet(171, 833630410, kBattery).Padding().Build(),
                                          }));
    }
    int Run(std::vector<std::string> args, const std::string& limits) {
        args.insert(args.begin(), {"--limits", folder_.Write("limits.ini", limits)});
        out_.str("");
        err_.str("");
        return RunBatch(args, out_, err_);
    }
    test::TempFolder folder_;
    std::string pass_;
    std::ostringstream out_, err_;
};

TEST_F(LimitsTest, EachValueOutsideALimitIsALineAndRedEndsWithStatus4) {
    ASSERT_EQ(Run({"--counts", pass_}, "I2C Current = -100, , , \nBatt A Volt = 7.0, 7.2, 7.39, 7.45\n"), kExitRedLimit)
        << err_.str();
    EXPECT_EQ(out_.str(),
              "LIMIT RED    2026-06-01 12:00:00 I2C Current = -200 mA: below red low -100\n"
              "LIMIT YELLOW 2026-06-01 12:00:00 Batt A Volt = 7.4 V: above yellow high 7.39\n"
              "LIMIT RED    2026-06-01 12:00:10 I2C Current = -200 mA: below red low -100\n"
              "LIMIT YELLOW 2026-06-01 12:00:10 Batt A Volt = 7.4 V: above yellow high 7.39\n"
              "0: 2\n171: 2\n"
              "Limit violations: 2 yellow, 2 red\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(LimitsTest, TheSummaryEndsWithTheCountsAndOnlyRedChangesTheStatus) {
    struct Case {
        const char* limits;
        int status;
        const char* counts;
    };
    const Case cases[] = {
        {"Batt A Volt = 7.4, 7.4, 7.4, 7.4\n", kExitOk, "Limit violations: 0 yellow, 0 red\n"},  // on the limits
        {"Batt A Volt = , , 7.3, \n", kExitOk, "Limit violations: 2 yellow, 0 red\n"},
        {"Batt A Volt = , , , 7.3\n", kExitRedLimit, "Limit violations: 0 yellow, 2 red\n"},
        // From a date after the pass on: nothing holds during it.
        {"Batt A Volt @ 2027-01-01 = , , , 7.3\n", kExitOk, "Limit violations: 0 yellow, 0 red\n"},
        {"# nothing limited\n", kExitOk, "Limit violations: 0 yellow, 0 red\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run({pass_}, c.limits), c.status) << c.limits;
        EXPECT_NE(out_.str().find("Files: 1\nFrames: 2\n"), std::string::npos) << out_.str();
        EXPECT_TRUE(out_.str().ends_with(std::string("\n") + c.counts)) << c.limits << out_.str();
    }
}

TEST_F(LimitsTest, BadLimitsFiles) {
    // A bad line is said with its number; the rest holds.
    EXPECT_EQ(Run({"--counts", pass_}, "# limits\nBatt A Volt = 1, 2\nBatt A Volt = , , , 7.3\n"), kExitRedLimit);
    EXPECT_EQ(err_.str(), "kestrel-decode: " + (folder_ / "limits.ini").string() +
                              ": line 2: four limits are needed (red low, yellow low, yellow high, red high), "
                              "some may be empty (ignored)\n");
    // A file that cannot be read stops the run before anything is decoded.
    out_.str("");
    err_.str("");
    EXPECT_EQ(RunBatch({"--limits", (folder_ / "missing.ini").string(), pass_}, out_, err_), kExitFileError);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("missing.ini"), std::string::npos);
    // A file that could not be read beats a red limit: status 1.
    EXPECT_EQ(Run({pass_, (folder_ / "missing.kss").string()}, "Batt A Volt = , , , 7.3\n"), kExitFileError);
    EXPECT_EQ(RunBatch({"--limits"}, out_, err_), kExitUsage);
    EXPECT_EQ(RunBatch({"--limits", pass_, "--import", "--archive", "x.sqlite", pass_}, out_, err_), kExitUsage);
}

TEST_F(LimitsTest, LiveRunsPrintEachViolationAsItIsDecoded) {
    test::PseudoTerminal tty;
    ASSERT_FALSE(tty.Path().empty());
    std::vector<uint8_t> stream;
    for (const auto& frame : {test::SerialFrame(1, 171, 833630400, kBattery), test::SerialFrame(2, 171, 833630410, kBattery)}) {
        stream.insert(stream.end(), kFrameSeparator.begin(), kFrameSeparator.end());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    stream.insert(stream.end(), kFrameSeparator.begin(), kFrameSeparator.end());
    ASSERT_TRUE(tty.Write(stream));
    ASSERT_EQ(Run({"--serial", tty.Path(), "--duration", "0.3", "--counts"}, "Batt A Volt = , , , 7.3\n"), kExitRedLimit)
        << err_.str();
    EXPECT_EQ(out_.str(),
              "LIMIT RED    2026-06-01 12:00:00 Batt A Volt = 7.4 V: above red high 7.3\n"
              "LIMIT RED    2026-06-01 12:00:10 Batt A Volt = 7.4 V: above red high 7.3\n"
              "0: 2\n171: 2\n"
              "Limit violations: 0 yellow, 2 red\n");
}

}  // namespace
}  // namespace kestrel
