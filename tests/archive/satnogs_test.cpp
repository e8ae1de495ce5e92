// SatNOGS DB's frames into the archive: its time stamps, the lines of its CSV
// export, and an import that keeps what a KISS log of the same frames keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "archive.h"
#include "batch.h"
#include "batchrun.h"
#include "framebuffer.h"
#include "generator.h"
#include "recorder.h"
#include "satnogscsv.h"
#include "tempfolder.h"
#include "textformat.h"

namespace kestrel {
namespace {

using test::TempFolder;

TEST(SatnogsTime, ReadsTheFormsOfTheExportAndTheApi) {
    const int64_t noon = 1767268800000;  // 2026-01-01 12:00:00 UTC
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"2026-01-01 12:00:00", noon},
        {"2026-01-01 12:00:00+00:00", noon},
        {"2026-01-01T12:00:00Z", noon},
        {"2026-01-01T12:00:00.250Z", noon + 250},
        {"2026-01-01T12:00:00.1234567Z", noon + 123},
        {"2026-01-01T14:00:00+02:00", noon},
        {"2026-01-01T10:30:00-0130", noon},
        {" 2026-01-01 12:00:00 ", noon},
        {"2026-01-01", std::nullopt},
        {"2026-1-01 12:00:00", std::nullopt},
        {"2026-01-01 12:00", std::nullopt},
        {"2026-01-01 24:00:00", std::nullopt},
        {"2026-13-01 12:00:00", std::nullopt},
        {"2026-01-01 12:00:00 UTC", std::nullopt},
        {"2026-01-01 12:00:00+2", std::nullopt},
        {"2026-01-01 12:00:00.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive::ParseSatnogsTime(c.text), c.ms) << c.text;
}

TEST(SatnogsCsv, TellsFramesBlankAndBadLines) {
    using archive::CsvLine;
    const struct {
        const char* line;
        CsvLine kind;
        size_t bytes = 0;
    } cases[] = {
        {"2026-01-01 12:00:00|A0B1c2", CsvLine::Frame, 3},
        {"2026-01-01 12:00:00+00:00|a0b1\r", CsvLine::Frame, 2},
        {"2026-01-01T12:00:00Z,A0B1", CsvLine::Frame, 2},
        {"", CsvLine::Blank, 0},
        {"\r", CsvLine::Blank, 0},
        {"2026-01-01 12:00:00|A0B", CsvLine::Bad, 0},       // odd digit count
        {"2026-01-01 12:00:00|A0 B1", CsvLine::Bad, 0},     // a gap inside
        {"2026-01-01 12:00:00|0xA0B1", CsvLine::Bad, 0},
        {"2026-01-01 12:00:00|", CsvLine::Bad, 0},
        {"2026-01-01 12:00:00", CsvLine::Bad, 0},
        {"timestamp|frame", CsvLine::Bad, 0},
        {"A0B1|2026-01-01 12:00:00", CsvLine::Bad, 0},
    };
    for (const auto& c : cases) {
        archive::SatnogsFrame frame;
        EXPECT_EQ(archive::ParseSatnogsCsvLine(c.line, frame), c.kind) << c.line;
        if (c.kind == CsvLine::Frame) {
            EXPECT_EQ(frame.bytes.size(), c.bytes) << c.line;
            EXPECT_EQ(frame.bytes[0], 0xA0) << c.line;
            EXPECT_EQ(frame.receivedMs, 1767268800000) << c.line;
        }
    }
}

using Result = test::BatchResult;
using test::Decode;

archive::ArchiveStats StatsOf(const std::string& where) {
    std::string why;
    auto opened = archive::Archive::Open(where, why);
    EXPECT_TRUE(opened) << why;
    auto stats = opened ? opened->Stats(why) : std::nullopt;
    EXPECT_TRUE(stats) << why;
    return stats.value_or(archive::ArchiveStats{});
}

void ExpectSameArchive(const archive::ArchiveStats& a, const archive::ArchiveStats& b) {
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.receptions, b.receptions);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.firstOnBoard, b.firstOnBoard);
    EXPECT_EQ(a.lastOnBoard, b.lastOnBoard);
    EXPECT_EQ(a.firstReceived, b.firstReceived);
    EXPECT_EQ(a.lastReceived, b.lastReceived);
}

