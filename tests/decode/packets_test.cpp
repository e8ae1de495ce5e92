// DecodePacket: scales, bit fields, full tables and fields beyond the buffer.
#include "packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrel {
namespace {

constexpr int kStart = 100;  // payload start used by most cases

struct Fixture {
    FrameBytes buffer{};
    HistoryTables tables;
    const HistoryTable& Decode(int packetId, const std::vector<uint8_t>& payload, int start = kStart,
                               int32_t stamp = 4242) {
        for (size_t i = 0; i < payload.size(); ++i) buffer[start + i] = payload[i];
        DecodePacket(buffer, packetId, stamp, start, tables);
        return tables[LayoutForPacket(packetId)->table];
    }
};

TEST(DecodePacket, ScaledValues) {
    struct Case {
        int packetId;
        std::vector<uint8_t> payload;
        int valueIndex;
        double expected;
    };
    const std::vector<Case> cases = {
        {103, {0, 0, 0x7F}, 1, 100.000000025},
        {103, {0, 0, 0x80}, 1, -100.7874016},
        {103, {0xFF}, 0, 3},  // only bits 5-4 of byte 0
        {171, {0xFF, 0x38, 0x1C, 0xE8}, 0, -200},
        {171, {0xFF, 0x38, 0x1C, 0xE8}, 1, 7.4},
        {172, {0x03, 0xE8, 0x03, 0xE8}, 0, 22},
        {172, {0x03, 0xE8, 0x03, 0xE8}, 1, 1},
        {131, std::vector<uint8_t>(64, 0), 28, 0},
        {131, [] { std::vector<uint8_t> p(65, 0); p[64] = 100; return p; }(), 28, 1},
        {131, [] { std::vector<uint8_t> p(65, 0); p[64] = 1; return p; }(), 28, 0.01},
        {131, {0xFF, 0xFF, 0xFF, 0xFF}, 0, -0.000001},
        {131, [] { std::vector<uint8_t> p(24, 0); p[22] = 0xFF; p[23] = 0xFE; return p; }(), 7, -0.002},
        {131, [] { std::vector<uint8_t> p(30, 0); p[28] = 0x00; p[29] = 0x02; return p; }(), 10, 100},
    };
    for (const Case& c : cases) {
        Fixture f;
        const HistoryTable& table = f.Decode(c.packetId, c.payload);
        EXPECT_DOUBLE_EQ(table.Value(1, c.valueIndex), c.expected) << c.packetId << " value " << c.valueIndex;
        EXPECT_EQ(table.TimeStamp(1), 4242);
    }
}

TEST(DecodePacket, PcuTemperaturesToDoublePrecision) {
    Fixture f;
    std::vector<uint8_t> payload(34, 0);
    payload[32] = 0x7F;
    payload[33] = 0x80;
    const HistoryTable& table = f.Decode(172, payload);
    EXPECT_DOUBLE_EQ(table.Value(1, 24), 125.254000000008);
    EXPECT_DOUBLE_EQ(table.Value(1, 25), -126.240251968512);
}

TEST(DecodePacket, ObcStatusBitFields) {
    Fixture f;
    const HistoryTable& table = f.Decode(11, {0xB5, 0x9C});
    const std::vector<double> expected = {1, 0, 6, 1, 0, 1, 2, 1, 3, 0};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.Value(1, static_cast<int>(i)), expected[i]) << i;
}

TEST(DecodePacket, NodePowerAllOnes) {
    Fixture f;
    const HistoryTable& table = f.Decode(173, std::vector<uint8_t>(72, 0xFF));
    for (int i = 0; i < 72; ++i) {
        double expected = 1593.75;
        if (i < 32) expected = 5.61;
        else if (i == 38 || i == 39) expected = 5100;
        else if (i >= 64 && i < 68) expected = 0.102;
        else if (i >= 68) expected = 3060;
        EXPECT_DOUBLE_EQ(table.Value(1, i), expected) << i;
    }
}

TEST(DecodePacket, OtherIdsChangeNoTable) {
    Fixture f;
    f.buffer[kStart] = 0x55;
    for (int id : {0, 12, 255}) DecodePacket(f.buffer, id, 1, kStart, f.tables);
    for (const auto& layout : kPacketLayouts) EXPECT_EQ(f.tables[layout.table].RecordCount, 0);
}

TEST(DecodePacket, TableFullAndReset) {
    Fixture f;
    for (int i = 1; i <= 1000; ++i) f.Decode(171, {0, static_cast<uint8_t>(i % 256)}, kStart, i);
    const HistoryTable& table = f.Decode(171, {0x7F, 0xFF}, kStart, 5000);  // the 1001st
    EXPECT_EQ(table.RecordCount, 1001);
    EXPECT_EQ(table.TimeStamp(1000), 1000);
    EXPECT_EQ(table.Value(1000, 0), 1000 % 256);
    EXPECT_EQ(table.StoredCount(), 1000);

    f.tables.ResetCounts();
    for (int i = 0; i < 3; ++i) f.Decode(171, {0, 7}, kStart, 9000 + i);
    EXPECT_EQ(table.RecordCount, 3);
    EXPECT_EQ(table.TimeStamp(3), 9002);
    EXPECT_EQ(table.Value(3, 0), 7);
    EXPECT_EQ(table.TimeStamp(4), 4);  // beyond the count: an earlier packet's record stays
    EXPECT_EQ(table.Value(4, 0), 4);
}

