// Hashing, record reading and summaries.
#include "framerecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "packets.h"

namespace kestrel::archive {

namespace {

// Odd multiplier used by every hashing step; FrameHash and FrameHashes share it, so the two agree
// bit for bit.
constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ULL;

// Folds the high half into the low half, multiplies, and folds again, so every input bit reaches
// the low bits the next step reads.
uint64_t HashMix(uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}

// Seeds the hash with the length shifted above the low byte of the first index. For example, first
// 1 and length 20 give (20 << 8 | 1) = 5121, times kHashMul.
uint64_t HashStart(int first, int32_t length) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(length)) << 8 | static_cast<uint8_t>(first)) * kHashMul;
}

// Takes eight bytes at `at` in machine order (memcpy, so no alignment is needed; at + 8 must not
// pass the end). Adding `at` makes the same word at another offset hash differently.
uint64_t HashWord(uint64_t h, const uint8_t* bytes, size_t at) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    return HashMix((h ^ word) * kHashMul + at);
}

// The hash's steps from byte `at` (a multiple of 8) to the end.
uint64_t HashRest(uint64_t h, size_t at, std::span<const uint8_t> bytes) {
    // Whole words from `at` onward; `at` must be where the caller's word steps stopped, or the
    // result differs from FrameHash.
    for (; at + 8 <= bytes.size(); at += 8) h = HashWord(h, bytes.data(), at);
    uint64_t tail = 0;
    // The last 0 to 7 bytes are packed low byte first into one word; for example, three left give
    // bits 0 to 23.
    for (size_t k = 0; at + k < bytes.size(); ++k) tail |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
    // The size in the top byte keeps {1} and {1, 0} apart, though both give tail 1.
    h = HashMix((h ^ tail ^ (static_cast<uint64_t>(bytes.size()) << 56)) * kHashMul);
    return HashMix(h);
}

}  // namespace

uint64_t FrameHash(int first, int32_t length, std::span<const uint8_t> bytes) {
    // Eight bytes a step: the archive hashes every frame it is given.
    return HashRest(HashStart(first, length), 0, bytes);
}

// Each result equals FrameHash of that frame: the same word steps in the same order, only
// interleaved across four frames.
void FrameHashes(std::span<const FrameView> frames, std::vector<uint64_t>& hashes) {
    // Each step waits for the one before: four frames side by side keep the
    // processor busy while one of them waits.
    hashes.resize(frames.size());
    size_t f = 0;
    for (; f + 4 <= frames.size(); f += 4) {
        const FrameView* four = frames.data() + f;
        uint64_t h[4];
        // The four frames step together only over the shortest one's whole words. For sizes 20,
        // 33, 40 and 17, `at` stops at 16 and each frame finishes its own bytes in HashRest.
        size_t common = SIZE_MAX;
        for (int k = 0; k < 4; ++k) {
            h[k] = HashStart(four[k].first, four[k].length);
            common = std::min(common, four[k].bytes.size());
        }
        size_t at = 0;
        for (; at + 8 <= common; at += 8)
            for (int k = 0; k < 4; ++k) h[k] = HashWord(h[k], four[k].bytes.data(), at);
        for (int k = 0; k < 4; ++k) hashes[f + static_cast<size_t>(k)] = HashRest(h[k], at, four[k].bytes);
    }
    // The 0 to 3 frames left over are hashed one at a time.
    for (; f < frames.size(); ++f) hashes[f] = FrameHash(frames[f].first, frames[f].length, frames[f].bytes);
}

// The view points into the frame's own storage and is valid only while the frame lives unchanged;
// stamps stay empty.
FrameView ViewOf(const ArchiveFrame& frame) {
    FrameView view{frame.bytes, frame.first, frame.length, frame.receivedMs, frame.source, frame.station, std::nullopt, std::nullopt};
    if (frame.records) view.records = std::span<const double>(*frame.records);
    return view;
}

