// The decoder state of one run and its entry for one frame: HandleFrame counts and
// logs the frame and, unless it repeats the frame before, walks its packets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunkedvector.h"

#include "framebuffer.h"
#include "history.h"

namespace kestrel {

inline constexpr std::string_view kCallSign = "QZ7KLM";
inline constexpr int kSequenceIndex = 20;
inline constexpr int kFirstPacketIndex = 22;

std::string_view PacketKindName(int kind);
std::string_view NodeName(int nodeId);

// The packet ids the spacecraft sends and their names; every other id is "unknown".
struct PacketNameEntry {
    uint8_t id;
    std::string_view name;
};
inline constexpr PacketNameEntry kPacketNames[] = {
    {11, "StdTmOBC"},
    {12, "StdTmPDH"},
    {13, "StdTmEPS"},
    {14, "StdTmFOR"},
    {40, "StdTmCOM"},
    {60, "StdTmAOCS"},
    {103, "OBCTemperature"},
    {104, "HistoryBufferInfo"},
    {117, "I2CStatus"},
    {118, "NodeInfos"},
    {131, "TmAocsStateEstimationA"},
    {149, "TmAocsTle"},
    {150, "TmAocsIsbStatus"},
    {159, "TmAocsMts"},
    {161, "TmForTemperatures"},
    {162, "TmForStatus"},
    {163, "TmFor"},
    {171, "TmEpsCtrlBatteryPowerTemp"},
    {172, "TmEpsCtrlPcuPower"},
    {173, "TmNodeCtrlNodePower"},
    {211, "TmCameraStatus"},
    {220, "TmCameraPicture"},
    {221, "TmPictureMeta"},
};
std::string_view PacketName(int packetId);

// The header fields of the packet being walked; they keep their values from packet
// to packet and frame to frame until a read overwrites them.
struct PacketHeader {
    int16_t Length = 0;
    uint8_t Kind = 0;
    uint8_t SubKind = 0;
    int32_t TimeStamp = 0;
    uint8_t NodeId = 0;
    uint8_t PacketId = 0;
};

// The frame log, one line per handed-on frame. Lines are kept as the frame's count,
// its length and the bytes behind the first 400 characters of its hex text, and
// formatted when shown.
class FrameLog {
public:
    static constexpr int kHexChars = 400;
    static constexpr int kBytesKept = (kHexChars + 2) / 3;  // 134: 133 whole "XX " plus one digit

    void Append(int32_t frameCount, int16_t frameLength, const uint8_t* hexBytes, int hexByteCount);
    void Clear();
    size_t Size() const { return entries_.size(); }
    // "007 | 245 | 00 01 ...", without the line end.
    std::string Line(size_t i) const;
    void AppendLine(std::string& text, size_t i) const;
    size_t MemoryBytes() const;

private:
    struct Entry {
        int32_t frameCount;
        int16_t frameLength;
        int16_t hexByteCount;  // bytes behind the frame's whole hex text
        uint64_t offset;       // into bytes_
    };
    ChunkedVector<Entry, 16384> entries_;
    ChunkedVector<uint8_t, 1 << 20> bytes_;
};

// The packet log, one line per walked packet with an id above 0, formatted when shown.
class PacketLog {
public:
    void Append(int32_t offset, const PacketHeader& header);
    void Clear() { entries_.clear(); }
    size_t Size() const { return entries_.size(); }
    // "offset: 22 | SPLEN: 65 | REAL_TIME | 0 | 2026-06-01 12:00:00 | AOCS_0 | 131 (TmAocsStateEstimationA)"
    std::string Line(size_t i) const;
    void AppendLine(std::string& text, size_t i) const;
    size_t MemoryBytes() const { return entries_.MemoryBytes(); }

private:
    struct Entry {
        int32_t offset;
        int32_t timeStamp;
        int16_t length;
        uint8_t kindAndSubKind;
        uint8_t nodeId;
        uint8_t packetId;
    };
    ChunkedVector<Entry, 65536> entries_;
};

class Decoder;

// Told of every packet DecodePacket turned into a record (its table's newest),
// with the index of its payload in FrameBuffer: the records of a frame are
// gathered here for the frame's sinks (decodedrecords.h).
class RecordTap {
public:
    virtual ~RecordTap() = default;
    virtual void RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int payloadStart) = 0;
};

// Everything one run of the program decodes into. Plain data: the inputs hand a
// frame over with LoadFrame (or fill FrameBuffer themselves, set FrameLength and the
// hex text's range, and call HandleFrame).
class Decoder {
public:
    FrameBytes FrameBuffer{};
    // Bytes of the current frame, also those that did not fit the buffer.
    int16_t FrameLength = 0;
    // FrameHexText is the hex form of FrameBuffer[hexFirst .. hexFirst + hexCount - 1],
    // each byte followed by one blank; it is formed only where it is shown.
    int hexFirst = 0;
    int hexCount = 0;

    int32_t FrameCount = 0;
    std::array<int32_t, 256> PacketIdCount{};
    uint16_t LastFrameSequence = 0;
    PacketHeader Header;
    HistoryTables Tables;

    FrameLog frameLog;            // Text3
    PacketLog packetLog;          // List1
    std::string callSignLabel;    // Label3 after a frame
    int64_t framesHandled = 0;    // frames handed to HandleFrame, never reset
    RecordTap* recordTap = nullptr;  // none: no one listens

    // A program that prints the logs as it goes, or not at all, keeps only the
    // lines it has not printed yet, or none.
    bool keepFrameLog = true;
    bool keepPacketLog = true;
    // Packets with an id above 0 (the packet log's lines), whether kept or not,
    // and the earliest and latest of their time stamps.
    int64_t packetsLogged = 0;
    int32_t earliestStamp = 0;
    int32_t latestStamp = 0;

    void SetFrameHexText(int first, int count) {
        hexFirst = first;
        hexCount = count;
    }
    std::string FrameHexText() const;

    // Places a frame in the buffer with its first byte at firstIndex: the bytes
    // that fit up to index 610 are copied, FrameLength becomes the frame's length
    // (32767 for a longer one) and FrameHexText the copied bytes. length counts all
    // of the frame's bytes, also those beyond the buffer that bytes leaves out.
    void PlaceFrame(std::span<const uint8_t> bytes, int firstIndex, int64_t length);
    // PlaceFrame, then HandleFrame.
    void LoadFrame(std::span<const uint8_t> bytes, int firstIndex, int64_t length) {
        PlaceFrame(bytes, firstIndex, length);
        HandleFrame();
    }

    void HandleFrame();
    void WalkPackets();

    // Per-run reset of live reception: frame log, FrameCount and the six record counts.
    void ResetRun();

    // "id: count" for every id whose count is above 0, in rising order.
    std::vector<std::string> PacketIdCountLines() const;
};

}  // namespace kestrel
