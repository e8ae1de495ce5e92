// Decoding one packet payload into its history table.
#include "packets.h"

#include <algorithm>

namespace kestrel {

namespace {

// Maps each packet id byte to its position in kPacketLayouts, or -1 for an id with no layout. It
// is built at compile time, so LayoutForPacket is a single lookup; for example, id 172 maps to 4,
// the PcuPower entry.
constexpr std::array<int8_t, 256> MakeLayoutIndex() {
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (size_t i = 0; i < kPacketLayouts.size(); ++i) index[kPacketLayouts[i].packetId] = static_cast<int8_t>(i);
    return index;
}
constexpr std::array<int8_t, 256> kLayoutIndex = MakeLayoutIndex();

// Returns nullopt when the read fails. For U8 the mask and shift are applied first: with mask
// 0x30, shift 4 and byte 0xB7, the raw value is 0x30 >> 4 = 3. S32F has no failure path here, so
// it never ends a payload.
std::optional<double> ReadRaw(const FrameBytes& buffer, const Field& field, int index) {
    std::optional<int32_t> raw;
    switch (field.reader) {
    case Reader::U8:
        raw = ReadUInt8(buffer, index);
        if (raw) return static_cast<double>((*raw & field.mask) >> field.shift);
        return std::nullopt;
    case Reader::S8: raw = ReadInt8(buffer, index); break;
    case Reader::U16: raw = ReadUInt16(buffer, index); break;
    case Reader::S16: raw = ReadInt16(buffer, index); break;
    case Reader::U32: raw = ReadUInt32(buffer, index); break;
    case Reader::S32F: return static_cast<double>(ReadInt32AsSingle(buffer, index));
    }
    if (!raw) return std::nullopt;
    return static_cast<double>(*raw);
}

}  // namespace

const PacketLayout* LayoutForPacket(int packetId) {
    // The range check keeps the index inside the 256-entry table.
    if (packetId < 0 || packetId > 255 || kLayoutIndex[packetId] < 0) return nullptr;
    return &kPacketLayouts[kLayoutIndex[packetId]];
}

void DecodePacket(const FrameBytes& buffer, int packetId, int32_t timeStamp, int payloadStart,
                  HistoryTables& tables) {
    const PacketLayout* layout = LayoutForPacket(packetId);
    if (layout == nullptr) return;
    HistoryTable& table = tables[layout->table];
    // BeginRecord must run first, because it decides whether a table position exists. When it
    // returns 0 (past capacity, or the count at 32767), the payload is only held and is decoded
    // later on demand.
    const int n = table.BeginRecord(timeStamp);
    if (n == 0) table.HoldLatest(buffer, payloadStart);
    else DecodeFields(*layout, buffer, payloadStart, table.MutableValues(n));
}

// Stops at the first failed read, so that value and every later one keep whatever the array held
// before. Each value is raw x mul / div; for example, a Battery U16 raw value of 3700 with div
// 1000 gives 3.7.
void DecodeFields(const PacketLayout& layout, const FrameBytes& buffer, int payloadStart, double* values) {
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const Field& field = layout.fields[i];
        const std::optional<double> raw = ReadRaw(buffer, field, payloadStart + field.offset);
        if (!raw) return;
        values[i] = *raw * field.mul / field.div;
    }
}

// Computed once per table as the largest offset plus width over its fields. The AocsState U8 at
// offset 64 gives 65, and NodePower's byte 71 gives 72. The index t is the layout's position,
// which follows TableId order.
int LayoutExtent(const PacketLayout& layout) {
    static const std::array<int, kTableCount> extents = [] {
        std::array<int, kTableCount> result{};
        for (size_t t = 0; t < kPacketLayouts.size(); ++t)
            for (const Field& field : kPacketLayouts[t].fields) {
                const int width = field.reader == Reader::U8 || field.reader == Reader::S8    ? 1
                                  : field.reader == Reader::U16 || field.reader == Reader::S16 ? 2
                                                                                               : 4;
                result[t] = std::max(result[t], field.offset + width);
            }
        return result;
    }();
    return extents[static_cast<size_t>(layout.table)];
}

std::pair<int64_t, int64_t> FieldRawRange(const Field& field) {
    switch (field.reader) {
    // The upper bound is the mask shifted down: mask 0x38 with shift 3 allows 0 to 7.
    case Reader::U8: return {0, (field.mask & 0xFF) >> field.shift};
    case Reader::S8: return {INT8_MIN, INT8_MAX};
    case Reader::U16: return {0, UINT16_MAX};
    case Reader::S16: return {INT16_MIN, INT16_MAX};
    // Capped at INT32_MAX because FieldRawOf turns a negative 32-bit word into 0 for U32.
    case Reader::U32: return {0, INT32_MAX};
    case Reader::S32F: return {INT32_MIN, INT32_MAX};
    }
    return {0, 0};
}

}  // namespace kestrel
