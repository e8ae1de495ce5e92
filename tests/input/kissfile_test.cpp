// The KISS log reader: cutting, unescaping, the index base, and bad files.
#include "kissfile.h"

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
using test::KissFile;

namespace fs = std::filesystem;

// Gives each test its own temporary folder; Write stores the bytes there under the given name and
// returns the path string that DecodeKissFile takes.
class KissFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) { return folder_.Write(name, bytes); }
    test::TempFolder folder_;
    // dir_ is bound to folder_.Path() in its initializer, which works only because folder_ is
    // declared above it and so is built first.
    const std::filesystem::path& dir_ = folder_.Path();
};

// Feeds bytes straight into a deframer.
Decoder Deframe(const std::vector<uint8_t>& bytes) {
    // Feeds everything in a single call and never flushes, so a piece that no 0xC0 closes stays in
    // the deframer and never reaches the decoder; the "tail is lost" case depends on this.
    Decoder decoder;
    KissDeframer deframer(decoder);
    deframer.Feed(bytes.data(), bytes.size());
    return decoder;
}

// The piece is the type byte 0x00 plus 40 data bytes, so FrameLength is 41. The buffer is filled
// from index 1: the type byte lands at [1], the first data byte at [2], and the last at [41] =
// 0x10 + 39.
TEST(KissDeframer, PieceGoesToIndexOne) {
    std::vector<uint8_t> bytes = {0xC0, 0x00};
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<uint8_t>(0x10 + i));
    bytes.push_back(0xC0);
    Decoder decoder = Deframe(bytes);
    EXPECT_EQ(decoder.FrameCount, 1);
    EXPECT_EQ(decoder.FrameLength, 41);
    EXPECT_EQ(decoder.FrameBuffer[1], 0x00);
    EXPECT_EQ(decoder.FrameBuffer[2], 0x10);
    EXPECT_EQ(decoder.FrameBuffer[41], 0x10 + 39);
    // The hex text starts at the type byte, which is index 1, not index 0.
    EXPECT_EQ(decoder.FrameHexText().substr(0, 9), "00 10 11 ");
}

TEST(KissDeframer, Escapes) {
    struct Case {
        const char* piece;
        const char* unescaped;
    };
    // DB DC gives C0 and DB DD gives DB. A DB followed by any other byte, or at the end of the
    // piece, is kept as it stands. In "DB DB DC" the first DB is kept and the following DB DC
    // becomes C0.
    const Case cases[] = {
        {"00 DB DC", "00 C0"},       {"00 DB DD", "00 DB"},      {"00 DB DD DC", "00 DB DC"},
        {"00 DB 41", "00 DB 41"},    {"00 DB", "00 DB"},         {"00 DB DB DC", "00 DB C0"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = {0xC0};
        const auto piece = Hex(c.piece);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        bytes.push_back(0xC0);
        Decoder decoder = Deframe(bytes);
        const auto expected = Hex(c.unescaped);
        // ASSERT, not EXPECT, so that a wrong length stops the case before the byte loop reads
        // past the expected bytes.
        ASSERT_EQ(decoder.FrameLength, static_cast<int>(expected.size())) << c.piece;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(decoder.FrameBuffer[i + 1], expected[i]) << c.piece;
    }
}

TEST(KissDeframer, WhatIsNotHandedOn) {
    // Empty input and input with no 0xC0 give no frame. A piece after the last 0xC0 is never
    // handed on. Runs of 0xC0 make only empty pieces.
    EXPECT_EQ(Deframe({}).FrameCount, 0);
    EXPECT_EQ(Deframe(Hex("00 01 02 03")).FrameCount, 0);     // no 0xC0
    EXPECT_EQ(Deframe(Hex("C0 00 01 C0 00 02")).FrameCount, 1);  // the tail is lost
    EXPECT_EQ(Deframe(Hex("C0 C0 C0")).FrameCount, 0);         // empty pieces
    EXPECT_EQ(Deframe(Hex("01 02 C0")).FrameCount, 1);         // bytes before the first 0xC0 form a piece

    // A type-9 piece is unescaped into the buffer (FrameLength 3), but it is neither counted nor
    // written to the frame log.
    Decoder typeNine = Deframe(Hex("C0 09 01 02 C0"));
    EXPECT_EQ(typeNine.FrameCount, 0);
    EXPECT_EQ(typeNine.frameLog.Size(), 0u);
    EXPECT_EQ(typeNine.FrameLength, 3);  // the buffer is filled all the same

    // A piece holding only its type byte is still a frame, with length 1.
    Decoder alone = Deframe(Hex("C0 00 C0"));
    EXPECT_EQ(alone.FrameCount, 1);
    EXPECT_EQ(alone.FrameLength, 1);
}

// bytes[0] is the 0xC0, so bytes[610] is piece byte 609, which lands at buffer index 610. The hex
// text covers indexes 1 to 610, which is 610 bytes.
TEST(KissDeframer, LongPieces) {
    std::vector<uint8_t> bytes = {0xC0};
    for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<uint8_t>(i % 7 + 1));
    bytes.push_back(0xC0);
    Decoder decoder = Deframe(bytes);
    EXPECT_EQ(decoder.FrameLength, 700);
    EXPECT_EQ(decoder.FrameBuffer[610], bytes[610]);
    EXPECT_EQ(decoder.hexCount, 610);

    // Over 32767 bytes: handed on once with the length saturated, and counted.
    Decoder big;
    // 40000 bytes with 0xC0 at both ends leave a piece of 39998 bytes, which is more than 32767.
    KissDeframer deframer(big);
    std::vector<uint8_t> huge(40000, 0x11);
    huge.front() = 0xC0;
    huge.back() = 0xC0;
    deframer.Feed(huge.data(), huge.size());
    EXPECT_EQ(big.FrameCount, 1);
    EXPECT_EQ(big.FrameLength, 32767);
}

