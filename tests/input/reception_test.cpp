// The rhythm of live reception: the per-run reset at the first bytes after switching
// on, the counts, the quiet line, switching off and a lost line, for both framings.
#include "reception.h"

#include <gtest/gtest.h>

#include "framebuilder.h"
#include "serialdeframer.h"
#include "serialframes.h"

namespace kestrel {
namespace {

using test::Hex;
using test::KissFile;
using test::SerialFrame;
using Bytes = std::vector<uint8_t>;

const Bytes kSep(kFrameSeparator.begin(), kFrameSeparator.end());

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(Reception, SwitchingOnResetsTheRunAtTheFirstBytes) {
    const Bytes frame = Join({SerialFrame(3, 171, 500, Hex("FF 38 1C E8")), kSep});
    Decoder decoder;
    Reception reception(decoder, Framing::Serial);
    reception.Feed(frame.data(), frame.size());
    const Bytes tail(600, 0x11);
    reception.Feed(tail.data(), tail.size());
    ASSERT_EQ(decoder.FrameCount, 1);
    ASSERT_EQ(decoder.Tables[TableId::Battery].RecordCount, 1);

    // Switching on sets FrameCount to 0 and drops the tail; the run's reset waits
    // for the first received bytes.
    reception.Start();
    EXPECT_EQ(decoder.FrameCount, 0);
    EXPECT_EQ(decoder.frameLog.Size(), 1u);
    EXPECT_EQ(reception.PendingBytes(), 0u);
    EXPECT_EQ(reception.FrameEnds(), 0u);
    reception.Feed(kSep.data(), 1);
    EXPECT_EQ(decoder.frameLog.Size(), 0u);
    EXPECT_EQ(decoder.Tables[TableId::Battery].RecordCount, 0);
    EXPECT_EQ(decoder.PacketIdCount[171], 1);  // kept for the whole run of the program
    reception.Feed(kSep.data() + 1, kSep.size() - 1);
    EXPECT_EQ(decoder.FrameCount, 0);  // the dropped tail is not handed on
    EXPECT_EQ(reception.FrameEnds(), 1u);

    // Once only: later bytes add to the run.
    const Bytes frame4 = Join({SerialFrame(4, 171, 600, Hex("FF 38 1C E8")), kSep});
    EXPECT_TRUE(reception.Feed(frame4.data(), frame4.size()));
    reception.Feed(frame4.data(), frame4.size());
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_EQ(decoder.Tables[TableId::Battery].RecordCount, 1);
    EXPECT_EQ(reception.BytesReceived(), frame.size() + tail.size() + kSep.size() + 2 * frame4.size());
    EXPECT_EQ(reception.BytesThisReception(), kSep.size() + 2 * frame4.size());
    EXPECT_EQ(decoder.framesHandled, 3);
}

TEST(Reception, AQuietLineEndsTheSerialTailAfterAWholeTick) {
    const Bytes frame = SerialFrame(5, 171, 500, Hex("FF 38 1C E8"));
    Decoder decoder;
    Reception reception(decoder, Framing::Serial);
    reception.Start();
    reception.Feed(frame.data(), frame.size());
    EXPECT_FALSE(reception.Tick());  // bytes came since the tick before
    EXPECT_EQ(decoder.FrameCount, 0);
    EXPECT_TRUE(reception.Tick());   // a whole quiet tick: the tail is a frame
    EXPECT_EQ(decoder.FrameCount, 1);
    EXPECT_FALSE(reception.Tick());

    // A short tail stays through quiet ticks; a lost line drops it.
    const Bytes shortTail(200, 0x11);
    reception.Feed(shortTail.data(), shortTail.size());
    reception.Tick();
    EXPECT_FALSE(reception.Tick());
    EXPECT_EQ(reception.PendingBytes(), 200u);
    EXPECT_FALSE(reception.LineLost());
    EXPECT_EQ(reception.PendingBytes(), 0u);

    // Switching off hands on a whole tail at once.
    reception.Feed(frame.data(), frame.size());
    EXPECT_TRUE(reception.Stop());
    EXPECT_EQ(decoder.FrameCount, 2);

    // The quiet line's rule at its edge: a tail of 501 bytes is a frame, one of 500
    // stays pending.
    for (const size_t size : {size_t{501}, size_t{500}}) {
        Decoder fresh;
        Reception quiet(fresh, Framing::Serial);
        quiet.Start();
        const Bytes tail(size, 0x22);
        quiet.Feed(tail.data(), tail.size());
        quiet.Tick();
        quiet.Tick();
        EXPECT_EQ(fresh.FrameCount, size > 500 ? 1 : 0) << size;
        EXPECT_EQ(quiet.PendingBytes(), size > 500 ? 0u : size) << size;
    }
}

TEST(Reception, KissFramesAreWholeOnlyAtTheirEnd) {
    const Bytes image = test::FrameBuilder(7).Packet(171, 500, Hex("FF 38 1C E8")).Padding().Build();
    const Bytes file = KissFile({image});
    Decoder decoder;
    Reception reception(decoder, Framing::Kiss);
    reception.Start();
    // A frame cut off by a lost line is dropped, never decoded half, and does not
    // glue onto the bytes after the line is back: the next connection starts at a
    // frame, with or without a FEND before it, as the recording has it.
    reception.Feed(file.data(), file.size() - 10);
    reception.Tick();
    EXPECT_FALSE(reception.Tick());
    EXPECT_FALSE(reception.LineLost());
    EXPECT_TRUE(reception.Feed(file.data() + 1, file.size() - 1));
    EXPECT_EQ(decoder.FrameCount, 1);
    EXPECT_EQ(decoder.Tables[TableId::Battery].RecordCount, 1);
    EXPECT_EQ(reception.FrameEnds(), 1u);
    // Whole frames decode as from a file: the type byte at index 1.
    EXPECT_TRUE(reception.Feed(file.data(), file.size()));
    EXPECT_EQ(decoder.FrameCount, 2);
    EXPECT_EQ(decoder.hexFirst, 1);
}

}  // namespace
}  // namespace kestrel
