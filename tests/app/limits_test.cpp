// kestrel-decode --limits: a line per value outside a limit, the counts that end
// the run, the exit status, bad limits files; from files and live.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "archive.h"
#include "batch.h"
#include "limitcheck.h"
#include "limitquery.h"
#include "catalogue.h"
#include "framebuilder.h"
#include "generator.h"
#include "intake.h"
#include "kissfile.h"
#include "packets.h"
#include "slotwords.h"
#include "textformat.h"
#include "programrun.h"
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

// The values outside that a limit monitor tells of, with their times, and their channels.
struct OutsideValues final : LimitListener {
    void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing&) override {
        if (change == CrossingChange::Leaving) return;
        values.emplace_back(value.time, value.v);
        slots.insert(value.slot);
    }
    std::vector<std::pair<int64_t, double>> values;
    std::set<int> slots;
};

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

// A limits file that checks nothing would end every run as fine, and a station
// script waiting for status 4 would never hear of a red limit: a file without a
// limit, or a folder, is refused with the reason before anything is read, from
// files, from the archive and live.
TEST_F(LimitsTest, ALimitsFileThatChecksNothingIsRefused) {
    const std::string db = (folder_ / "a.sqlite").string();
    ASSERT_EQ(RunBatch({"--import", "--archive", db, pass_}, out_, err_), kExitOk) << err_.str();
    test::PseudoTerminal tty;
    const std::string file = (folder_ / "limits.ini").string();
    const std::string nothing = "kestrel-decode: " + file + " holds no limit, so --limits would check nothing\n";
    const struct {
        const char* limits;
        std::string err;
    } files[] = {
        {"", nothing},
        {"# Batt A Volt = , , , 7.3\n\n", nothing},
        {"Batt A Volt = , , 7.3\nBatt A Volt @ 2026-02-30 = , , , 7.3\n",
         "kestrel-decode: " + file + ": line 1: four limits are needed (red low, yellow low, yellow high, red high), "
         "some may be empty (ignored)\nkestrel-decode: " + file + ": line 2: the date is not YYYY-MM-DD (ignored)\n" +
         nothing},
    };
    for (const auto& c : files) {
        for (const std::vector<std::string>& run :
             {std::vector<std::string>{pass_}, {"--archive", db}, {"--serial", tty.Path(), "--duration", "0.1"}}) {
            EXPECT_EQ(Run(run, c.limits), kExitUsage) << c.limits << run[0];
            EXPECT_EQ(out_.str(), "") << c.limits << run[0];
            EXPECT_EQ(err_.str(), c.err) << c.limits << run[0];
        }
    }
    out_.str("");
    err_.str("");
    EXPECT_EQ(RunBatch({"--limits", folder_.Path().string(), pass_}, out_, err_), kExitUsage);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "kestrel-decode: --limits needs a limits file; " + folder_.Path().string() + " is a folder\n");
}

