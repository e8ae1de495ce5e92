// Dates and times a user hands kestrel-decode: on the command line and in SatNOGS
// exports. A day its month does not have is refused, never moved on into the next
// month, and a refused command touches nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "batchrun.h"
#include "framebuffer.h"
#include "framebuilder.h"
#include "request.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using test::Decode;
using test::FrameBuilder;
using test::Hex;

std::string Usage(const std::string& message) {
    return "kestrel-decode: " + message + "\nTry 'kestrel-decode --help' for more information.\n";
}

TEST(Times, ImpossibleDatesOnTheCommandLineAreUsageErrors) {
    test::TempFolder folder;
    const std::string db = (folder.Path() / "a.sqlite").string();
    const std::string limits = folder.Write("limits.ini", "Batt A Volt = , , , 8.4\n");
    const std::string example = "a time such as 2026-06-01 or \"2026-06-01 12:00:00\", not ";
    const std::vector<std::string> query = {"--archive", db, "--query", "Batt A Volt"};
    const std::vector<std::string> fetch = {"--fetch-satnogs", "http://127.0.0.1:9", "--norad", "43017",
                                            "--token", "t", "--archive", db};
    const struct {
        std::vector<std::string> base;
        std::vector<std::string> times;
        std::string err;
    } cases[] = {
        {query, {"--from", "2026-02-31"}, Usage("--from needs " + example + "2026-02-31")},
        {query, {"--from", "2026-02-29 12:00"}, Usage("--from needs " + example + "2026-02-29 12:00")},
        {query, {"--to", "2026-06-31"}, Usage("--to needs " + example + "2026-06-31")},
        {query, {"--to", "2026-04-31T23:59:59"}, Usage("--to needs " + example + "2026-04-31T23:59:59")},
        {query, {"--from", "0000-01-01"}, Usage("--from needs " + example + "0000-01-01")},
        {query, {"--from", "2026-6-1"}, Usage("--from needs " + example + "2026-6-1")},
        {query, {"--from", "2026-06-02", "--to", "2026-06-01 23:59:59"},
         Usage("--to 2026-06-01 23:59:59 is before --from 2026-06-02")},
        {{"--archive", db, "--limits", limits}, {"--to", "2026-02-30"}, Usage("--to needs " + example + "2026-02-30")},
        {{"--archive", db, "--limits", limits}, {"--from", "2026-06-01 12:00:01", "--to", "2026-06-01 12:00"},
         Usage("--to 2026-06-01 12:00 is before --from 2026-06-01 12:00:01")},
        {fetch, {"--since", "2026-02-29"}, Usage("--since needs a time such as 2026-06-01T12:00:00Z")},
        {fetch, {"--until", "2026-02-30T00:00:00Z"}, Usage("--until needs a time such as 2026-06-01T12:00:00Z")},
        {fetch, {"--since", "2026-06-02", "--until", "2026-06-01 23:59:59"},
         Usage("--until 2026-06-01 23:59:59 is before --since 2026-06-02")},
        // The zone counts: 12:00 at +02:00 is 10:00 UTC.
        {fetch, {"--since", "2026-06-01T10:00:01Z", "--until", "2026-06-01T12:00:00+02:00"},
         Usage("--until 2026-06-01T12:00:00+02:00 is before --since 2026-06-01T10:00:01Z")},
    };
    for (const auto& c : cases) {
        auto args = c.base;
        args.insert(args.end(), c.times.begin(), c.times.end());
        const auto result = Decode(args);
        EXPECT_EQ(result.status, kExitUsage) << c.times[1];
        EXPECT_EQ(result.out, "") << c.times[1];
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(db));
    // A span of one second is a span; the last day of February in a leap year a day.
    const int32_t leapDay = 888753600;  // 2028-02-29 12:00:00
    const auto pass = folder.Write("pass.kss", test::KissFile({
        FrameBuilder(1).Packet(171, leapDay - 1, Hex("FF 38 1C E8")).Padding().Build(),
        FrameBuilder(2).Packet(171, leapDay, Hex("FF 38 1C E8")).Padding().Build(),
    }));
    ASSERT_EQ(Decode({"--import", "--archive", db, pass}).status, kExitOk);
    auto args = query;
    args.insert(args.end(), {"--from", "2028-02-29 12:00", "--to", "2028-02-29 12:00"});
    const auto one = Decode(args);
    EXPECT_EQ(one.status, kExitOk) << one.err;
    EXPECT_EQ(one.out, "timestamp,time,Batt A Volt (V)\r\n888753600,2028-02-29 12:00:00,7.4\r\n");
}

// The hex of a frame as SatNOGS DB keeps it: without the KISS type byte.
std::string FrameHex(uint16_t sequence) {
    const auto image = FrameBuilder(sequence).Packet(171, 833630400 + sequence, Hex("FF 38 1C E8")).Padding().Build();
    std::string hex;
    for (size_t i = 2; i < image.size(); ++i) hex += HexByte(image[i]);
    return hex;
}

TEST(Times, CsvTimesOfDaysThatDoNotExistAreBadLines) {
    test::TempFolder folder;
    const std::string db = (folder.Path() / "a.sqlite").string();
    const std::string csv = folder.Write("export.csv", "2026-01-01 12:00:00|" + FrameHex(1) + "\n" +
                                                          "2026-02-30 12:00:00|" + FrameHex(2) + "\n" +
                                                          "2026-02-31T12:00:00Z|" + FrameHex(3) + "\n" +
                                                          "2026-04-31 12:00:00+00:00|" + FrameHex(4) + "\n" +
                                                          "0000-01-01 00:00:00|" + FrameHex(5) + "\n" +
                                                          "2028-02-29 12:00:00|" + FrameHex(6) + "\n");
    const auto imported = Decode({"--import-satnogs-csv", csv, "--archive", db});
    EXPECT_EQ(imported.status, kExitFileError);
    EXPECT_EQ(imported.out, "Lines: 6\nFrames archived: 2 (2 new)\nRecords archived: 2\nBad lines: 4\n");
    EXPECT_EQ(imported.err,
              "kestrel-decode: " + csv + ": 4 lines are not a time and a hex frame, left out: lines 2, 3, 4, 5\n");
    const auto stats = Decode({"--archive", db, "--archive-stats"});
    EXPECT_NE(stats.out.find("\nReceived: 2026-01-01 12:00:00 UTC -> 2028-02-29 12:00:00 UTC\n"), std::string::npos)
        << stats.out;
}

}  // namespace
}  // namespace kestrel