// The payloads hold 0xC0 and 0xDB, so KissFile must escape them. Random chunks of 1 to 5 bytes
// must then give the same log, the same packet counts and the same decoded values as a single
// feed.
TEST(KissDeframer, ChunkingDoesNotMatter) {
    const auto frame1 = FrameBuilder(1).Packet(171, 500, Hex("FF 38 1C E8 C0 DB")).Padding().Build();
    const auto frame2 = FrameBuilder(2).Packet(103, 501, Hex("00 00 7F DB DC")).Padding().Build();
    const auto bytes = KissFile({frame1, frame2, frame2});
    Decoder whole = Deframe(bytes);
    std::mt19937 rng(7);
    Decoder pieces;
    KissDeframer deframer(pieces);
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - i, rng() % 5 + 1);
        deframer.Feed(bytes.data() + i, n);
        i += n;
    }
    EXPECT_EQ(whole.FrameCount, 3);
    EXPECT_EQ(pieces.FrameCount, 3);
    EXPECT_EQ(test::FrameLogText(whole.frameLog), test::FrameLogText(pieces.frameLog));
    EXPECT_EQ(whole.PacketIdCount, pieces.PacketIdCount);
    EXPECT_DOUBLE_EQ(pieces.Tables[TableId::Battery].Value(1, 1), 7.4);
}

// Two files decoded into one decoder add to the same tables: one Battery record for each file,
// with the times 500 and 600 from their packets.
TEST_F(KissFileTest, FilesAppendAndBadFilesGiveNoFrames) {
    const auto frame1 = FrameBuilder(1).Packet(171, 500, Hex("FF 38 1C E8")).Padding().Build();
    const auto frame2 = FrameBuilder(2).Packet(171, 600, Hex("00 01 1C E8")).Padding().Build();
    const std::string a = Write("a.kss", KissFile({frame1}));
    const std::string b = Write("b.kss", KissFile({frame2}));
    Decoder decoder;
    EXPECT_TRUE(DecodeKissFile(decoder, a).ok);
    EXPECT_TRUE(DecodeKissFile(decoder, b).ok);
    const HistoryTable& table = decoder.Tables[TableId::Battery];
    EXPECT_EQ(table.RecordCount, 2);
    EXPECT_EQ(table.TimeStamp(1), 500);
    EXPECT_EQ(table.TimeStamp(2), 600);

    // A missing path and a directory both fail; the missing path also gives an error text. An
    // empty file succeeds, and none of the three adds a frame.
    const ReadOutcome missing = DecodeKissFile(decoder, (dir_ / "missing.kss").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    const ReadOutcome directory = DecodeKissFile(decoder, dir_.string());
    EXPECT_FALSE(directory.ok);
    EXPECT_TRUE(DecodeKissFile(decoder, Write("empty.kss", {})).ok);
    EXPECT_EQ(decoder.FrameCount, 2);
}

// 3 MiB of random bytes with every 0xC0 replaced form one unterminated piece, so the read still
// succeeds and gives no frame.
TEST_F(KissFileTest, JunkNeverCrashes) {
    std::mt19937 rng(11);
    std::vector<uint8_t> junk(3 << 20);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    for (auto& b : junk)
        if (b == 0xC0) b = 0x00;  // no frame end at all: one huge unterminated piece
    Decoder decoder;
    EXPECT_TRUE(DecodeKissFile(decoder, Write("noend.kss", junk)).ok);
    EXPECT_EQ(decoder.FrameCount, 0);

    // Gaps of 300 to 699 bytes put about 3145728 / 500 ≈ 6300 frame ends into the junk; well over
    // 1000 of the pieces are counted as frames.
    for (size_t i = 0; i < junk.size(); i += 300 + rng() % 400) junk[i] = 0xC0;
    EXPECT_TRUE(DecodeKissFile(decoder, Write("junk.kss", junk)).ok);
    EXPECT_GT(decoder.FrameCount, 1000);
}

}  // namespace
}  // namespace kestrel
