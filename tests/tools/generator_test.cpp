// The generator: same seed, same bytes; the writers' formats; frames the walker
// reads packet by packet; a generated KISS log decodes into plausible records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "generator.h"
#include "kissfile.h"
#include "packets.h"

namespace kestrel::gen {
namespace {

using Image = std::vector<uint8_t>;

// Only the seed and the frame count are set here; every other field of Options keeps its default,
// so each test that calls this shares the same lengths and repeat settings unless it overrides
// them afterwards.
Options Pass(uint64_t seed, size_t frames) {
    Options options;
    options.seed = seed;
    options.frames = frames;
    return options;
}

// Reads a big-endian 16-bit value from image[i] and image[i + 1]: the bytes 0x01, 0x2C give 0x012C
// = 300. The caller must keep i + 1 inside the image.
int U16(const Image& image, size_t i) { return image[i] << 8 | image[i + 1]; }

TEST(Generator, SameSeedGivesSameFrames) {
    // Two generations of 50 frames from seed 7 must be byte-for-byte equal, and seed 8 must give
    // different frames.
    const auto a = GenerateFrames(Pass(7, 50));
    EXPECT_EQ(a, GenerateFrames(Pass(7, 50)));
    EXPECT_NE(a, GenerateFrames(Pass(8, 50)));
    // The streaming generator and the whole-pass call agree.
    FrameGenerator generator(Pass(7, 50));
    Image image;
    // Next fills image with one frame per call and returns true. It must yield the same frames as
    // GenerateFrames, in order, and return false once all 50 are used.
    for (const Image& expected : a) {
        ASSERT_TRUE(generator.Next(image));
        EXPECT_EQ(image, expected);
    }
    EXPECT_FALSE(generator.Next(image));
}

TEST(Generator, KissEscapesFromIndexOne) {
    std::vector<uint8_t> out;
    // Traced: byte 0 (0xC0) is copied unescaped, 0x00 passes, the 0xC0 at index 2 becomes DB DC,
    // 0x41 passes, 0xDB becomes DB DD, a lone 0xDC passes unchanged, and one closing 0xC0 ends the
    // piece, which gives 9 bytes out of 6.
    AppendKiss(out, {0xC0, 0x00, 0xC0, 0x41, 0xDB, 0xDC});
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC0, 0x00, 0xDB, 0xDC, 0x41, 0xDB, 0xDD, 0xDC, 0xC0}));
}

TEST(Generator, SerialAppendsTheSeparator) {
    std::vector<uint8_t> out;
    AppendSerial(out, {0x00, 0x07});
    // The two frame bytes come first, then kSerialSeparator, which the expected vector shows as
    // the six bytes 00 00 0C 00 00 00.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00}));
}