uint32_t FrameBatch::NameIndex(std::string_view name, uint32_t last) {
    // `last` is the previous entry's index, or UINT32_MAX for a batch's first frame, which fails
    // the bounds test.
    if (last < names_.size() && names_[last] == name) return last;
    // Source and station of the frame before: a name changes seldom within a batch.
    for (size_t i = names_.size() >= 2 ? names_.size() - 2 : 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<uint32_t>(i);
    // A name seen earlier but not among the last two added is stored again.
    names_.emplace_back(name);
    return static_cast<uint32_t>(names_.size() - 1);
}

void FrameBatch::Add(std::span<const uint8_t> bytes, int first, int32_t length, std::optional<int64_t> receivedMs,
                     std::string_view source, std::string_view station, bool withRecords) {
    Entry entry;
    entry.bytesAt = static_cast<uint32_t>(bytes_.size());
    entry.bytesSize = static_cast<uint32_t>(bytes.size());
    // The record range starts empty; each AddRecord moves stampsEnd on by one.
    entry.stampsAt = entry.stampsEnd = static_cast<uint32_t>(stamps_.size());
    entry.first = first;
    entry.length = length;
    // Absent times are stored as 0, and `timed` tells them apart from a real 0.
    entry.receivedMs = receivedMs.value_or(0);
    entry.timed = receivedMs.has_value();
    entry.withRecords = withRecords;
    const uint32_t lastSource = entries_.empty() ? UINT32_MAX : entries_.back().source;
    const uint32_t lastStation = entries_.empty() ? UINT32_MAX : entries_.back().station;
    entry.source = NameIndex(source, lastSource);
    entry.station = NameIndex(station, lastStation);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    entries_.push_back(entry);
}

// Extends the last added entry, so Add must come first. The values go only into the summaries; the
// batch keeps just type and time.
void FrameBatch::AddRecord(TableId table, int32_t onBoardTime, std::span<const double> values) {
    stamps_.push_back({table, onBoardTime});
    summaries_.Add({table, onBoardTime, values});
    entries_.back().stampsEnd = static_cast<uint32_t>(stamps_.size());
}

void FrameBatch::AddRecords(std::span<const double> list) {
    // parsed_ is reused across calls; its spans point into `list` only while this loop runs.
    RecordsOf(list, parsed_);
    for (const FrameRecord& record : parsed_) AddRecord(record.table, record.onBoardTime, record.values);
}

ArchiveFrame FrameBatch::Frame(size_t i) const {
    const FrameView view = (*this)[i];
    ArchiveFrame frame;
    frame.bytes.assign(view.bytes.begin(), view.bytes.end());
    frame.first = view.first;
    frame.length = view.length;
    frame.receivedMs = view.receivedMs;
    frame.source = view.source;
    frame.station = view.station;
    return frame;
}

// The spans point into the batch's vectors, so a later Add or Clear can leave them dangling.
FrameView FrameBatch::operator[](size_t i) const {
    const Entry& e = entries_[i];
    FrameView view;
    view.bytes = std::span(bytes_).subspan(e.bytesAt, e.bytesSize);
    view.first = e.first;
    view.length = e.length;
    if (e.timed) view.receivedMs = e.receivedMs;
    view.source = names_[e.source];
    view.station = names_[e.station];
    // A frame added with records but given none still gets an empty span, not nullopt.
    if (e.withRecords) view.stamps = std::span(stamps_).subspan(e.stampsAt, e.stampsEnd - e.stampsAt);
    return view;
}

// clear() keeps each vector's capacity, so the next fill allocates again only if it grows past it.
void FrameBatch::Clear() {
    entries_.clear();
    bytes_.clear();
    stamps_.clear();
    summaries_.Clear();
    names_.clear();
}

RecordReader::RecordReader() {
    decoder_.keepFrameLog = false;
    decoder_.keepPacketLog = false;
}

// Table and time are stored as doubles; any int32 time is exact in a double.
void RecordList::Append(std::vector<double>& list, TableId table, int32_t onBoardTime, std::span<const double> values) {
    list.push_back(static_cast<double>(table));
    list.push_back(onBoardTime);
    list.insert(list.end(), values.begin(), values.end());
}

void RecordsOf(std::span<const double> list, std::vector<FrameRecord>& records) {
    records.clear();
    // A record needs its two leading slots; its value count comes from the table's layout. For a
    // three-field table, [t, time, v1, v2, v3] moves `at` on by 5.
    for (size_t at = 0; at + 2 <= list.size();) {
        const auto table = static_cast<TableId>(static_cast<int>(list[at]));
        const auto count = LayoutOf(table).fields.size();
        records.push_back({table, static_cast<int32_t>(list[at + 1]), list.subspan(at + 2, count)});
        at += 2 + count;
    }
}

const std::vector<FrameRecord>& RecordReader::Read(std::span<const uint8_t> bytes, int first, int32_t length) {
    // Bytes beyond the frame read as zeros, the header starts empty, and the
    // records start as zeros (a field past the buffer leaves its value as it
    // was), so nothing of the frame before shows through.
    decoder_.FrameBuffer.fill(0);
    for (const PacketLayout& layout : kPacketLayouts) {
        HistoryTable& table = decoder_.Tables[layout.table];
        for (int n = 1; n <= table.StoredCount(); ++n)
            std::fill_n(table.MutableValues(n), table.ValueCount(), 0.0);
    }
    decoder_.Header = {};
    decoder_.Tables.ResetCounts();
    decoder_.PlaceFrame(bytes, first, length);
    decoder_.WalkPackets();
    records_.clear();
    // Records come out table by table in kPacketLayouts order, rows 1 to StoredCount. Their value
    // spans point into the decoder's tables.
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = decoder_.Tables[layout.table];
        for (int n = 1; n <= table.StoredCount(); ++n)
            records_.push_back({layout.table, table.TimeStamp(n), table.Values(n)});
    }
    return records_;
}

