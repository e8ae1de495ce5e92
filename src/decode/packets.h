// The payload layouts of the six decoded packet types, written as tables that read
// like their field lists, and DecodePacket, which turns one payload into a record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <string_view>

#include "framebuffer.h"
#include "history.h"

namespace kestrel {

enum class Reader : uint8_t { U8, S8, U16, S16, U32, S32F };

// One value: read at PayloadStart + offset; for U8 the bit field (byte AND mask)
// >> shift; then scaled in double precision in the written order: x mul, then / div.
struct Field {
    uint8_t offset;
    Reader reader;
    double mul = 1.0;
    double div = 1.0;
    uint8_t mask = 0xFF;
    uint8_t shift = 0;
};

// The name of a layout's packet is PacketName(packetId).
struct PacketLayout {
    uint8_t packetId;
    TableId table;
    int firstSlot;  // the channel slot of value index 0
    std::span<const Field> fields;
};

namespace layouts {
using enum Reader;
inline constexpr double kDeckTemp = 0.787401575;
inline constexpr double kPcuTemp = 0.986251968504;

constexpr Field Bits(uint8_t offset, uint8_t mask, uint8_t shift) { return {offset, U8, 1.0, 1.0, mask, shift}; }

// 103 "OBCTemperature": of byte 0 only bits 5-4; byte 1 is not read.
inline constexpr Field kObcTemperature[] = {
    Bits(0, 0x30, 4),
    {2, S8, kDeckTemp}, {3, S8, kDeckTemp}, {4, S8, kDeckTemp}, {5, S8, kDeckTemp},
    {6, S8, kDeckTemp}, {7, S8, kDeckTemp}, {8, S8, kDeckTemp}, {9, S8, kDeckTemp},
};

// 131 "TmAocsStateEstimationA": attitude, rates, accelerations, two sets of field
// and sun vectors, position and velocity (unscaled), occultation.
inline constexpr Field kAocsState[] = {
    {0, S32F, 0.000001}, {4, S32F, 0.000001}, {8, S32F, 0.000001}, {12, S32F, 0.000001},
    {16, S16, 0.001}, {18, S16, 0.001}, {20, S16, 0.001},
    {22, S16, 0.001}, {24, S16, 0.001}, {26, S16, 0.001},
    {28, S16, 50}, {30, S16, 50}, {32, S16, 50},
    {34, S16, 0.001}, {36, S16, 0.001}, {38, S16, 0.001},
    {40, S16, 50}, {42, S16, 50}, {44, S16, 50},
    {46, S16, 0.001}, {48, S16, 0.001}, {50, S16, 0.001},
    {52, S16}, {54, S16}, {56, S16},
    {58, S16}, {60, S16}, {62, S16},
    {64, U8, 0.01},
};

// 11 "StdTmOBC": bytes 0 and 1 are bit fields covering all their bits.
inline constexpr Field kObcStatus[] = {
    Bits(0, 0x80, 7), Bits(0, 0x40, 6), Bits(0, 0x38, 3), Bits(0, 0x04, 2), Bits(0, 0x02, 1), Bits(0, 0x01, 0),
    Bits(1, 0xC0, 6), Bits(1, 0x30, 4), Bits(1, 0x0C, 2), Bits(1, 0x03, 0),
    {2, U32}, {6, U16}, {8, U32}, {12, U8},
};

// 171 "TmEpsCtrlBatteryPowerTemp".
inline constexpr Field kBattery[] = {
    {0, S16},
    {2, U16, 1, 1000}, {4, S16}, {6, U16}, {8, U16, 1, 1000},
    {10, U16, 1, 1000}, {12, S16}, {14, U16}, {16, U16, 1, 1000},
    {18, S8}, {19, S8},
};

// 172 "TmEpsCtrlPcuPower": the two solar rings and the two RWS currents scale differently.
inline constexpr Field kPcuPower[] = {
    {0, U16, 22, 1000}, {2, U16, 1, 1000},
    {4, U16, 1, 1000}, {6, S16}, {8, U16, 1, 1000}, {10, S16},
    {12, U16, 1, 1000}, {14, U16, 1, 1000},
    {16, U8, 55, 1000}, {17, U8, 55, 1000},
    {18, U8, 22, 1000}, {19, U8, 22, 1000}, {20, U8, 22, 1000}, {21, U8, 22, 1000},
    {22, U8, 5}, {23, U8, 5},
    {24, U8, 25}, {25, U8, 25}, {26, U8, 25}, {27, U8, 25},
    {28, U8, 0.4, 1000}, {29, U8, 0.4, 1000},
    {30, U8, 50}, {31, U8, 15},
    {32, S8, kPcuTemp}, {33, S8, kPcuTemp},
};

// 173 "TmNodeCtrlNodePower": one byte per value; the value index is the offset.
// 0-31 node voltages, 32-63 node currents (the two PDH 5V currents x 20),
// 64-67 RWS voltages, 68-71 RWS currents.
constexpr std::array<Field, 72> MakeNodePower() {
    std::array<Field, 72> fields{};
    for (uint8_t i = 0; i < 72; ++i) {
        if (i < 32) fields[i] = {i, U8, 22, 1000};
        else if (i == 38 || i == 39) fields[i] = {i, U8, 20};
        else if (i < 64) fields[i] = {i, U8, 6.25};
        else if (i < 68) fields[i] = {i, U8, 0.4, 1000};
        else fields[i] = {i, U8, 12};
    }
    return fields;
}
inline constexpr std::array<Field, 72> kNodePower = MakeNodePower();
}  // namespace layouts

// In TableId order.
inline constexpr std::array<PacketLayout, kTableCount> kPacketLayouts = {{
    {103, TableId::ObcTemperature, 1, layouts::kObcTemperature},
    {131, TableId::AocsState, 10, layouts::kAocsState},
    {11, TableId::ObcStatus, 40, layouts::kObcStatus},
    {171, TableId::Battery, 60, layouts::kBattery},
    {172, TableId::PcuPower, 71, layouts::kPcuPower},
    {173, TableId::NodePower, 97, layouts::kNodePower},
}};

// The layout of a decoded packet id, or nullptr for every other id.
const PacketLayout* LayoutForPacket(int packetId);
inline const PacketLayout& LayoutOf(TableId table) { return kPacketLayouts[static_cast<size_t>(table)]; }

// Appends a record of the packet at payloadStart to its type's table. Fields are
// read in value order; a field with a byte beyond index 610 ends the packet there
// (an S32F field gives 0 instead and the next field follows).
void DecodePacket(const FrameBytes& buffer, int packetId, int32_t timeStamp, int payloadStart,
                  HistoryTables& tables);
// The fields of one payload into values, by the rule above.
void DecodeFields(const PacketLayout& layout, const FrameBytes& buffer, int payloadStart, double* values);
// How many bytes from its payload's start a packet's fields read.
int LayoutExtent(const PacketLayout& layout);

// A field's raw number from its bytes `at` (all of them inside the buffer): the
// bit field for U8, 0 for a U32 whose first byte is 0x80 or more, the 32-bit
// number for S32F. Its value rises with the raw number when mul and div are positive.
template <Reader R>
inline int64_t FieldRawOf(const Field& field, const uint8_t* at) {
    if constexpr (R == Reader::U8) return (at[0] & field.mask) >> field.shift;
    else if constexpr (R == Reader::S8) return static_cast<int8_t>(at[0]);
    else if constexpr (R == Reader::U16) return (int32_t{at[0]} << 8) | at[1];
    else if constexpr (R == Reader::S16) return static_cast<int16_t>(static_cast<uint16_t>((at[0] << 8) | at[1]));
    else {
        const auto whole = static_cast<int32_t>((uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
                                                (uint32_t{at[2]} << 8) | at[3]);
        if constexpr (R == Reader::U32) return whole < 0 ? 0 : whole;
        else return whole;
    }
}
inline int64_t FieldRaw(const Field& field, const uint8_t* at) {
    switch (field.reader) {
    case Reader::U8: return FieldRawOf<Reader::U8>(field, at);
    case Reader::S8: return FieldRawOf<Reader::S8>(field, at);
    case Reader::U16: return FieldRawOf<Reader::U16>(field, at);
    case Reader::S16: return FieldRawOf<Reader::S16>(field, at);
    case Reader::U32: return FieldRawOf<Reader::U32>(field, at);
    case Reader::S32F: return FieldRawOf<Reader::S32F>(field, at);
    }
    return 0;
}
// The value DecodeFields gives for a raw number of the field.
inline double FieldValue(const Field& field, int64_t raw) {
    const double x = field.reader == Reader::S32F ? static_cast<double>(static_cast<float>(raw))
                                                  : static_cast<double>(raw);
    return x * field.mul / field.div;
}
// The smallest and largest raw number a field can hold.
std::pair<int64_t, int64_t> FieldRawRange(const Field& field);

}  // namespace kestrel
