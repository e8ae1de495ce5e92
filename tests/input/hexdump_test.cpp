// The hex-dump reader: line kinds, offsets, what is handed on and when, bad files.
#include "hexdump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "framebuilder.h"
#include "logtext.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
namespace fs = std::filesystem;

// A dump as ground stations write it: a length line, data lines of 16 bytes with
// offsets of the given width, an end-of-frame line.
void Feed(Decoder& decoder, const std::string& text) {
    HexDumpReader reader(decoder);
    reader.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    reader.Finish();
}

const auto kFrame1 = FrameBuilder(1).Packet(171, 500, Hex("FF 38 1C E8")).Padding().Build();
const auto kFrame2 = FrameBuilder(2).Packet(103, 501, Hex("00 00 7F 80")).Padding().Build();

TEST(HexDumpReader, FramesAreHandedOnOnceAtTheirEnd) {
    // Lines after an end-of-frame line (junk, empty ones, the empty last line) hand nothing on.
    const std::string text = test::HexDump(kFrame1) + "\n\nnot a dump line\n" + test::HexDump(kFrame2) + "\n";
    Decoder decoder;
    Feed(decoder, text);
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_EQ(decoder.PacketIdCount[171], 1);
    EXPECT_EQ(decoder.PacketIdCount[103], 1);
    EXPECT_DOUBLE_EQ(decoder.Tables[TableId::Battery].Value(1, 1), 7.4);
    // Offset 0 at index 0.
    EXPECT_EQ(decoder.FrameLength, static_cast<int>(kFrame2.size()));
    EXPECT_TRUE(std::equal(kFrame2.begin(), kFrame2.end(), decoder.FrameBuffer.begin()));
    EXPECT_EQ(decoder.hexFirst, 0);
    EXPECT_EQ(decoder.hexCount, static_cast<int>(kFrame2.size()));

    // CR LF line ends and any chunking give the same.
    std::string crlf = test::HexDump(kFrame1, 8, "\r\n") + "\r\n\r\nnot a dump line\r\n" + test::HexDump(kFrame2, 8, "\r\n");
    Decoder chunked;
    HexDumpReader reader(chunked);
    std::mt19937 rng(3);
    for (size_t i = 0; i < crlf.size();) {
        const size_t n = std::min<size_t>(crlf.size() - i, rng() % 7 + 1);
        reader.Feed(reinterpret_cast<const uint8_t*>(crlf.data()) + i, n);
        i += n;
    }
    reader.Finish();
    EXPECT_EQ(test::FrameLogText(chunked.frameLog), test::FrameLogText(decoder.frameLog));
    EXPECT_EQ(chunked.PacketIdCount, decoder.PacketIdCount);
    EXPECT_EQ(chunked.framesHandled, 2);
}

TEST(HexDumpReader, DataLines) {
    struct Case {
        const char* line;
        std::vector<std::pair<int, int>> bytes;  // index, value after the line (0xEE: untouched)
    };
    const Case cases[] = {
        {"00000010: 01 02 03", {{16, 1}, {17, 2}, {18, 3}, {19, 0xEE}}},
        {"0x00000010: 01 02", {{16, 0xEE}}},  // does not begin with "00"
        {"0000 1FF 02", {{0, 0xEE}, {1, 2}}},  // a value over FF is dropped
        {"0000  05", {{0, 0}, {1, 5}}},       // two blanks: an empty field stores 0
        {"0000: zz 0x7F &h1f", {{0, 0}, {1, 0x7F}, {2, 0x1F}}},
        {"0000: 01 02 03 04 05 06", {{5, 6}, {6, 0xEE}}},  // a missing field stores nothing
        {"0000: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11", {{15, 0x10}, {16, 0xEE}}},
        {"00:00:00:20: AB\r", {{32, 0xAB}}},
        {"000000000000000000000000030: 01", {{48, 1}}},
        {"00000260: 01 02 03 04 05", {{608, 1}, {609, 2}, {610, 3}}},  // beyond 610: dropped
        {"0000FFFF: 01", {{0, 0xEE}}},
    };
    for (const Case& c : cases) {
        Decoder decoder;
        decoder.FrameBuffer.fill(0xEE);
        Feed(decoder, c.line);
        for (const auto& [index, value] : c.bytes) EXPECT_EQ(decoder.FrameBuffer[index], value) << c.line;
        EXPECT_EQ(decoder.FrameCount, 0) << c.line;
    }
}

