// SatNOGS DB's CSV export read as "Import SatNOGS CSV" and --import-satnogs-csv
// read it: every frame's bytes reach the frame log as they stand in the export,
// and what is not a frame is a bad line, said, while the rest goes on.
#include "satnogscsv.h"

#include <gtest/gtest.h>

#include <string>

#include "tempfolder.h"

namespace kestrel {
namespace {

struct Read {
    CsvOutcome outcome;
    std::vector<std::string> frameLog;
};

Read ReadExport(test::TempFolder& folder, const std::string& text) {
    Decoder decoder;
    Read read{DecodeSatnogsCsvFile(decoder, folder.Write("export.csv", text)), {}};
    for (size_t i = 0; i < decoder.frameLog.Size(); ++i) read.frameLog.push_back(decoder.frameLog.Line(i));
    return read;
}

TEST(SatnogsCsvFile, EveryByteOfAFrameStaysAsItIs) {
    test::TempFolder folder;
    // All zeros; the KISS escape and frame-end bytes and their escape codes in every
    // order; a byte-order mark before the first line, as Windows editors write it.
    const Read read = ReadExport(folder,
                                 "\xEF\xBB\xBF"
                                 "2026-01-01 12:00:00|0000\r\n"
                                 "2026-01-01 12:00:01|DBDC\r\n"
                                 "2026-01-01 12:00:02|DBDDC0DCDBDB\r\n"
                                 "2026-01-01 12:00:03|c0dbdddc\r\n");
    EXPECT_EQ(read.outcome.lines, 4u);
    EXPECT_EQ(read.outcome.frames, 4u);
    EXPECT_EQ(read.outcome.bad, 0u);
    EXPECT_EQ(BadLinesText(read.outcome), "");
    EXPECT_EQ(read.frameLog, (std::vector<std::string>{"001 | 3 | 00 00 00 ...", "002 | 3 | 00 DB DC ...",
                                                       "003 | 7 | 00 DB DD C0 DC DB DB ...",
                                                       "004 | 5 | 00 C0 DB DD DC ..."}));
}

TEST(SatnogsCsvFile, ALineLongerThanAFrameIsABadLineNeverHeldWhole) {
    test::TempFolder folder;
    const std::string longest(2 * kLongestCsvFrame, 'A');
    const std::string tooLong(2 * kLongestCsvFrame + 2, 'B');
    const std::string endless(3 * kLongestCsvLine, '0');  // no separator at all
    const Read read = ReadExport(folder, "2026-01-01 12:00:00|" + longest + "\n" +
                                             "2026-01-01 12:00:01|" + tooLong + "\n" +
                                             endless + "\n" +
                                             "2026-01-01 12:00:02|0102\n" +
                                             endless);  // the last line, without its end
    EXPECT_EQ(read.outcome.lines, 5u);
    EXPECT_EQ(read.outcome.frames, 2u);
    EXPECT_EQ(read.outcome.bad, 3u);
    EXPECT_EQ(read.outcome.tooLong, 2u);
    EXPECT_EQ(read.outcome.badLines, (std::vector<uint64_t>{2, 3, 5}));
    EXPECT_EQ(BadLinesText(read.outcome), "3 lines are not a time and a hex frame, left out: lines 2, 3, 5 "
                                          "(2 longer than a frame of 32,766 bytes may be)");
    ASSERT_EQ(read.frameLog.size(), 2u);
    EXPECT_TRUE(read.frameLog[0].starts_with("001 | 32767 | 00 AA AA ")) << read.frameLog[0].substr(0, 40);
    EXPECT_EQ(read.frameLog[1], "002 | 3 | 00 01 02 ...");
}

// An editor may leave the last line without its line end: it is a line all the same.
TEST(SatnogsCsvFile, TheLastLineNeedsNoLineEnd) {
    test::TempFolder folder;
    const Read read = ReadExport(folder, "2026-01-01 12:00:00|0102\n2026-01-01 12:00:01|0304");
    EXPECT_EQ(read.outcome.frames, 2u);
    EXPECT_EQ(read.frameLog, (std::vector<std::string>{"001 | 3 | 00 01 02 ...", "002 | 3 | 00 03 04 ..."}));
}

// Past the twentieth, bad lines are counted, not named.
TEST(SatnogsCsvFile, BadLinesPastTheTwentiethAreCountedNotNamed) {
    test::TempFolder folder;
    std::string text, named;
    for (int line = 1; line <= 22; ++line) {
        text += "not a frame\n";
        if (line <= 20) named += (line == 1 ? " " : ", ") + std::to_string(line);
    }
    EXPECT_EQ(BadLinesText(ReadExport(folder, text).outcome),
              "22 lines are not a time and a hex frame, left out: lines" + named + " and 2 more");
}

}  // namespace
}  // namespace kestrel