TEST(DecodePacket, CountSaturatesAt32767) {
    Fixture f;
    HistoryTable& table = f.tables[TableId::Battery];
    table.RecordCount = 32767;
    f.Decode(171, {0, 1});
    EXPECT_EQ(table.RecordCount, 32767);
}

TEST(DecodePacket, FieldBeyondTheBufferEndsThePacket) {
    Fixture f;
    // An earlier record 1 whose later values must survive.
    f.Decode(173, std::vector<uint8_t>(72, 0x10), 300);
    f.tables.ResetCounts();
    for (int i = 600; i <= 610; ++i) f.buffer[i] = 0xFF;
    const HistoryTable& table = f.Decode(173, {}, 600, 77);
    EXPECT_EQ(table.RecordCount, 1);
    EXPECT_EQ(table.TimeStamp(1), 77);
    EXPECT_DOUBLE_EQ(table.Value(1, 10), 5.61);
    EXPECT_DOUBLE_EQ(table.Value(1, 11), 16 * 22 / 1000.0);
    EXPECT_DOUBLE_EQ(table.Value(1, 71), 16 * 12.0);

    // S32F fields beyond the buffer give 0 and decoding goes on: the attitude at 604
    // reads 604-607 and 608-611 (0), then the S16 at 612 ends the packet.
    Fixture g;
    for (int i = 600; i <= 610; ++i) g.buffer[i] = 0x01;
    const HistoryTable& aocs = g.Decode(131, {}, 604);
    EXPECT_EQ(aocs.RecordCount, 1);
    EXPECT_DOUBLE_EQ(aocs.Value(1, 0), static_cast<double>(static_cast<float>(16843009)) * 0.000001);
    EXPECT_EQ(aocs.Value(1, 1), 0);
    EXPECT_EQ(aocs.Value(1, 2), 0);
}

// The newest record of a type is kept beside the full table, exactly as a record
// position would hold it: a field that fails keeps the value of the packet before.
TEST(DecodePacket, NewestRecordBesideAFullTable) {
    Fixture f;
    const HistoryTable& table = f.tables[TableId::NodePower];
    EXPECT_FALSE(table.HasLatest());
    for (int i = 1; i <= 1000; ++i) f.Decode(173, std::vector<uint8_t>(72, static_cast<uint8_t>(i % 200)), kStart, i);
    EXPECT_EQ(table.LatestTimeStamp(), 1000);
    EXPECT_DOUBLE_EQ(table.LatestValue(71), (1000 % 200) * 12.0);
    for (int i = 1001; i <= 1500; ++i) f.Decode(173, std::vector<uint8_t>(72, static_cast<uint8_t>(i % 200)), kStart, i);
    EXPECT_EQ(table.RecordCount, 1500);
    EXPECT_EQ(table.LatestTimeStamp(), 1500);
    EXPECT_DOUBLE_EQ(table.LatestValue(71), (1500 % 200) * 12.0);
    EXPECT_EQ(table.TimeStamp(1000), 1000);  // the table itself keeps its first 1000

    // A packet cut off by the buffer's end: its first values are its own, the rest
    // are those of the packet before it.
    for (int i = 600; i <= 610; ++i) f.buffer[i] = 0xFF;
    f.Decode(173, {}, 600, 1501);
    EXPECT_DOUBLE_EQ(table.LatestValue(0), 5.61);
    EXPECT_DOUBLE_EQ(table.LatestValue(71), (1500 % 200) * 12.0);
    f.Decode(173, std::vector<uint8_t>(72, 3), kStart, 1502);
    f.Decode(173, {}, 600, 1503);
    EXPECT_DOUBLE_EQ(table.LatestValue(71), 3 * 12.0);

    // Counting again from 1, the newest is the new record 1.
    f.tables.ResetCounts();
    f.Decode(173, std::vector<uint8_t>(72, 9), kStart, 2000);
    EXPECT_EQ(table.LatestTimeStamp(), 2000);
    EXPECT_DOUBLE_EQ(table.LatestValue(71), 9 * 12.0);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// FieldRaw and FieldValue read a held payload without DecodeFields: every field of
// every layout must give the same value, at the edges of each reader (sign bits,
// 0x80 in a U32's first byte) and for mixed bytes.
TEST(FieldRaw, GivesTheValuesDecodeFieldsGives) {
    std::vector<std::vector<uint8_t>> payloads;
    for (const uint8_t fill : std::vector<uint8_t>{0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF}) payloads.emplace_back(72, fill);
    uint32_t state = 12345;
    for (int n = 0; n < 50; ++n) {
        std::vector<uint8_t> payload(72);
        for (uint8_t& byte : payload) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        payloads.push_back(payload);
    }
    for (const PacketLayout& layout : kPacketLayouts) {
        for (const auto& payload : payloads) {
            FrameBytes buffer{};
            std::copy(payload.begin(), payload.end(), buffer.begin() + kStart);
            std::vector<double> decoded(layout.fields.size(), -1.0);
            DecodeFields(layout, buffer, kStart, decoded.data());
            for (size_t i = 0; i < layout.fields.size(); ++i) {
                const Field& field = layout.fields[i];
                const int64_t raw = FieldRaw(field, buffer.data() + kStart + field.offset);
                const auto [least, most] = FieldRawRange(field);
                EXPECT_GE(raw, least);
                EXPECT_LE(raw, most);
                EXPECT_EQ(FieldValue(field, raw), decoded[i])
                    << "packet " << int{layout.packetId} << " value " << i << " byte " << int{payload[field.offset]};
            }
        }
    }
}

}  // namespace
}  // namespace kestrel