TEST(HexDumpReader, LengthLines) {
    struct Case {
        const char* line;
        int frameLength;  // 77 when the line leaves it as it was
    };
    const Case cases[] = {
        {"pdu_length : 600", 600},  {"pdu_length : 600\r", 600}, {"pdu_length :  6 0\t0", 600},
        {"pdu_length: 584", 84},    // the number begins at character 13: its first digit is lost
        {"pdu_length : 2.5", 2},    {"pdu_length : 3.5", 4},     {"pdu_length : -5 bytes", -5},
        {"pdu_length : 1e3", 1000}, {"pdu_length : abc", 0},     {"pdu_length", 0},
        {"pdu_length : 32767", 32767}, {"pdu_length : 40000", 77}, {"pdu_length : 1e999", 77},
        {"PDU_LENGTH : 600", 77},   {"the pdu_length is 600", 0}, {"the pdu_len : 600", 77},
    };
    for (const Case& c : cases) {
        Decoder decoder;
        decoder.FrameLength = 77;
        Feed(decoder, c.line);
        EXPECT_EQ(decoder.FrameLength, c.frameLength) << c.line;
    }
}

TEST(HexDumpReader, WhatIsNotHandedOn) {
    const std::string stars(33, '*');
    struct Case {
        std::string text;
        int frames;
    };
    const Case cases[] = {
        {test::HexDump(Hex("00 00 0C 00 00 00")) + "junk\n\n", 0},  // the separator frame
        {test::HexDump(Hex("00 00 0C 00 00 01")), 1},
        {"pdu_length : 0\n" + stars, 0},
        {"pdu_length : -3\n" + stars, 0},
        {"pdu_length : 40\n0000: 01\n" + stars.substr(1) + "\n", 0},  // 32 asterisks end nothing
        {"pdu_length : 40\n" + std::string(10000, 'x') + stars + "\n", 1},  // also at the end of a long line
        {test::HexDump(kFrame1) + "pdu_length : 40\n0000: 01 02\n", 1},  // an unended frame
    };
    for (const Case& c : cases) {
        Decoder decoder;
        Feed(decoder, c.text);
        EXPECT_EQ(decoder.FrameCount, c.frames) << c.text.substr(0, 60);
    }

    // A frame that an earlier decoding left is not handed on at the start of a file.
    Decoder decoder;
    Feed(decoder, test::HexDump(kFrame1));
    ASSERT_EQ(decoder.FrameCount, 1);
    Feed(decoder, "\n\nsome text\n0000: 01\n");
    EXPECT_EQ(decoder.FrameCount, 1);

    // Random bytes are no dump.
    std::mt19937 rng(11);
    std::string junk(100000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    Feed(decoder, junk);
    EXPECT_EQ(decoder.FrameCount, 1);
}

TEST(HexDumpReader, OffsetsAndLongFrames) {
    std::vector<uint8_t> image(600);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    image[20] = 0;
    image[21] = 9;

    // Four-digit offsets: from 0100 on the lines are not data lines, and the bytes
    // from 256 on keep what an earlier frame left.
    Decoder decoder;
    decoder.FrameBuffer.fill(0xEE);
    Feed(decoder, test::HexDump(image, 4));
    EXPECT_EQ(decoder.FrameCount, 1);
    EXPECT_EQ(decoder.FrameLength, 600);
    EXPECT_EQ(decoder.FrameBuffer[255], image[255]);
    EXPECT_EQ(decoder.FrameBuffer[256], 0xEE);

    // A frame longer than the buffer is handed on with its length; its hex text
    // holds the first 611 bytes.
    image.resize(700, 0x42);
    Feed(decoder, test::HexDump(image));
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_EQ(decoder.FrameLength, 700);
    EXPECT_EQ(decoder.FrameBuffer[610], 0x42);
    EXPECT_EQ(decoder.hexCount, 611);
}

TEST(HexDumpFile, FilesAndOutcomes) {
    const test::TempFolder folder;
    const fs::path& dir = folder.Path();
    const auto write = [&folder](const std::string& name, const std::string& text) { return folder.Write(name, text); };
    Decoder decoder;
    EXPECT_TRUE(DecodeHexDumpFile(decoder, write("pass.txt", test::HexDump(kFrame1) + test::HexDump(kFrame2))).ok);
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_TRUE(DecodeHexDumpFile(decoder, write("empty.txt", "")).ok);
    for (const fs::path& bad : {dir / "missing.txt", dir}) {
        const ReadOutcome outcome = DecodeHexDumpFile(decoder, bad.string());
        EXPECT_FALSE(outcome.ok) << bad;
        EXPECT_FALSE(outcome.error.empty()) << bad;
    }
    EXPECT_EQ(decoder.FrameCount, 2);
}

}  // namespace
}  // namespace kestrel
