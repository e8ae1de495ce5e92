// The layout of a shared archive's queue file, and the scan that finds what is
// sound in one, damaged or not: what the queue writes and what it reads back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framerecords.h"

namespace kestrel::archive {

inline constexpr uint64_t kQueueHeader = 24;  // mark, position of the first frame not taken, its number
inline constexpr uint64_t kEntryHead = 16;    // an entry's mark, number, size
inline constexpr uint64_t kEntryTail = 4;     // its sum

// What a queue file holds, read without changing it.
struct QueueScan {
    enum class Kind { Fresh, Queue, Foreign };
    // One sound entry: where it starts and ends, its frame's fields and its number in the file.
    struct Entry {
        uint64_t at = 0;
        uint64_t end = 0;
        uint64_t body = 0;
        uint32_t size = 0;
        uint64_t number = 0;
    };
    // Bytes among the frames not taken that are no sound entry: the frames they held,
    // by the numbers of the entries either side, else by the entry marks in them.
    struct Damage {
        uint64_t at = 0;
        uint64_t size = 0;
        uint64_t frames = 0;
        bool cutOff = false;  // at the end of the file: a write that never finished
    };

    Kind kind = Kind::Fresh;  // Fresh: empty, or cut off while its header was made
    int version = 0;
    uint64_t start = 0;             // the first byte not taken
    uint64_t number = 0;            // the number of the frame there
    std::vector<Entry> waiting;     // the sound entries not taken, in order
    std::vector<Damage> damaged;    // in order, among them
    bool positionFound = true;      // the header's position was an entry's, or the end
    bool sentAgain = false;         // it was not, nor could the entries tell: all go again

    // The frames lost to damage with sound frames after it (a cut-off end is not
    // counted: its write never said the frames were safe).
    uint64_t Lost() const;
    uint64_t CutOff() const;
    // Damage, an older layout or a wrong position: the file is written afresh.
    bool NeedsRewrite() const { return version != 2 || !damaged.empty() || !positionFound; }
};

QueueScan ScanQueue(std::span<const uint8_t> file);
// The frame of an entry the scan found sound.
ArchiveFrame QueueFrame(std::span<const uint8_t> file, const QueueScan::Entry& entry);
// A queue file's bytes: its header, and frames as entries numbered from first.
std::vector<uint8_t> QueueHeader(uint64_t taken, uint64_t number);
void AppendEntries(std::vector<uint8_t>& out, std::span<const ArchiveFrame> frames, uint64_t first);

// One whole entry read on its own: false when it is no sound entry.
bool ReadEntry(std::span<const uint8_t> entry, ArchiveFrame& frame);

}  // namespace kestrel::archive