// An entry from a date on holds from that date's first second: a value red by it
// at exactly that second is a red line, one second before it is not.
TEST_F(LimitsTest, ADatedEntryHoldsFromItsFirstSecond) {
    const int32_t midnight = 833587200;  // 2026-06-01 00:00:00
    const std::string pass = folder_.Write("midnight.kss", test::KissFile({
        FrameBuilder(1).Packet(171, midnight - 1, kBattery).Padding().Build(),
        FrameBuilder(2).Packet(171, midnight, kBattery).Padding().Build(),
    }));
    const std::string limits = "Batt A Volt = , , , 8.4\nBatt A Volt @ 2026-06-01 = , , , 7.3\n";
    const std::string line = "LIMIT RED    2026-06-01 00:00:00 Batt A Volt = 7.4 V: above red high 7.3\n";
    EXPECT_EQ(Run({"--counts", pass}, limits), kExitRedLimit) << err_.str();
    EXPECT_EQ(out_.str(), line + "0: 2\n171: 2\nLimit violations: 0 yellow, 1 red\n");
    const std::string db = (folder_ / "midnight.sqlite").string();
    ASSERT_EQ(RunBatch({"--import", "--archive", db, pass}, out_, err_), kExitOk) << err_.str();
    EXPECT_EQ(Run({"--archive", db}, limits), kExitRedLimit) << err_.str();
    EXPECT_EQ(out_.str(), line + "Limit violations: 0 yellow, 1 red\n");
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

// Live, a station script reads each line as it comes: through a pipe, a red line
// arrives while the run goes on, not when it ends.
TEST_F(LimitsTest, LiveLinesGoThroughAPipeAsTheyAreDecoded) {
    test::PseudoTerminal tty;
    ASSERT_FALSE(tty.Path().empty());
    const std::string pipe = (folder_ / "out.pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const pid_t pid = test::StartProgram({"--limits", folder_.Write("limits.ini", "Batt A Volt = , , , 7.3\n"),
                                          "--serial", tty.Path()},
                                         pipe, folder_ / "err.txt");
    const int fd = open(pipe.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> stream(kFrameSeparator.begin(), kFrameSeparator.end());
    const auto frame = test::SerialFrame(1, 171, 833630400, kBattery);
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.insert(stream.end(), kFrameSeparator.begin(), kFrameSeparator.end());
    ASSERT_TRUE(tty.Write(stream));
    // Up to the first line end, waiting 10 s at most.
    std::string printed;
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    while (!printed.ends_with('\n') && poll(&ready, 1, 10000) == 1 && read(fd, &byte, 1) == 1) printed += byte;
    EXPECT_EQ(printed, "LIMIT RED    2026-06-01 12:00:00 Batt A Volt = 7.4 V: above red high 7.3\n");
    kill(pid, SIGTERM);
    char rest[4096];
    while (read(fd, rest, sizeof rest) > 0) {
    }
    close(fd);
    EXPECT_EQ(test::WaitProgram(pid, folder_ / "err.txt").status, kExitRedLimit);
}

// The archive checked as files are: the same lines in time order, the counts, the
// status; --from and --to narrow the span.
TEST_F(LimitsTest, TheArchiveIsCheckedLikeAFile) {
    const std::string db = (folder_ / "a.sqlite").string();
    ASSERT_EQ(RunBatch({"--import", "--archive", db, pass_}, out_, err_), kExitOk) << err_.str();
    const std::string limits = "I2C Current = -100, , , \nBatt A Volt = 7.0, 7.2, 7.39, 7.45\n";
    EXPECT_EQ(Run({"--archive", db}, limits), kExitRedLimit) << err_.str();
    EXPECT_EQ(out_.str(),
              "LIMIT RED    2026-06-01 12:00:00 I2C Current = -200 mA: below red low -100\n"
              "LIMIT YELLOW 2026-06-01 12:00:00 Batt A Volt = 7.4 V: above yellow high 7.39\n"
              "LIMIT RED    2026-06-01 12:00:10 I2C Current = -200 mA: below red low -100\n"
              "LIMIT YELLOW 2026-06-01 12:00:10 Batt A Volt = 7.4 V: above yellow high 7.39\n"
              "Limit violations: 2 yellow, 2 red\n");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(Run({"--archive", db, "--from", "2026-06-01 12:00:05"}, limits), kExitRedLimit);
    EXPECT_TRUE(out_.str().ends_with("Limit violations: 1 yellow, 1 red\n")) << out_.str();
    EXPECT_EQ(Run({"--archive", db}, "Batt A Volt = , , 7.3, \n"), kExitOk);
    EXPECT_EQ(out_.str(), "LIMIT YELLOW 2026-06-01 12:00:00 Batt A Volt = 7.4 V: "
                                                              "above yellow high 7.3\nLIMIT YELLOW 2026-06-01 12:00:10 "
                                                              "Batt A Volt = 7.4 V: above yellow high 7.3\n"
                                                              "Limit violations: 2 yellow, 0 red\n");
    EXPECT_EQ(Run({"--archive", db, "--from", "June"}, limits), kExitUsage);
}

// An archive of battery records 60 s apart from 2026-06-01 12:00:00 on: Batt A Volt
// 7.4 V, and 8.5 V in the record of index out.
std::unique_ptr<archive::Archive> BatteryArchive(const std::string& db, int records, int out) {
    std::string why;
    auto opened = archive::Archive::Open(db, why);
    EXPECT_TRUE(opened) << why;
    if (!opened) return nullptr;
    std::vector<archive::ArchiveFrame> frames;
    for (int i = 0; i < records; ++i) {
        const auto payload = i == out ? Hex("FF 38 21 34") : kBattery;
        const auto image = FrameBuilder(static_cast<uint16_t>(i)).Packet(171, 833630400 + 60 * i, payload).Padding().Build();
        archive::ArchiveFrame frame;
        frame.bytes.assign(image.begin() + 1, image.end());
        frame.first = 1;
        frame.length = static_cast<int32_t>(frame.bytes.size());
        frame.source = "long.kss";
        frames.push_back(std::move(frame));
    }
    archive::WriteCounts counts;
    bool lost = false;
    EXPECT_TRUE(opened->Write(frames, counts, why, lost)) << why;
    return opened;
}

// Over weeks of records the summaries leave out what lies inside: the one value out
// is found wherever its bucket sits, and few records are read.
TEST_F(LimitsTest, TheArchiveCheckReadsOnlyAroundACrossing) {
    const int32_t start = 833630400;
    constexpr int kRecords = 20000;  // 60 s apart: about two weeks
    constexpr int kOut = 12345;
    const auto opened = BatteryArchive((folder_ / "long.sqlite").string(), kRecords, kOut);
    ASSERT_TRUE(opened);
    std::string why;
    for (const int64_t from : {int64_t{start}, int64_t{start} + 60 * kOut - 300, int64_t{start} + 60 * kOut}) {
        OutsideValues found;
        int64_t read = 0;
        const Limits limits = Limits::Parse("Batt A Volt = , , , 8.4\n");
        LimitMonitor monitor(limits, LimitLevel::Red);
        monitor.AddListener(found);
        ASSERT_TRUE(archive::SweepLimits(*opened, monitor, from, start + 60 * kRecords, why, &read)) << why;
        EXPECT_EQ(found.values, (std::vector<std::pair<int64_t, double>>{{start + 60 * kOut, 8.5}})) << from;
        EXPECT_EQ(found.slots, std::set<int>{61});
        EXPECT_LT(read, kRecords / 20) << from;
    }
}

// A dated entry from 2026-06-02 that starts inside a stretch the summaries judge at
// once: every record of that day on is checked against it, from its first second.
TEST_F(LimitsTest, TheArchiveCheckHoldsADatedEntryFromItsFirstSecond) {
    constexpr int kRecords = 2000;  // the day begins with the record of index 720
    const auto opened = BatteryArchive((folder_ / "dated.sqlite").string(), kRecords, -1);
    ASSERT_TRUE(opened);
    const Limits limits = Limits::Parse("Batt A Volt = , , , 8.4\nBatt A Volt @ 2026-06-02 = , , , 7.0\n");
    OutsideValues red;
    LimitMonitor monitor(limits, LimitLevel::Red);
    monitor.AddListener(red);
    std::string why;
    ASSERT_TRUE(archive::SweepLimits(*opened, monitor, 833630400, 833630400 + 60 * kRecords, why)) << why;
    ASSERT_EQ(red.values.size(), static_cast<size_t>(kRecords - 720));
    EXPECT_EQ(red.values.front().first, 833630400 + 60 * 720);
}

// The plain check the reporter must agree with: every limited value of each new
// record, decoded, against Limits::Check; and the least and most value of each slot.
class PlainCheck final : public RecordTap {
public:
    explicit PlainCheck(const Limits* limits) : limits_(limits) {}
    void RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int) override {
        const PacketLayout& layout = LayoutOf(table);
        const HistoryTable& values = decoder.Tables[table];
        first = std::min(first, int64_t{timeStamp});
        last = std::max(last, int64_t{timeStamp});
        for (int i = 0; i < static_cast<int>(layout.fields.size()); ++i) {
            const int slot = layout.firstSlot + i;
            const double v = values.LatestValue(i);
            auto [at, made] = seen.try_emplace(slot, v, v);
            at->second = {std::min(at->second.first, v), std::max(at->second.second, v)};
            if (limits_ == nullptr) continue;
            const LimitResult result = limits_->Check(slot, v, timeStamp);
            if (result.level != LimitLevel::Ok) lines += LimitLine({slot, v, timeStamp, result});
        }
    }
    std::string lines;
    std::map<int, std::pair<double, double>> seen;
    int64_t first = INT64_MAX, last = INT64_MIN;

private:
    const Limits* limits_;
};

