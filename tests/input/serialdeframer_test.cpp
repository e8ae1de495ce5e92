// The serial deframer: cutting at the separator, the tail, chunking and long pieces.
#include "serialdeframer.h"

#include <gtest/gtest.h>

#include <random>

#include "framebuilder.h"
#include "logtext.h"
#include "serialframes.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
using test::SerialFrame;

using Bytes = std::vector<uint8_t>;

// n copies of value, 0x11 unless given.
Bytes Fill(size_t n, uint8_t value = 0x11) { return Bytes(n, value); }
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// The separator's bytes, copied so they can be joined into test streams.
const Bytes kSep(kFrameSeparator.begin(), kFrameSeparator.end());

// The FrameLength of every frame handed on, read back from the frame log.
std::vector<int> Lengths(const Decoder& decoder) {
    std::vector<int> lengths;
    for (size_t i = 0; i < decoder.frameLog.Size(); ++i) {
        const std::string line = decoder.frameLog.Line(i);
        const size_t from = line.find(" | ") + 3;
        lengths.push_back(std::stoi(line.substr(from, line.find(" | ", from) - from)));
    }
    return lengths;
}

TEST(SerialDeframer, CutsAtSeparators) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<int> frames;  // handed on before the flush
        uint64_t separators;
        uint64_t pending;
        std::vector<int> flushed;  // handed on by the flush
    };
    // Seen across the cases: a piece before a separator is handed on only above 500 bytes. Bytes
    // after the last separator stay pending, and Flush hands them on only above that size.
    // Separator matches never overlap, and a partial match that fails stays part of the frame
    // (601, 606).
    const Case cases[] = {
        {"separator, then 600 bytes", Join({kSep, Fill(600)}), {}, 1, 600, {600}},
        {"501 bytes", Join({Fill(501), kSep}), {501}, 1, 0, {}},
        {"500 bytes", Join({Fill(500), kSep}), {}, 1, 0, {}},
        {"a short tail stays", Join({Fill(510), kSep, Fill(300)}), {510}, 1, 300, {}},
        {"no separator", Fill(700), {}, 0, 700, {700}},
        {"not quite a separator", Join({Fill(600), Hex("00 00 0C 00 00 01"), kSep}), {606}, 1, 0, {}},
        {"a zero before the separator", Join({Fill(600), Hex("00"), kSep}), {601}, 1, 0, {}},
        {"separators do not overlap", Join({Fill(600), kSep, Hex("00 0C 00 00 00")}), {600}, 1, 5, {}},
        {"a frame cut at a separator inside", Join({Fill(510), kSep, Fill(520), kSep, Fill(100), kSep}),
         {510, 520}, 3, 0, {}},
        {"a started separator at the flush", Join({Fill(600), Hex("00 00 0C")}), {}, 0, 603, {603}},
    };
    // Each case runs twice, once as a single feed and once byte by byte. Both must give the same
    // lengths and counts, so a separator split across Feed calls must still be found.
    for (const Case& c : cases) {
        // Whole, and one byte at a time: the same frames.
        for (const bool byteWise : {false, true}) {
            Decoder decoder;
            SerialDeframer deframer(decoder);
            if (byteWise) {
                for (const uint8_t byte : c.stream) deframer.Feed(&byte, 1);
            } else {
                deframer.Feed(c.stream.data(), c.stream.size());
            }
            EXPECT_EQ(Lengths(decoder), c.frames) << c.what;
            EXPECT_EQ(deframer.FrameEnds(), c.separators) << c.what;
            EXPECT_EQ(deframer.PendingBytes(), c.pending) << c.what;
            deframer.Flush();
            std::vector<int> all = c.frames;
            all.insert(all.end(), c.flushed.begin(), c.flushed.end());
            EXPECT_EQ(Lengths(decoder), all) << c.what;
            // When Flush hands nothing on, the tail stays pending and is not cleared.
            EXPECT_EQ(deframer.PendingBytes(), c.flushed.empty() ? c.pending : 0) << c.what;
        }
    }
}

// Frames start at index 0. frame2 is padded to 600 bytes, and its payload holds the opening bytes
// of a separator, which must not cut it.
TEST(SerialDeframer, FramesFromIndexZeroInAnyChunks) {
    const Bytes frame1 = SerialFrame(1, 171, 500, Hex("FF 38 1C E8"));
    const Bytes frame2 = SerialFrame(2, 103, 501, Hex("00 00 7F 80 00 00 0C 00 00"), 600);
    const Bytes stream = Join({kSep, frame1, kSep, frame2, kSep, frame2, kSep});

    Decoder whole;
    SerialDeframer deframer(whole);
    deframer.Feed(stream.data(), stream.size());
    EXPECT_EQ(whole.FrameCount, 3);
    EXPECT_EQ(whole.FrameLength, 600);
    EXPECT_TRUE(std::equal(frame2.begin(), frame2.end(), whole.FrameBuffer.begin()));
    EXPECT_EQ(whole.hexFirst, 0);
    EXPECT_EQ(whole.hexCount, 600);
    EXPECT_EQ(whole.PacketIdCount[171], 1);
    // FrameCount is 3, yet packet 103 is counted once: the identical second frame2 is handed on
    // but its packets are not walked again.
    EXPECT_EQ(whole.PacketIdCount[103], 1);  // the repeat is not walked
    EXPECT_DOUBLE_EQ(whole.Tables[TableId::Battery].Value(1, 1), 7.4);

    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        Decoder chunked;
        SerialDeframer pieces(chunked);
        for (size_t i = 0; i < stream.size();) {
            const size_t n = std::min<size_t>(stream.size() - i, rng() % 9 + 1);
            pieces.Feed(stream.data() + i, n);
            i += n;
        }
        ASSERT_EQ(test::FrameLogText(chunked.frameLog), test::FrameLogText(whole.frameLog));
        ASSERT_EQ(chunked.PacketIdCount, whole.PacketIdCount);
        // One separator before each frame and one after the last gives 4 frame ends.
        ASSERT_EQ(pieces.FrameEnds(), 4u);
    }
}

// Serial frames fill the buffer from index 0, so index 610 holds piece[610] and the hex text
// covers indexes 0 to 610, which is 611 bytes (one more than KISS).
TEST(SerialDeframer, LongPieces) {
    Bytes piece(700);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i % 13 + 1);
    Decoder decoder;
    SerialDeframer deframer(decoder);
    const Bytes stream = Join({piece, kSep});
    deframer.Feed(stream.data(), stream.size());
    EXPECT_EQ(decoder.FrameLength, 700);
    EXPECT_EQ(decoder.FrameBuffer[610], piece[610]);
    EXPECT_EQ(decoder.hexCount, 611);

    // Over 32767 bytes: handed on once with the length saturated, and counted.
    const Bytes huge = Join({Fill(40000), kSep});
    // This uses the same deframer as the 700-byte piece, so the count goes to 2, and the
    // 40000-byte piece's length is saturated at 32767.
    deframer.Feed(huge.data(), huge.size());
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_EQ(decoder.FrameLength, 32767);
}

}  // namespace
}  // namespace kestrel
