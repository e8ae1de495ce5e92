// Frames as the archive stores them: in chunks of up to kChunkFrames frames a row,
// their bytes one after another, a fixed entry per frame (where its bytes are, its
// first reception, the on-board times its records cover) and the frames' hashes;
// and the index of every frame's hash that a writer keeps in memory to know a
// frame again without a lookup per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "framerecords.h"

namespace kestrel::archive {

inline constexpr int64_t kChunkFrames = 4096;
// A frame's id: its chunk's id times this, plus its place in the chunk.
inline constexpr int64_t kChunkIdStep = 65536;
inline constexpr int64_t ChunkOf(int64_t frame) { return frame / kChunkIdStep; }
inline constexpr int64_t PlaceOf(int64_t frame) { return frame % kChunkIdStep; }
inline constexpr int64_t FrameIdOf(int64_t chunk, size_t place) {
    return chunk * kChunkIdStep + static_cast<int64_t>(place);
}

// A reception whose time is not known (a hex dump, a KISS log without type-9
// frames) has received = -1.
inline constexpr int64_t kUnknownTime = -1;

// One frame's entry, stored as it lies in memory (little-endian).
struct ChunkEntry {
    uint32_t offset = 0;  // of its bytes in the chunk's bytes
    uint32_t size = 0;
    int32_t first = 0;
    int32_t length = 0;
    int64_t received = kUnknownTime;  // its first reception
    int32_t station = 0;              // name ids of the first reception
    int32_t source = 0;
    int32_t low = INT32_MAX;  // the on-board times of its records; low > high: none
    int32_t high = INT32_MIN;
};
static_assert(sizeof(ChunkEntry) == 40);

// A chunk being filled by a write.
class ChunkBuilder {
public:
    void Add(const FrameView& frame, uint64_t hash, int64_t station, int64_t source,
             std::span<const RecordStamp> records);
    size_t Count() const { return entries_.size(); }
    bool Full() const { return static_cast<int64_t>(entries_.size()) >= kChunkFrames; }
    std::span<const uint8_t> Entries() const;
    std::span<const uint8_t> Hashes() const;
    std::span<const uint8_t> Bytes() const { return bytes_; }
    const ChunkEntry& Entry(size_t place) const { return entries_[place]; }
    std::span<const uint8_t> FrameBytes(size_t place) const;
    // Per packet type, the first and last on-board time of the chunk's records.
    const std::array<std::optional<std::pair<int32_t, int32_t>>, kTableCount>& Spans() const { return spans_; }
    void Clear();

private:
    std::vector<ChunkEntry> entries_;
    std::vector<uint64_t> hashes_;
    std::vector<uint8_t> bytes_;
    std::array<std::optional<std::pair<int32_t, int32_t>>, kTableCount> spans_;
};

// A chunk read back.
struct HeldChunk {
    int64_t id = 0;
    std::vector<ChunkEntry> entries;
    std::vector<uint8_t> bytes;
    // False when the blobs do not fit together (a damaged row).
    bool Load(int64_t chunkId, std::span<const uint8_t> entryBlob, std::span<const uint8_t> byteBlob);
    std::span<const uint8_t> FrameBytes(size_t place) const {
        return std::span(bytes).subspan(entries[place].offset, entries[place].size);
    }
};
std::vector<ChunkEntry> UnpackEntries(std::span<const uint8_t> blob);

// Hash to frame id, open addressing: about 24 bytes a frame.
class FrameIndex {
public:
    std::optional<int64_t> Find(uint64_t hash) const;
    // Asks for the hash's slot ahead of its Find: the table is larger than the
    // caches, and each look is otherwise a wait for memory.
    void Prefetch(uint64_t hash) const;
    // The hash must not be held yet.
    void Insert(uint64_t hash, int64_t frame);
    size_t Size() const { return size_; }
    void Clear();
    // Empty, its room kept for as many hashes again.
    void Empty();

private:
    void Grow();
    struct Slot {
        uint64_t hash;
        int64_t frame;  // 0: empty (frame ids start at one chunk step)
    };
    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace kestrel::archive