// Thousands of records per packet type, so most wait undecoded past the records
// kept: limits that many values cross on both sides, values equal to a limit, an
// entry from a date in the middle of the run, enumerations with normal states side
// by side and apart. The reporter's lines are the plain check's, in the same order.
TEST(LimitReporterTest, ManyRecordsGiveThePlainChecksLines) {
    gen::Options options;
    options.frames = 6000;
    // The plain check on the decoder's record tap; the reporter as a listener of an intake.
    const auto decode = [&options](RecordTap* tap, RecordsListener* listener) {
        std::vector<uint8_t> bytes;
        gen::FrameGenerator generator(options);
        std::vector<uint8_t> image;
        while (generator.Next(image)) gen::AppendKiss(bytes, image);
        Decoder decoder;
        decoder.recordTap = tap;
        live::Intake intake(decoder);
        if (listener != nullptr) intake.AddListener(*listener);
        live::Intake::Way way(intake, "run.kss", {});
        KissDeframer(way).Feed(bytes.data(), bytes.size());
        int most = 0;
        for (const PacketLayout& layout : kPacketLayouts) most = std::max<int>(most, decoder.Tables[layout.table].RecordCount);
        return most;
    };
    // A first look for the span of times and values; then the run moved so a day starts in its middle.
    PlainCheck look(nullptr);
    decode(&look, nullptr);
    const int64_t midnight = DateToSeconds(DateTime{2026, 6, 2, 0, 0, 0});
    options.startTime = static_cast<uint32_t>(midnight - (look.last - look.first) / 2 + (options.startTime - look.first));

    std::string text;
    const auto number = [](double v) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    std::map<std::string, bool> keys;
    for (const auto& [slot, range] : look.seen) {
        const std::string key = LimitsKey(slot);
        if (!ChannelGroup(slot) || !keys.emplace(key, true).second) continue;
        const auto [least, most] = range;
        const double span = most - least;
        if (IsEnumeratedSlot(slot)) {
            std::vector<std::string> words;
            for (int code = 0; code < 16; ++code)
                if (const auto word = SlotStateWord(slot, code)) words.emplace_back(*word);
            if (words.size() < 3) continue;
            text += key + " = " + words[0] + " | " + words[slot % 2 == 0 ? 1 : 2] + "\n";
            text += key + " @ 2026-06-02 = " + words[1] + "\n";
            continue;
        }
        text += key + " = " + number(least + span / 10) + ", " + number(least + span / 5) + ", " +
                number(most - span / 5) + ", " + number(most - span / 10) + "\n";
        // From the date on, yellow at the least and the most value seen (equal is inside), or red low alone.
        if (slot % 3 == 0)
            text += key + " @ 2026-06-02 = , " + number(least) + ", " + number(most) + ", \n";
        else if (slot % 3 == 1)
            text += key + " @ 2026-06-02 = " + number(least + span / 2) + ", , , \n";
    }
    const Limits limits = Limits::Parse(text);
    ASSERT_EQ(limits.Errors(), std::vector<std::string>{});

    PlainCheck plain(&limits);
    EXPECT_GT(decode(&plain, nullptr), 3 * kTableCapacity);
    std::ostringstream out;
    LimitReporter reporter(limits, out, false);
    decode(nullptr, &reporter);
    ASSERT_GT(plain.lines.size(), 10000u);
    EXPECT_TRUE(out.str() == plain.lines) << "the reporter's lines differ from the plain check's";
    const auto count = [&plain](std::string_view start) {
        int64_t n = 0;
        for (size_t at = plain.lines.find(start); at != std::string::npos; at = plain.lines.find(start, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(reporter.Red(), count("LIMIT RED"));
    EXPECT_EQ(reporter.Yellow(), count("LIMIT YELLOW"));
}

}  // namespace
}  // namespace kestrel