// The generator's frames as a KISS log with the time of each, and as SatNOGS
// lines of the same frames and times, in each of the export's forms.
struct Frames {
    std::vector<std::vector<uint8_t>> images;
    std::vector<int64_t> times;
};
Frames Generated(size_t count) {
    gen::Options options;
    options.frames = count;
    Frames frames{gen::GenerateFrames(options), {}};
    for (size_t i = 0; i < frames.images.size(); ++i) frames.times.push_back(1767268800000 + int64_t(i) * 1500);
    return frames;
}

std::string SatnogsLines(const Frames& frames, int form) {
    std::string text;
    for (size_t i = 0; i < frames.images.size(); ++i) {
        const int64_t ms = frames.times[i];
        const auto date = SecondsToDate(static_cast<double>(ms / 1000 - 946684800));
        std::string stamp = DateTimeText(date);
        if (form == 2) stamp[10] = 'T';
        if (ms % 1000 != 0) stamp += "." + std::to_string(ms % 1000 + 1000).substr(1);
        if (form == 1) stamp += "+00:00";
        if (form == 2) stamp += "Z";
        text += stamp + (form == 3 ? "," : "|");
        for (size_t k = 2; k < frames.images[i].size(); ++k) text += HexByte(frames.images[i][k]);
        text += form == 2 ? "\r\n" : "\n";
    }
    return text;
}

TEST(SatnogsImport, KeepsWhatAKissLogOfTheSameFramesKeeps) {
    TempFolder folder;
    const Frames frames = Generated(400);
    std::vector<uint8_t> kiss;
    for (size_t i = 0; i < frames.images.size(); ++i) {
        const auto time = KissTimeFrame(frames.times[i]);
        kiss.insert(kiss.end(), time.begin(), time.end());
        gen::AppendKiss(kiss, frames.images[i]);
    }
    const std::string kissArchive = (folder.Path() / "kiss.sqlite").string();
    const auto fromKiss = Decode({"--import", "--archive", kissArchive, folder.Write("frames.kss", kiss)});
    ASSERT_EQ(fromKiss.status, 0) << fromKiss.err;
    const auto expected = StatsOf(kissArchive);
    ASSERT_GT(expected.records[0] + expected.records[1], 0);
    // 0: plain times and |; 1: +00:00; 2: ISO with T and Z, CRLF; 3: the older commas.
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        const std::string where = (folder.Path() / ("csv" + std::to_string(form) + ".sqlite")).string();
        const std::string csv = folder.Write("frames" + std::to_string(form) + ".csv", SatnogsLines(frames, form));
        const auto imported = Decode({"--import-satnogs-csv", csv, "--archive", where});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_NE(imported.out.find("Bad lines: 0\n"), std::string::npos) << imported.out;
        ExpectSameArchive(StatsOf(where), expected);
        // A second import of the same export adds nothing.
        const auto again = Decode({"--import-satnogs-csv", csv, "--archive", where});
        EXPECT_NE(again.out.find("(0 new)"), std::string::npos) << again.out;
        EXPECT_EQ(StatsOf(where).frames, expected.frames);
    }
}

TEST(SatnogsImport, CountsAndNamesBadLinesAndKeepsTheGoodOnes) {
    TempFolder folder;
    const Frames frames = Generated(3);
    std::string text = SatnogsLines(frames, 0);
    const size_t second = text.find('\n') + 1;
    text.insert(second, "2026-01-01 12:00:00|ABC\r\n\n");  // line 2 bad, line 3 blank
    text += "not a line\n2026-02-30 25:00:00|00\n";        // lines 6 and 7
    const std::string where = (folder.Path() / "a.sqlite").string();
    const auto result = Decode({"--import-satnogs-csv", folder.Write("bad.csv", text), "--archive", where});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Bad lines: 3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("3 lines are not a time and a hex frame, left out: lines 2, 6, 7\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(StatsOf(where).receptions, 3);
}

TEST(SatnogsImport, RefusesOptionsThatDoNotGo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--import-satnogs-csv", "x.csv"},
        {"--import-satnogs-csv", "x.csv", "--archive", "a.sqlite", "file.kss"},
        {"--import-satnogs-csv", "x.csv", "--archive", "a.sqlite", "--token", "t"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--token", "t"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--norad", "1"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--norad", "1", "--token", "t", "--since", "May"},
    };
    for (const auto& args : cases) EXPECT_EQ(Decode(args).status, 2) << args[0] << " " << args.size();
    TempFolder folder;
    const auto missing = Decode({"--import-satnogs-csv", (folder.Path() / "none.csv").string(), "--archive", (folder.Path() / "a.sqlite").string()});
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace kestrel
