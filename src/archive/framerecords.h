// A frame as the archive keeps it, and what it reads from one: its records, the
// frame's content hash, and the min/max summaries of the whole-mission chart.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"
#include "packetwalker.h"

namespace kestrel::archive {

// One frame received: its bytes as the decoder's buffer holds them from index
// `first` (1 for KISS, where the type byte comes first; 0 for the serial stream and
// hex dumps), its whole length, when and where it was received, and by which station.
struct ArchiveFrame {
    std::vector<uint8_t> bytes;
    int first = 0;
    int32_t length = 0;
    std::optional<int64_t> receivedMs;  // milliseconds since 1970 UTC
    std::string source;                 // a link's address or a file's name
    std::string station;                // the station's call sign; empty: not given
    // Its records as the decoder made them, when they are those a fresh walker
    // makes of its bytes (RecordList); none: the archive reads them itself.
    std::optional<std::vector<double>> records;
};

// A record's packet type and on-board time, as a batch keeps them: the values go
// into the batch's summaries as the record is added.
struct RecordStamp {
    TableId table;
    int32_t onBoardTime;
};

// A frame as the appender reads it: an ArchiveFrame's parts, or a frame of a batch,
// pointing into it.
struct FrameView {
    std::span<const uint8_t> bytes;
    int first = 0;
    int32_t length = 0;
    std::optional<int64_t> receivedMs;
    std::string_view source, station;
    std::optional<std::span<const double>> records;  // as ArchiveFrame::records
    // A batch's frame with the decoder's records: their types and times, the values
    // summarized in the batch already. Neither this nor records: the archive reads them.
    std::optional<std::span<const RecordStamp>> stamps;
};
FrameView ViewOf(const ArchiveFrame& frame);

// Frames are known again by their content: first index, length and bytes.
uint64_t FrameHash(int first, int32_t length, std::span<const uint8_t> bytes);
// The hashes of many frames at once, each as FrameHash gives it.
void FrameHashes(std::span<const FrameView> frames, std::vector<uint64_t>& hashes);

// One record: its packet type's table, its on-board time (seconds since
// 2000-01-01) and its values in the table's value order.
struct FrameRecord {
    TableId table;
    int32_t onBoardTime;
    std::span<const double> values;
};

// A frame's records made already, one after another in one list: per record its
// table, its on-board time and its values, in the order RecordReader gives them
// (by table, then as their packets came).
class RecordList {
public:
    explicit RecordList(std::vector<double>& list) : list_(list) { list_.clear(); }
    void Add(TableId table, int32_t onBoardTime, std::span<const double> values) {
        Append(list_, table, onBoardTime, values);
    }
    static void Append(std::vector<double>& list, TableId table, int32_t onBoardTime, std::span<const double> values);

private:
    std::vector<double>& list_;
};
// The records of such a list, pointing into it.
void RecordsOf(std::span<const double> list, std::vector<FrameRecord>& records);

// Decodes a frame on its own, with a walker that starts afresh: the records are
// a function of the frame's bytes alone, wherever and whenever it was received
// (a field past the frame buffer reads as 0, as in a decoder made for the frame).
class RecordReader {
public:
    RecordReader();
    // The records of the frame, valid until the next Read.
    const std::vector<FrameRecord>& Read(std::span<const uint8_t> bytes, int first, int32_t length);

private:
    Decoder decoder_;
    std::vector<FrameRecord> records_;
};

// The summaries: per packet type, level and time bucket, the count of records and
// the min and max of each value. Level L's buckets are kBaseSeconds * 4^L wide.
inline constexpr int kSummaryLevels = 8;
inline constexpr int64_t kBaseSeconds = 256;
inline constexpr int64_t LevelSeconds(int level) { return kBaseSeconds << (2 * level); }
inline int64_t BucketOf(int64_t seconds, int level) {
    const int64_t width = LevelSeconds(level);
    return seconds >= 0 ? seconds / width : -((-seconds + width - 1) / width);
}

struct SummaryKey {
    int table;
    int level;
    int64_t bucket;
    auto operator<=>(const SummaryKey&) const = default;
};
struct Summary {
    int64_t count = 0;
    std::vector<double> mins, maxs;
    void Add(std::span<const double> values);
    void Merge(const Summary& other);
};
// The blob form of a min or max array: single-precision floats in the machine's
// order (little-endian), rounded down for a min and up for a max (upward).
std::vector<uint8_t> PackValues(const std::vector<double>& values, bool upward);
std::vector<double> UnpackValues(std::span<const uint8_t> blob);

// Records gathered for one transaction: the finest level per record, the coarser
// levels made from it once, sorted so that writers take row locks in one order.
class SummaryBatch {
public:
    SummaryBatch() = default;
    SummaryBatch(const SummaryBatch&) = delete;
    SummaryBatch& operator=(const SummaryBatch&) = delete;
    SummaryBatch(SummaryBatch&&) = default;
    SummaryBatch& operator=(SummaryBatch&&) = default;
    void Add(const FrameRecord& record);
    // Another batch's records as well.
    void Merge(const SummaryBatch& other);
    // A record counted that was the archive's already (a frame seen before): its
    // values change no min or max, which hold them already, but it is not counted
    // twice. The record must have been added.
    void Uncount(const RecordStamp& record);
    bool Empty() const { return finest_.empty(); }
    // Buckets whose records were all taken back out are left out.
    std::map<SummaryKey, Summary> AllLevels() const;
    void Clear() {
        finest_.clear();
        last_ = {};
    }

private:
    std::map<SummaryKey, Summary> finest_;
    // Per packet type, the bucket its last record went to: the next records of a
    // type mostly fall in the same one.
    struct Last {
        int64_t bucket = 0;
        Summary* summary = nullptr;
    };
    std::array<Last, kTableCount> last_{};
};

// Frames packed one after another into a few buffers, as the decoder's thread hands
// them to the writer's: a batch allocates once, not per frame, and is filled again
// once written. The values of the records given are summarized as they are added,
// on the decoder's thread; the batch keeps only each record's type and time.
class FrameBatch {
public:
    // A frame, its records to follow (AddRecord) or none: the archive then reads them.
    void Add(std::span<const uint8_t> bytes, int first, int32_t length, std::optional<int64_t> receivedMs,
             std::string_view source, std::string_view station, bool withRecords);
    // One of the last frame's records, in the order RecordList takes them.
    void AddRecord(TableId table, int32_t onBoardTime, std::span<const double> values);
    // A frame's whole list of records (RecordList's form) at once.
    void AddRecords(std::span<const double> list);
    // The summaries of every record given, frames seen before included: the
    // appender takes those back out (SummaryBatch::Uncount).
    const SummaryBatch& Summaries() const { return summaries_; }
    size_t Size() const { return entries_.size(); }
    uint64_t ByteCount() const { return bytes_.size(); }
    // A frame as an ArchiveFrame of its own, without its records (the archive reads them).
    ArchiveFrame Frame(size_t i) const;
    bool Empty() const { return entries_.empty(); }
    FrameView operator[](size_t i) const;
    // Emptied, its room kept.
    void Clear();

private:
    struct Entry {
        uint32_t bytesAt, bytesSize;
        uint32_t stampsAt, stampsEnd;
        int32_t first, length;
        int64_t receivedMs;
        uint32_t source, station;  // in names_
        bool timed, withRecords;
    };
    uint32_t NameIndex(std::string_view name, uint32_t last);
    std::vector<Entry> entries_;
    std::vector<uint8_t> bytes_;
    std::vector<RecordStamp> stamps_;
    SummaryBatch summaries_;
    std::vector<FrameRecord> parsed_;  // AddRecords' list read
    std::vector<std::string> names_;  // a name again as the frame before it takes no room
};

}  // namespace kestrel::archive
