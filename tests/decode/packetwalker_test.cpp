// HandleFrame and WalkPackets: counting, logging, repeat detection and the walk rule.
#include "packetwalker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framebuilder.h"
#include "logtext.h"

namespace kestrel {
namespace {

using test::FrameBuilder;

// Hands an index image to the decoder as the serial input does (first byte at 0).
void Hand(Decoder& decoder, const std::vector<uint8_t>& image, int frameLength = -1) {
    decoder.LoadFrame(image, 0, frameLength < 0 ? static_cast<int64_t>(image.size()) : frameLength);
}

TEST(HandleFrame, CountsLogsAndSkipsRepeats) {
    Decoder decoder;
    const auto seq0 = FrameBuilder(0).Packet(12, 100, {1, 2}).Padding().Build();
    const auto seq5 = FrameBuilder(5).Packet(12, 100, {1, 2}).Padding().Build();
    const auto seq6 = FrameBuilder(6).Packet(12, 100, {1, 2}).Padding().Build();

    Hand(decoder, seq0);  // the first frame's sequence equals the start value 0: not walked
    EXPECT_EQ(decoder.FrameCount, 1);
    EXPECT_EQ(decoder.packetLog.Size(), 0u);
    EXPECT_EQ(decoder.callSignLabel, "QZ7KLM");

    Hand(decoder, seq5);
    Hand(decoder, seq5);  // a repeat: counted and logged, not walked
    EXPECT_EQ(decoder.FrameCount, 3);
    EXPECT_EQ(decoder.frameLog.Size(), 3u);
    EXPECT_EQ(decoder.PacketIdCount[12], 1);
    EXPECT_EQ(decoder.PacketIdCount[0], 1);  // the padding packet is counted under 0
    EXPECT_EQ(decoder.packetLog.Size(), 1u);  // but not logged

    Hand(decoder, seq6);
    Hand(decoder, seq5);  // repeats an earlier frame with another in between: walked again
    EXPECT_EQ(decoder.PacketIdCount[12], 3);
    EXPECT_EQ(decoder.LastFrameSequence, 5);
}

TEST(HandleFrame, FrameLogLines) {
    Decoder decoder;
    std::vector<uint8_t> image(245, 0xAB);
    image[20] = 0;
    image[21] = 0;  // not walked: only the log line matters here
    for (int i = 0; i < 6; ++i) Hand(decoder, image);
    Hand(decoder, image);
    const std::string line = decoder.frameLog.Line(6);
    EXPECT_TRUE(line.starts_with("007 | 245 | AB AB ")) << line;
    EXPECT_TRUE(line.ends_with("...")) << line;
    // 400 characters of hex text: 133 whole bytes and the first digit of the 134th.
    EXPECT_EQ(line.size(), std::string("007 | 245 | ").size() + 400 + 3);
    EXPECT_TRUE(line.ends_with("AB A...")) << line;

    Decoder shortOne;
    Hand(shortOne, {0x01, 0xC0}, 2);
    EXPECT_EQ(shortOne.frameLog.Line(0), "001 | 2 | 01 C0 ...");
    EXPECT_EQ(test::FrameLogText(shortOne.frameLog), "001 | 2 | 01 C0 ...\r\n");

    Decoder many;
    many.FrameCount = 999;
    Hand(many, {0x01}, 1);
    EXPECT_TRUE(many.frameLog.Line(0).starts_with("1000 | 1 | 01 ...")) << many.frameLog.Line(0);
}

TEST(WalkPackets, PacketLogLineAndNames) {
    Decoder decoder;
    Hand(decoder, FrameBuilder(1)
                      .Packet(131, 833630400, std::vector<uint8_t>(65, 0), 0, 6, 3)
                      .Packet(77, 0, {}, 9, 17)  // kind and node outside their tables, unknown id
                      .Padding()
                      .Build());
    ASSERT_EQ(decoder.packetLog.Size(), 2u);
    EXPECT_EQ(decoder.packetLog.Line(0),
              "offset: 22 | SPLEN: 65 | REAL_TIME | 3 | 2026-06-01 12:00:00 | AOCS_0 | 131 (TmAocsStateEstimationA)");
    EXPECT_EQ(decoder.packetLog.Line(1), "offset: 98 | SPLEN: 0 |  | 0 | 2000-01-01 00:00:00 |  | 77 (unknown)");

    EXPECT_EQ(NodeName(22), "RW3");
    EXPECT_EQ(NodeName(19), "");
    EXPECT_EQ(NodeName(255), "");
    EXPECT_EQ(PacketKindName(15), "PADDING");
    EXPECT_EQ(PacketName(221), "TmPictureMeta");
}

TEST(WalkPackets, NextPacketRule) {
    // FrameLength 100, first packet of length 20: the next starts at 53 and is walked
    // (53 <= 68); with length 30 the next start 63 exceeds 58 and the walk ends. The
    // edge: length 27 walks the next at 60 (<= 61), length 28 stops before 61 (> 60).
    struct Case {
        int firstLength;
        size_t packetsWalked;
    };
    for (const Case c : {Case{20, 2}, Case{27, 2}, Case{28, 1}, Case{30, 1}}) {
        Decoder decoder;
        std::vector<uint8_t> image = FrameBuilder(1).Packet(12, 0, std::vector<uint8_t>(c.firstLength, 0)).Build();
        image.resize(100, 0);
        image[22 + c.firstLength + 11 + 8] = 13;  // the id of a second packet, should it be walked
        Hand(decoder, image);
        EXPECT_EQ(decoder.packetLog.Size(), c.packetsWalked) << c.firstLength;
    }
}

TEST(WalkPackets, FirstPacketIsAlwaysWalkedAndFailedReadsKeepFields) {
    Decoder decoder;
    // A frame of 25 bytes: the packet at 22 is walked from whatever the buffer holds.
    Hand(decoder, FrameBuilder(1).Packet(13, 5, {}).Build());
    std::vector<uint8_t> tiny(25, 0);
    tiny[21] = 2;
    tiny[22] = 0;
    tiny[23] = 0;
    tiny[24] = 0x10;
    Hand(decoder, tiny, 25);
    // Bytes 25 onward still hold the earlier frame: time stamp 5, node 4, id 13.
    EXPECT_EQ(decoder.PacketIdCount[13], 2);
    EXPECT_EQ(decoder.packetLog.Line(1), "offset: 22 | SPLEN: 0 | BUS_HISTORY | 0 | 2000-01-01 00:00:05 | OBC_0 | 13 (StdTmEPS)");

    // A frame reaching beyond the buffer: reads past index 610 keep the previous values.
    Decoder far;
    std::vector<uint8_t> image(611, 0);
    image[21] = 1;
    image[22] = 0x02;
    image[23] = 0x3A;  // length 570: the next packet starts at 603
    image[30] = 12;    // id 12
    image[603] = 0x00;
    image[604] = 0x00;  // length 0
    image[605] = 0x00;  // kind 0
    // time stamp (606-609) and node (610) readable, id at 611 is not: keeps 12
    Hand(far, image, 1200);  // long enough for the walk rule to let the second packet in
    // Past the buffer every read fails: Length stays 0 and the id 12, so the walk goes
    // on in steps of 11 from 603 while s <= 1200 - 0 - 12: 54 packets after the first.
    EXPECT_EQ(far.PacketIdCount[12], 55);
    EXPECT_EQ(far.Header.Length, 0);
}

TEST(WalkPackets, LengthAbove32767KeepsThePreviousLength) {
    Decoder decoder;
    std::vector<uint8_t> image = FrameBuilder(1).Packet(12, 0, std::vector<uint8_t>(10, 0)).Build();
    image.resize(200, 0);
    // Second packet at 43 with length 0x8001: too large, the length stays 10.
    image[43] = 0x80;
    image[44] = 0x01;
    image[51] = 14;
    Hand(decoder, image);
    ASSERT_GE(decoder.packetLog.Size(), 2u);
    EXPECT_EQ(decoder.packetLog.Line(1).substr(0, 23), "offset: 43 | SPLEN: 10 ");
}

TEST(Decoder, PacketIdCountLinesAndRunReset) {
    Decoder decoder;
    Hand(decoder, FrameBuilder(1).Packet(173, 0, std::vector<uint8_t>(72, 0)).Padding().Build());
    EXPECT_EQ(decoder.PacketIdCountLines(), (std::vector<std::string>{"0: 1", "173: 1"}));
    EXPECT_EQ(decoder.Tables[TableId::NodePower].RecordCount, 1);
    decoder.ResetRun();
    EXPECT_EQ(decoder.FrameCount, 0);
    EXPECT_EQ(decoder.frameLog.Size(), 0u);
    EXPECT_EQ(decoder.Tables[TableId::NodePower].RecordCount, 0);
    EXPECT_EQ(decoder.packetLog.Size(), 1u);  // the packet log and the counts carry on
    EXPECT_EQ(decoder.PacketIdCount[173], 1);
}

}  // namespace
}  // namespace kestrel
