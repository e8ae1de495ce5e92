// Chunks of frames and the writer's index of their hashes.
#include "chunks.h"

#include <algorithm>
#include <cstring>

namespace kestrel::archive {

// Appends one frame at the end of the chunk. Its entry's offset is the byte count before its bytes
// go in, so entries and bytes stay in the same order and every offset plus size falls inside
// bytes_. A frame without records keeps low > high.
void ChunkBuilder::Add(const FrameView& frame, uint64_t hash, int64_t station, int64_t source,
                       std::span<const RecordStamp> records) {
    ChunkEntry entry;
    entry.offset = static_cast<uint32_t>(bytes_.size());
    entry.size = static_cast<uint32_t>(frame.bytes.size());
    entry.first = frame.first;
    entry.length = frame.length;
    entry.received = frame.receivedMs.value_or(kUnknownTime);
    entry.station = static_cast<int32_t>(station);
    entry.source = static_cast<int32_t>(source);
    for (const RecordStamp& record : records) {
        entry.low = std::min(entry.low, record.onBoardTime);
        entry.high = std::max(entry.high, record.onBoardTime);
        auto& span = spans_[static_cast<size_t>(record.table)];
        // The first record of a table in this chunk sets the span to its one time; later records
        // only widen it.
        if (!span) span.emplace(record.onBoardTime, record.onBoardTime);
        span->first = std::min(span->first, record.onBoardTime);
        span->second = std::max(span->second, record.onBoardTime);
    }
    entries_.push_back(entry);
    hashes_.push_back(hash);
    bytes_.insert(bytes_.end(), frame.bytes.begin(), frame.bytes.end());
}

// The entries as they lie in memory, 40 bytes each, for storing as a blob; UnpackEntries copies
// them back the same way.
std::span<const uint8_t> ChunkBuilder::Entries() const {
    return {reinterpret_cast<const uint8_t*>(entries_.data()), entries_.size() * sizeof(ChunkEntry)};
}

std::span<const uint8_t> ChunkBuilder::Hashes() const {
    return {reinterpret_cast<const uint8_t*>(hashes_.data()), hashes_.size() * sizeof(uint64_t)};
}

std::span<const uint8_t> ChunkBuilder::FrameBytes(size_t place) const {
    return std::span(bytes_).subspan(entries_[place].offset, entries_[place].size);
}

void ChunkBuilder::Clear() {
    entries_.clear();
    hashes_.clear();
    bytes_.clear();
    spans_ = {};
}

// A trailing piece shorter than one entry is dropped by the division; Load catches that case
// through the remainder.
std::vector<ChunkEntry> UnpackEntries(std::span<const uint8_t> blob) {
    std::vector<ChunkEntry> entries(blob.size() / sizeof(ChunkEntry));
    if (!entries.empty()) std::memcpy(entries.data(), blob.data(), entries.size() * sizeof(ChunkEntry));
    return entries;
}

bool HeldChunk::Load(int64_t chunkId, std::span<const uint8_t> entryBlob, std::span<const uint8_t> byteBlob) {
    id = chunkId;
    entries = UnpackEntries(entryBlob);
    bytes.assign(byteBlob.begin(), byteBlob.end());
    // The sum is taken in 64 bits, so a large offset plus a size cannot wrap round and pass the
    // check.
    const bool whole = entryBlob.size() % sizeof(ChunkEntry) == 0 &&
                       std::all_of(entries.begin(), entries.end(), [&](const ChunkEntry& e) {
                           return uint64_t{e.offset} + e.size <= bytes.size();
                       });
    if (!whole) {
        id = 0;
        entries.clear();
        bytes.clear();
    }
    return whole;
}

namespace {
size_t SlotOf(uint64_t hash, size_t mask) { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 7) & mask; }
}  // namespace

// Linear probing from the hash's slot ends at the hash or at an empty slot. Insert keeps the table
// at most seven tenths full, so an empty slot is always met.
std::optional<int64_t> FrameIndex::Find(uint64_t hash) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t i = SlotOf(hash, mask);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.frame == 0) return std::nullopt;
        if (slot.hash == hash) return slot.frame;
    }
}

void FrameIndex::Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[SlotOf(hash, slots_.size() - 1)]);
}

void FrameIndex::Insert(uint64_t hash, int64_t frame) {
    // Grows before the load would pass 0.7: with 1024 slots and 716 held, the next insert gives
    // 717*10 = 7170 > 7168, so the table doubles to 2048. A table with no slots grows to 1024 on
    // its first insert.
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = SlotOf(hash, mask);
    while (slots_[i].frame != 0) i = (i + 1) & mask;
    slots_[i] = {hash, frame};
    ++size_;
}

void FrameIndex::Grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes stay powers of two, which the mask in Find and Insert needs. size_ restarts at zero
    // because Insert counts each re-inserted slot again.
    slots_.assign(std::max<size_t>(1024, old.size() * 2), Slot{0, 0});
    size_ = 0;
    for (const Slot& slot : old)
        if (slot.frame != 0) Insert(slot.hash, slot.frame);
}

void FrameIndex::Empty() {
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
    size_ = 0;
}

void FrameIndex::Clear() {
    slots_.clear();
    size_ = 0;
}

}  // namespace kestrel::archive
