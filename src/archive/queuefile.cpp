// The queue file: an 8-byte mark, the position of the first frame not taken and
// its number (8 bytes each), then the frames. An entry is a 4-byte mark, its number
// (one more than the entry before), its size, the frame's fields and a sum over
// number, size and fields. A damaged entry fails its sum; the marks let the reader
// find the next sound one, and the numbers tell how many frames were lost between.
// Files of the first layout (no marks, no numbers) are read and written afresh.
// This file reads and writes that layout, and finds what is sound in a damaged file.
#include "queuefile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace kestrel::archive {

namespace {

constexpr char kMark[8] = {'K', 'A', 'R', 'C', 'Q', 'U', '2', '\n'};
constexpr char kFirstMark[8] = {'K', 'A', 'R', 'C', 'Q', 'U', '1', '\n'};
constexpr uint64_t kFirstHeader = 16;
constexpr uint8_t kEntryMark[4] = {0xA7, 'K', 'Q', 0x3E};

uint32_t Sum(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T>
T Get(std::span<const uint8_t> file, uint64_t at) {
    T value;
    std::memcpy(&value, file.data() + at, sizeof value);
    return value;
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    Put(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    bool Get(T& value) {
        if (size_ - at_ < sizeof value) return false;
        std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool Bytes(size_t n, const uint8_t*& out) {
        if (size_ - at_ < n) return false;
        out = data_ + at_;
        at_ += n;
        return true;
    }
    bool Text(std::string& text) {
        uint32_t n = 0;
        const uint8_t* p = nullptr;
        if (!Get(n) || !Bytes(n, p)) return false;
        text.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void Encode(std::vector<uint8_t>& out, const ArchiveFrame& frame) {
    Put(out, static_cast<int32_t>(frame.first));
    Put(out, frame.length);
    Put(out, static_cast<uint8_t>(frame.receivedMs.has_value()));
    Put(out, frame.receivedMs.value_or(0));
    PutText(out, frame.station);
    PutText(out, frame.source);
    Put(out, static_cast<uint32_t>(frame.bytes.size()));
    out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
}

bool Decode(const uint8_t* data, size_t size, ArchiveFrame& frame) {
    Cursor in(data, size);
    int32_t first = 0;
    uint8_t hasTime = 0;
    int64_t time = 0;
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    if (!in.Get(first) || !in.Get(frame.length) || !in.Get(hasTime) || !in.Get(time) || !in.Text(frame.station) ||
        !in.Text(frame.source) || !in.Get(n) || !in.Bytes(n, bytes))
        return false;
    frame.first = first;
    frame.receivedMs = hasTime ? std::optional<int64_t>(time) : std::nullopt;
    frame.bytes.assign(bytes, bytes + n);
    return true;
}

using Entry = QueueScan::Entry;

// A sound entry of the layout at `at` (at most the file's size), its frame in frame; none when there is none.
std::optional<Entry> SoundAt(std::span<const uint8_t> file, int version, uint64_t at, ArchiveFrame& frame) {
    const uint64_t left = file.size() - at;
    Entry entry;
    entry.at = at;
    if (version == 2) {
        if (left < kEntryHead + kEntryTail || std::memcmp(file.data() + at, kEntryMark, sizeof kEntryMark) != 0)
            return std::nullopt;
        entry.number = Get<uint64_t>(file, at + 4);
        entry.size = Get<uint32_t>(file, at + 12);
        if (entry.size > left - kEntryHead - kEntryTail) return std::nullopt;
        entry.body = at + kEntryHead;
        if (Get<uint32_t>(file, entry.body + entry.size) != Sum(file.data() + at + 4, 12 + entry.size))
            return std::nullopt;
    } else {
        if (left < 4 + kEntryTail) return std::nullopt;
        entry.size = Get<uint32_t>(file, at);
        if (entry.size > left - 4 - kEntryTail) return std::nullopt;
        entry.body = at + 4;
        if (Get<uint32_t>(file, entry.body + entry.size) != Sum(file.data() + entry.body, entry.size))
            return std::nullopt;
    }
    if (!Decode(file.data() + entry.body, entry.size, frame)) return std::nullopt;
    entry.end = entry.body + entry.size + kEntryTail;
    return entry;
}

// The entry marks in a stretch: as many frames as began there, at most.
uint64_t Marks(std::span<const uint8_t> file, uint64_t at, uint64_t size) {
    uint64_t marks = 0;
    for (uint64_t i = at; i + sizeof kEntryMark <= at + size; ++i)
        if (std::memcmp(file.data() + i, kEntryMark, sizeof kEntryMark) == 0) ++marks;
    return marks;
}

// The entries from `at` to the end. A stretch that is no sound entry ends at the
// next sound entry numbered on from the last (the first layout has no marks to find
// one by), else at the end of the file. expected: the number the next entry has.
void Walk(std::span<const uint8_t> file, int version, uint64_t at, std::optional<uint64_t> expected, QueueScan& scan) {
    ArchiveFrame frame;
    while (at < file.size()) {
        if (const auto entry = SoundAt(file, version, at, frame)) {
            scan.waiting.push_back(*entry);
            expected = entry->number + 1;
            at = entry->end;
            continue;
        }
        std::optional<Entry> next;
        for (uint64_t from = at + 1; version == 2 && !next && from < file.size();) {
            const void* hit = ::memmem(file.data() + from, file.size() - from, kEntryMark, sizeof kEntryMark);
            if (hit == nullptr) break;
            const auto found = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - file.data());
            next = SoundAt(file, version, found, frame);
            if (next && expected && next->number < *expected) next.reset();
            from = found + 1;
        }
        QueueScan::Damage damage;
        damage.at = at;
        damage.size = (next ? next->at : file.size()) - at;
        damage.cutOff = !next;
        damage.frames = next && expected ? next->number - *expected : Marks(file, at, damage.size);
        scan.damaged.push_back(damage);
        at += damage.size;
    }
}

}  // namespace

uint64_t QueueScan::Lost() const {
    uint64_t lost = 0;
    for (const Damage& damage : damaged)
        if (!damage.cutOff) lost += damage.frames;
    return lost;
}

uint64_t QueueScan::CutOff() const {
    return !damaged.empty() && damaged.back().cutOff ? damaged.back().frames : 0;
}

QueueScan ScanQueue(std::span<const uint8_t> file) {
    QueueScan scan;
    if (file.empty()) return scan;
    const auto opens = [&](const char* mark) { return std::memcmp(file.data(), mark, std::min<size_t>(8, file.size())) == 0; };
    scan.version = opens(kMark) ? 2 : opens(kFirstMark) ? 1 : 0;
    if (scan.version == 0) {
        scan.kind = QueueScan::Kind::Foreign;
        return scan;
    }
    const uint64_t header = scan.version == 2 ? kQueueHeader : kFirstHeader;
    // The header is synced before any frame is written: a file cut off in it held none.
    if (file.size() < header) return scan;
    scan.kind = QueueScan::Kind::Queue;
    const auto taken = Get<uint64_t>(file, 8);
    scan.number = scan.version == 2 ? Get<uint64_t>(file, 16) : 0;
    ArchiveFrame frame;
    if (taken >= header && taken <= file.size()) {
        const auto there = taken < file.size() ? SoundAt(file, scan.version, taken, frame) : std::nullopt;
        if (taken == file.size() || (there && (scan.version == 1 || there->number == scan.number))) {
            scan.start = taken;
            Walk(file, scan.version, taken,
                 scan.version == 2 ? std::optional<uint64_t>(scan.number) : std::nullopt, scan);
            return scan;
        }
    }
    // The position is no entry's: the entry of its number is where the frames not
    // taken begin; when there is none, everything in the file goes again.
    scan.positionFound = false;
    Walk(file, scan.version, header, std::nullopt, scan);
    const auto& all = scan.waiting;
    const auto first = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.number == scan.number; });
    scan.start = header;
    if (scan.version == 2 && first != all.end()) scan.start = first->at;
    else if (scan.version == 2 && !all.empty() && all.back().number + 1 == scan.number) scan.start = all.back().end;
    else scan.sentAgain = !all.empty();
    if (scan.sentAgain) scan.number = all.front().number;
    std::erase_if(scan.waiting, [&](const Entry& e) { return e.at < scan.start; });
    std::erase_if(scan.damaged, [&](const QueueScan::Damage& d) { return d.at < scan.start; });
    return scan;
}

ArchiveFrame QueueFrame(std::span<const uint8_t> file, const QueueScan::Entry& entry) {
    ArchiveFrame frame;
    Decode(file.data() + entry.body, entry.size, frame);
    return frame;
}

std::vector<uint8_t> QueueHeader(uint64_t taken, uint64_t number) {
    std::vector<uint8_t> out(kMark, kMark + sizeof kMark);
    Put(out, taken);
    Put(out, number);
    return out;
}

void AppendEntries(std::vector<uint8_t>& out, std::span<const ArchiveFrame> frames, uint64_t first) {
    for (const ArchiveFrame& frame : frames) {
        const size_t at = out.size();
        out.insert(out.end(), kEntryMark, kEntryMark + sizeof kEntryMark);
        Put(out, first++);
        Put(out, uint32_t{0});
        Encode(out, frame);
        const auto size = static_cast<uint32_t>(out.size() - at - kEntryHead);
        std::memcpy(out.data() + at + 12, &size, sizeof size);
        Put(out, Sum(out.data() + at + 4, out.size() - at - 4));
    }
}

bool ReadEntry(std::span<const uint8_t> entry, ArchiveFrame& frame) {
    return SoundAt(entry, 2, 0, frame).has_value();
}

}  // namespace kestrel::archive