TEST(Generator, HexDumpLines) {
    Image image(18);
    // Byte i holds i * 15 cut to 8 bits, so byte 16 is 240 (F0) and byte 17 is 255 (FF). That
    // gives a full first line of 16 bytes and a second line of two.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 15);
    const std::string stars(33, '*');
    struct Case {
        int digits;
        bool crlf;
        std::string expected;
    };
    // digits sets the width of the hex offset on each line (00000010 or 0010), and crlf picks
    // "\r\n" over "\n". Both cases end with a line of 33 stars.
    const Case cases[] = {
        {8, true,
         "pdu_length : 18\r\n"
         "00000000: 00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\r\n"
         "00000010: F0 FF\r\n" + stars + "\r\n"},
        {4, false,
         "pdu_length : 18\n"
         "0000: 00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\n"
         "0010: F0 FF\n" + stars + "\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendHexDump(out, image, c.digits, c.crlf);
        EXPECT_EQ(out, c.expected) << c.digits << " digits";
    }
}

// The header bytes, the packet chain up to the frame end, the padding that ends the
// walk, and no serial separator inside a frame; short frames pack their packets tight.
TEST(Generator, FramesHaveTheWalkersShape) {
    const Image addresses = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0xE0, 0xA2,
                             0xB4, 0x6E, 0x96, 0x98, 0x9A, 0x61, 0x03, 0xF0};
    struct Case {
        uint64_t seed;
        int minLength;
        int maxLength;
    };
    // Each seed generates 400 frames within its own length range: 520 to 611 bytes for seed 3 and
    // 100 to 180 for seed 5, so long frames and tightly packed short frames are both walked.
    for (const Case& c : {Case{3, 520, 611}, Case{5, 100, 180}}) {
        Options options = Pass(c.seed, 400);
        options.minLength = c.minLength;
        options.maxLength = c.maxLength;
        const auto frames = GenerateFrames(options);
        // The 16-bit field at offset 20 of the first frame must not be zero.
        EXPECT_NE(U16(frames[0], 20), 0);
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "seed " << c.seed << " frame " << f);
            const Image& image = frames[f];
            const int n = static_cast<int>(image.size());
            ASSERT_GE(n, c.minLength);
            ASSERT_LE(n, c.maxLength);
            // Every frame must carry the same 16 bytes at offsets 2 to 17.
            EXPECT_TRUE(std::equal(addresses.begin(), addresses.end(), image.begin() + 2));
            // As a KISS piece the frame is one byte shorter than its image.
            const int frameLength = n - 1;
            // The packet chain starts at offset 22. Each packet has a 16-bit length at s, and the
            // next packet starts at s + length + 11, so a length of 40 at 22 puts the next packet
            // at 73.
            int s = 22;
            int previous = -1;
            int longest = 0;
            int last = 0;
            for (;;) {
                // Reading a packet needs at least its 11 header bytes inside the image.
                ASSERT_LE(s + 11, n);
                const int length = U16(image, s);
                if (previous >= 0) {
                    // For a packet after the first, with n = 600 and a previous length of 40, the
                    // start must be at most 599 - 40 - 12 = 547. Past that bound the walk would
                    // end before this packet.
                    ASSERT_LE(s, frameLength - previous - 12) << "the walk stops short at " << s;
                }
                last = s;
                previous = length;
                s += length + 11;
                // The loop breaks before updating longest, so longest covers every packet except
                // the last one, the padding.
                if (s >= n) break;
                longest = std::max(longest, length);
            }
            // The chain must end exactly at the end of the image, with no gap and no overrun.
            EXPECT_EQ(s, n);
            EXPECT_EQ(image[last + 2], 0xF0);  // padding, sub-kind 0
            EXPECT_EQ(image[last + 8], 0);
            // The padding packet's length must be at least 2 more than the longest real packet's:
            // if the longest is 90, the padding must be 92 or more.
            EXPECT_GE(U16(image, last), longest + 2);

            // One separator is appended and then searched for. The first hit must be the appended
            // one at offset n, so no separator starts anywhere inside the frame, including one
            // that would run into the appended bytes.
            Image serial = image;
            serial.insert(serial.end(), kSerialSeparator.begin(), kSerialSeparator.end());
            const auto hit =
                std::search(serial.begin(), serial.end(), kSerialSeparator.begin(), kSerialSeparator.end());
            EXPECT_EQ(hit - serial.begin(), n);
        }
    }
}

// Counts of packet ids in the frames the decoder walks: a frame equal to the one
// before it is not walked again.
std::array<int32_t, 256> WalkedIdCounts(const std::vector<Image>& frames) {
    std::array<int32_t, 256> counts{};
    for (size_t f = 0; f < frames.size(); ++f) {
        if (f > 0 && frames[f] == frames[f - 1]) continue;
        // Each packet's id sits at byte s + 8, and s + 9 <= size keeps that byte inside the frame.
        // The padding packet is counted too, under its own id.
        for (size_t s = 22; s + 9 <= frames[f].size(); s += U16(frames[f], s) + 11) ++counts[frames[f][s + 8]];
    }
    return counts;
}