void Summary::Add(std::span<const double> values) {
    if (count == 0) {
        mins.assign(values.begin(), values.end());
        maxs.assign(values.begin(), values.end());
    } else {
        // Values past the length of the first record added are ignored.
        const size_t n = std::min(values.size(), mins.size());
        double* low = mins.data();
        double* high = maxs.data();
        const double* value = values.data();
        for (size_t i = 0; i < n; ++i) {
            low[i] = std::min(low[i], value[i]);
            high[i] = std::max(high[i], value[i]);
        }
    }
    ++count;
}

void Summary::Merge(const Summary& other) {
    if (other.count == 0) return;
    // An empty summary takes the other's count, mins and maxs whole.
    if (count == 0) {
        *this = other;
        return;
    }
    for (size_t i = 0; i < mins.size() && i < other.mins.size(); ++i) {
        mins[i] = std::min(mins[i], other.mins[i]);
        maxs[i] = std::max(maxs[i], other.maxs[i]);
    }
    count += other.count;
}

std::vector<uint8_t> PackValues(const std::vector<double>& values, bool upward) {
    std::vector<uint8_t> blob(values.size() * sizeof(float));
    for (size_t i = 0; i < values.size(); ++i) {
        // Rounded outward: a bound in single precision still holds every value.
        float bound = static_cast<float>(values[i]);
        // For example, 0.1 as a float is slightly above 0.1, so for a min it steps down one float;
        // for a max it already holds. Infinite or NaN casts are kept as they are.
        if (std::isfinite(bound) && (upward ? static_cast<double>(bound) < values[i] : static_cast<double>(bound) > values[i]))
            bound = std::nextafter(bound, upward ? INFINITY : -INFINITY);
        std::memcpy(blob.data() + i * sizeof(float), &bound, sizeof(float));
    }
    return blob;
}

std::vector<double> UnpackValues(std::span<const uint8_t> blob) {
    // Trailing bytes short of a float are dropped; widening a float to double is exact.
    std::vector<double> values(blob.size() / sizeof(float));
    for (size_t i = 0; i < values.size(); ++i) {
        float value;
        std::memcpy(&value, blob.data() + i * sizeof(float), sizeof(float));
        values[i] = value;
    }
    return values;
}

void SummaryBatch::Add(const FrameRecord& record) {
    // Level-0 buckets are 256 seconds wide; time 1000 falls in bucket 3 (768 to 1023).
    const int64_t bucket = BucketOf(record.onBoardTime, 0);
    Last& last = last_[static_cast<size_t>(record.table)];
    if (last.summary == nullptr || last.bucket != bucket) {
        last.bucket = bucket;
        // The cached pointer stays valid because std::map nodes do not move when others are
        // inserted; Clear resets it with the map.
        last.summary = &finest_[{static_cast<int>(record.table), 0, bucket}];
    }
    last.summary->Add(record.values);
}

void SummaryBatch::Merge(const SummaryBatch& other) {
    for (const auto& [key, summary] : other.finest_) finest_[key].Merge(summary);
}

void SummaryBatch::Uncount(const RecordStamp& record) {
    const auto found = finest_.find({static_cast<int>(record.table), 0, BucketOf(record.onBoardTime, 0)});
    // Only the count drops, never below zero; mins and maxs are left as they were.
    if (found != finest_.end() && found->second.count > 0) --found->second.count;
}

std::map<SummaryKey, Summary> SummaryBatch::AllLevels() const {
    std::map<SummaryKey, Summary> all;
    for (const auto& [key, summary] : finest_) {
        if (summary.count == 0) continue;
        all.emplace(key, summary);
        // Each finest bucket is folded into one bucket per coarser level. Bucket 5 starts at 1280,
        // which is bucket 1 at level 1 (1024 wide) and bucket 0 at level 2.
        const int64_t start = key.bucket * LevelSeconds(0);
        for (int level = 1; level < kSummaryLevels; ++level)
            all[{key.table, level, BucketOf(start, level)}].Merge(summary);
    }
    return all;
}

}  // namespace kestrel::archive
