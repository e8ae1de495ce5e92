// Frame handler, packet walker, their logs and name tables.
#include "packetwalker.h"

#include <algorithm>
#include <cstring>

#include "packets.h"
#include "textformat.h"

namespace kestrel {

// The kind is the high nibble of the header's kinds byte. Any kind not listed gives an empty name,
// which leaves that column blank in the packet log.
std::string_view PacketKindName(int kind) {
    switch (kind) {
    case 0: return "REAL_TIME";
    case 1: return "BUS_HISTORY";
    case 2: return "PAYLOAD_HISTORY";
    case 3: return "DIAGNOSIS_HISTORY";
    case 4: return "PICTURE_DATA";
    case 15: return "PADDING";
    default: return {};
    }
}

std::string_view NodeName(int nodeId) {
    static constexpr std::string_view kNames[] = {
        "EPS_0", "EPS_1", "COM_0", "COM_1", "OBC_0",   "OBC_1",   "AOCS_0", "AOCS_1", "FOR_0", "FOR_1", "PDH_0",
        "PDH_1", "SOLID_0", "SOLID_1", "FDA_0", "FDA_1", "RW0", "", "RW1", "", "RW2", "", "RW3"};
    // An id outside the table gives an empty name, as do the empty entries between the wheel
    // names.
    if (nodeId < 0 || nodeId >= static_cast<int>(std::size(kNames))) return {};
    return kNames[nodeId];
}

std::string_view PacketName(int packetId) {
    // Built once: every id starts as "unknown" and kPacketNames overwrites its own ids, so if an
    // id repeats, its last entry's name wins.
    static constexpr auto kByPacketId = [] {
        std::array<std::string_view, 256> names{};
        names.fill("unknown");
        for (const PacketNameEntry& entry : kPacketNames) names[entry.id] = entry.name;
        return names;
    }();
    if (packetId < 0 || packetId > 255) return "unknown";
    return kByPacketId[static_cast<size_t>(packetId)];
}

// ---- frame log

void FrameLog::Append(int32_t frameCount, int16_t frameLength, const uint8_t* hexBytes, int hexByteCount) {
    const int kept = hexByteCount < kBytesKept ? hexByteCount : kBytesKept;
    // The entry records the full byte count and where its bytes start in the shared bytes_ string.
    // Only up to kBytesKept bytes are stored.
    entries_.push_back({frameCount, frameLength, static_cast<int16_t>(hexByteCount), bytes_.size()});
    bytes_.append(hexBytes, static_cast<size_t>(kept));
}

void FrameLog::Clear() {
    entries_.clear();
    bytes_.clear();
}

void FrameLog::AppendLine(std::string& text, size_t i) const {
    const Entry& e = entries_[i];
    AppendDecimal(text, e.frameCount, 3);
    text.append(" | ");
    AppendDecimal(text, e.frameLength);
    text.append(" | ");
    // The first 400 characters of the hex text, "XX " per byte.
    const int kept = e.hexByteCount < kBytesKept ? e.hexByteCount : kBytesKept;
    // Characters left for the last kept byte after the "XX " of all the others. If kHexChars is
    // 400 and 134 bytes are kept, room is 400 - 399 = 1, so only the last byte's first digit is
    // written.
    const int room = kHexChars - 3 * (kept - 1);
    for (int b = 0; b < kept; ++b) {
        const uint8_t value = bytes_[e.offset + b];
        if (b + 1 < kept || room >= 3) {
            AppendHexByte(text, value);
            text.push_back(' ');
        } else {
            std::string last;
            AppendHexByte(last, value);
            last.push_back(' ');
            text.append(last, 0, static_cast<size_t>(room));
        }
    }
    text.append("...");
}

std::string FrameLog::Line(size_t i) const {
    std::string text;
    AppendLine(text, i);
    return text;
}

size_t FrameLog::MemoryBytes() const {
    return entries_.MemoryBytes() + bytes_.MemoryBytes();
}

// ---- packet log

void PacketLog::Append(int32_t offset, const PacketHeader& header) {
    // Kind goes in the high nibble and SubKind in the low one; AppendLine splits them again.
    entries_.push_back({offset, header.TimeStamp, header.Length,
                        static_cast<uint8_t>(header.Kind << 4 | header.SubKind), header.NodeId, header.PacketId});
}

void PacketLog::AppendLine(std::string& text, size_t i) const {
    const Entry& e = entries_[i];
    text.append("offset: ");
    AppendDecimal(text, e.offset);
    text.append(" | SPLEN: ");
    AppendDecimal(text, e.length);
    text.append(" | ");
    text.append(PacketKindName(e.kindAndSubKind >> 4));
    text.append(" | ");
    AppendDecimal(text, e.kindAndSubKind & 0x0F);
    text.append(" | ");
    // A time stamp SecondsToDate cannot convert leaves this column empty.
    if (const auto date = SecondsToDate(e.timeStamp)) AppendDateTimeText(text, *date);
    text.append(" | ");
    text.append(NodeName(e.nodeId));
    text.append(" | ");
    AppendDecimal(text, e.packetId);
    text.append(" (");
    text.append(PacketName(e.packetId));
    text.append(")");
}

std::string PacketLog::Line(size_t i) const {
    std::string text;
    AppendLine(text, i);
    return text;
}

// ---- decoder

std::string Decoder::FrameHexText() const {
    std::string text;
    text.reserve(static_cast<size_t>(hexCount) * 3);
    for (int i = 0; i < hexCount; ++i) {
        AppendHexByte(text, FrameBuffer[hexFirst + i]);
        text.push_back(' ');
    }
    return text;
}

void Decoder::PlaceFrame(std::span<const uint8_t> bytes, int firstIndex, int64_t length) {
    // FrameLength keeps the reported length, clamped to int16, even when fewer bytes fit in the
    // buffer. The hex text covers only the bytes actually stored.
    FrameLength = static_cast<int16_t>(std::min<int64_t>(length, INT16_MAX));
    const size_t room = static_cast<size_t>(kFrameBufferSize - firstIndex);
    const size_t stored = std::min(bytes.size(), room);
    if (stored > 0) std::memcpy(FrameBuffer.data() + firstIndex, bytes.data(), stored);
    SetFrameHexText(firstIndex, static_cast<int>(stored));
}

void Decoder::HandleFrame() {
    // FrameCount stops at INT32_MAX while framesHandled goes on counting.
    if (FrameCount < INT32_MAX) ++FrameCount;
    ++framesHandled;
    if (keepFrameLog) frameLog.Append(FrameCount, FrameLength, FrameBuffer.data() + hexFirst, hexCount);
    if (callSignLabel != kCallSign) callSignLabel = kCallSign;
    const auto sequence = ReadUInt16(FrameBuffer, kSequenceIndex);
    // A frame that repeats the last sequence number is still counted and logged, but its packets
    // are not walked again.
    if (*sequence != LastFrameSequence) {
        WalkPackets();
        LastFrameSequence = static_cast<uint16_t>(*sequence);
    }
}

// The header fields sit at fixed offsets from s: length at s, kinds at s+2, time stamp at s+3,
// node at s+7, packet id at s+8, and the payload from s+9.
void Decoder::WalkPackets() {
    int s = kFirstPacketIndex;
    for (;;) {
        // Each read that fails leaves its field as the previous packet left it.
        if (const auto length = ReadUInt16(FrameBuffer, s); length && *length <= INT16_MAX)
            Header.Length = static_cast<int16_t>(*length);
        if (const auto kinds = ReadUInt8(FrameBuffer, s + 2)) {
            Header.Kind = static_cast<uint8_t>(*kinds >> 4);
            Header.SubKind = static_cast<uint8_t>(*kinds & 0x0F);
        }
        if (const auto stamp = ReadUInt32(FrameBuffer, s + 3)) Header.TimeStamp = *stamp;
        if (const auto node = ReadUInt8(FrameBuffer, s + 7)) Header.NodeId = static_cast<uint8_t>(*node);
        if (const auto id = ReadUInt8(FrameBuffer, s + 8)) Header.PacketId = static_cast<uint8_t>(*id);

        // Id 0 is neither logged nor used for the stamp bounds, yet it is still counted below and
        // passed to DecodePacket, which ignores ids without a layout.
        if (Header.PacketId > 0) {
            if (keepPacketLog) packetLog.Append(s, Header);
            // The first logged packet sets both the earliest and the latest stamp.
            if (packetsLogged == 0 || Header.TimeStamp < earliestStamp) earliestStamp = Header.TimeStamp;
            if (packetsLogged == 0 || Header.TimeStamp > latestStamp) latestStamp = Header.TimeStamp;
            ++packetsLogged;
        }
        if (PacketIdCount[Header.PacketId] < INT32_MAX) ++PacketIdCount[Header.PacketId];
        DecodePacket(FrameBuffer, Header.PacketId, Header.TimeStamp, s + 9, Tables);
        if (recordTap != nullptr)
            if (const PacketLayout* layout = LayoutForPacket(Header.PacketId))
                recordTap->RecordDecoded(*this, layout->table, Header.TimeStamp, s + 9);

        s += Header.Length + 11;
        // The test uses the length of the packet just passed. With FrameLength 200 and a packet of
        // Length 50 at 20, the next one starts at 81 and the walk continues, since 81 ≤ 138. At
        // least one packet is always walked.
        if (s > FrameLength - Header.Length - 12) break;
    }
}

// Only the frame log, FrameCount and the table counts are reset here; the table records stay.
void Decoder::ResetRun() {
    frameLog.Clear();
    FrameCount = 0;
    Tables.ResetCounts();
}

// One "id: count" line per id seen, in ascending id order.
std::vector<std::string> Decoder::PacketIdCountLines() const {
    std::vector<std::string> lines;
    for (int id = 0; id < 256; ++id) {
        if (PacketIdCount[id] <= 0) continue;
        std::string line;
        AppendDecimal(line, id);
        line.append(": ");
        AppendDecimal(line, PacketIdCount[id]);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kestrel