TEST(Generator, KissLogDecodesIntoPlausibleRecords) {
    const auto frames = GenerateFrames(Pass(1, 400));
    size_t repeats = 0;
    size_t escaped = 0;
    std::vector<uint8_t> kiss;
    for (size_t f = 0; f < frames.size(); ++f) {
        // A repeat is a frame equal to the one just before it. At least one is needed so the
        // decoder's skipping of repeats is exercised.
        if (f > 0 && frames[f] == frames[f - 1]) ++repeats;
        // Only bytes after index 0 are checked, because AppendKiss escapes only from index 1. More
        // than a quarter of the frames (over 100 of 400) must contain a byte that gets escaped.
        if (std::any_of(frames[f].begin() + 1, frames[f].end(), [](uint8_t b) { return b == 0xC0 || b == 0xDB; }))
            ++escaped;
        AppendKiss(kiss, frames[f]);
    }
    ASSERT_GT(repeats, 0u);
    EXPECT_GT(escaped, frames.size() / 4);

    const std::string path = testing::TempDir() + "kestrel_generator_test.kss";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(kiss.data(), 1, kiss.size(), file), kiss.size());
    std::fclose(file);
    Decoder decoder;
    const ReadOutcome outcome = DecodeKissFile(decoder, path);
    // The temporary file is removed before the outcome is asserted, so a failed decode does not
    // leave it behind.
    std::remove(path.c_str());
    ASSERT_TRUE(outcome.ok) << outcome.error;

    // FrameCount counts every frame, repeats included, while the packet-id counts must match
    // WalkedIdCounts, which skips repeats.
    EXPECT_EQ(decoder.FrameCount, static_cast<int32_t>(frames.size()));
    EXPECT_EQ(decoder.PacketIdCount, WalkedIdCounts(frames));
    // Every layout in kPacketLayouts must have produced at least one record in its table.
    for (const PacketLayout& layout : kPacketLayouts)
        EXPECT_GT(decoder.Tables[layout.table].RecordCount, 0) << PacketName(layout.packetId);

    struct Range {
        TableId table;
        int firstValue;
        int lastValue;
        double lo;
        double hi;
    };
    // Each entry checks the value indices firstValue to lastValue, both inclusive, of every stored
    // record against the inclusive bounds lo and hi.
    const Range ranges[] = {
        {TableId::ObcTemperature, 1, 8, -10.0, 35.0},  // deck temperatures, C
        {TableId::AocsState, 4, 6, -1.0, 1.0},         // angular rates, deg/s
        {TableId::AocsState, 13, 15, -1.0, 1.0},       // sun vector
        {TableId::AocsState, 22, 24, -7000.0, 7000.0}, // position, km
        {TableId::AocsState, 25, 27, -8.0, 8.0},       // velocity, km/s
        {TableId::Battery, 1, 1, 7.0, 8.4},            // battery A, V
        {TableId::Battery, 5, 5, 7.0, 8.4},            // battery B, V
        {TableId::PcuPower, 8, 9, 11.0, 13.0},         // main 12 V rails
        {TableId::NodePower, 0, 0, 4.8, 5.2},          // AOCS 0 5V
    };
    for (const Range& range : ranges) {
        const HistoryTable& table = decoder.Tables[range.table];
        // Records are numbered from 1 to StoredCount. ASSERT stops at the first value out of
        // range, naming its table and index.
        for (int n = 1; n <= table.StoredCount(); ++n)
            for (int v = range.firstValue; v <= range.lastValue; ++v) {
                ASSERT_GE(table.Value(n, v), range.lo) << "table " << int(range.table) << " value " << v;
                ASSERT_LE(table.Value(n, v), range.hi) << "table " << int(range.table) << " value " << v;
            }
    }
    // The attitude quaternion has unit norm and the orbit a radius of about 6800 km.
    const HistoryTable& aocs = decoder.Tables[TableId::AocsState];
    for (int n = 1; n <= aocs.StoredCount(); ++n) {
        const auto v = aocs.Values(n);
        // Values 0 to 3 are the quaternion and must have a norm within 1e-5 of 1. Values 22 to 24
        // are the position, whose length must lie within 3 km of 6800.
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]), 1.0, 1e-5);
        EXPECT_NEAR(std::sqrt(v[22] * v[22] + v[23] * v[23] + v[24] * v[24]), 6800.0, 3.0);
    }
}

}  // namespace
}  // namespace kestrel::gen
