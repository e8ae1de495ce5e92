// The queue file: an 8-byte mark, the position of the first frame not taken and
// its number (8 bytes each), then the frames. An entry is a 4-byte mark, its number
// (one more than the entry before), its size, the frame's fields and a sum over
// number, size and fields. A damaged entry fails its sum; the marks let the reader
// find the next sound one, and the numbers tell how many frames were lost between.
// Files of the first layout (no marks, no numbers) are read and written afresh.
#include "diskqueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrel::archive {

namespace {

constexpr char kMark[8] = {'K', 'A', 'R', 'C', 'Q', 'U', '2', '\n'};
constexpr char kFirstMark[8] = {'K', 'A', 'R', 'C', 'Q', 'U', '1', '\n'};
constexpr uint64_t kHeader = 24;
constexpr uint64_t kFirstHeader = 16;
constexpr uint8_t kEntryMark[4] = {0xA7, 'K', 'Q', 0x3E};
constexpr uint64_t kEntryHead = 16;  // mark, number, size
constexpr uint64_t kEntryTail = 4;   // sum
constexpr size_t kBatch = 4096;      // frames copied at a time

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

// Reads or writes all of size bytes at a position, going on after interruptions.
bool ReadAt(int fd, uint64_t at, void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A whole file, mapped for reading while it is scanned.
class Mapped {
public:
    Mapped(int fd, uint64_t size) {
        if (size == 0) return;
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) failed_ = true;
        else bytes_ = {static_cast<const uint8_t*>(data), size};
    }
    ~Mapped() {
        if (!bytes_.empty()) ::munmap(const_cast<uint8_t*>(bytes_.data()), bytes_.size());
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool Failed() const { return failed_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
    bool failed_ = false;
};

// Opens a queue file and takes its lock: -1 when another program holds it, or when
// the file went (another run took it over) while this one waited for it. error:
// errno when it could not be opened at all.
int OpenLocked(const std::string& path, bool create, int& error) {
    error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno != ENOENT || create) error = errno;
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        if (!create) return -1;
    }
    return -1;
}

std::string Frames(uint64_t n) { return n == 1 ? "1 frame" : std::to_string(n) + " frames"; }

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
    const uint64_t header = scan.version == 2 ? kHeader : kFirstHeader;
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

bool QueueFiles::WriteAt(int fd, uint64_t at, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool QueueFiles::Truncate(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool QueueFiles::Sync(int fd) { return ::fdatasync(fd) == 0; }

std::unique_ptr<DiskQueue> DiskQueue::Open(const std::string& folder, const std::string& archiveKey,
                                           std::string& why, std::shared_ptr<QueueFiles> files) {
    if (!files) files = std::make_shared<QueueFiles>();
    constexpr int kFiles = 64;
    const auto pathOf = [&](int i) { return folder + "/" + archiveKey + "-" + std::to_string(i) + ".queue"; };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::unique_ptr<DiskQueue> queue;
    int mine = 0;
    for (; mine < kFiles && !queue; ++mine) {
        const std::string path = pathOf(mine);
        int error = 0;
        // Each running program keeps its own queue file.
        const int fd = OpenLocked(path, true, error);
        if (error != 0) {
            why = "cannot open the queue " + path + ": " + std::strerror(error);
            return nullptr;
        }
        if (fd < 0) continue;
        queue.reset(new DiskQueue(fd, path, files));
        if (!queue->Load(why, nullptr)) return nullptr;
    }
    if (!queue) {
        why = "every queue file in " + folder + " is taken by another program";
        return nullptr;
    }
    // What runs that ran side by side left in other files is taken over: copied
    // into this queue (on disk) before their file goes.
    bool tookOver = false;
    for (int i = mine; i < kFiles; ++i) {
        const std::string path = pathOf(i);
        int error = 0;
        const int fd = OpenLocked(path, false, error);
        if (fd < 0) continue;
        DiskQueue left(fd, path, files);
        std::string leftWhy;
        const bool taken = left.Load(leftWhy, queue.get());
        queue->notes_.insert(queue->notes_.end(), left.notes_.begin(), left.notes_.end());
        queue->lost_ += left.lost_;
        if (!taken) {
            queue->notes_.push_back(leftWhy + "; it is left as it is");
            continue;
        }
        ::unlink(path.c_str());
        tookOver = true;
    }
    if (tookOver) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            files->Sync(dir);
            ::close(dir);
        }
    }
    return queue;
}

DiskQueue::~DiskQueue() { ::close(fd_); }

std::string DiskQueue::Failed(const std::string& what) const {
    return what + " the queue " + path_ + ": " + std::strerror(errno);
}

bool DiskQueue::Start(std::string& why) {
    const auto header = QueueHeader(kHeader, 0);
    if (!files_->Truncate(fd_, 0) || !files_->WriteAt(fd_, 0, header.data(), header.size()) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        return false;
    }
    taken_ = size_ = kHeader;
    number_ = count_ = 0;
    return true;
}

bool DiskQueue::Load(std::string& why, DiskQueue* into) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        why = Failed("cannot read");
        return false;
    }
    const Mapped mapped(fd_, static_cast<uint64_t>(st.st_size));
    if (mapped.Failed()) {
        why = Failed("cannot read");
        return false;
    }
    const auto file = mapped.Bytes();
    const QueueScan scan = ScanQueue(file);
    if (scan.kind == QueueScan::Kind::Foreign) {
        why = path_ + " is no queue of this program";
        return false;
    }
    if (scan.kind == QueueScan::Kind::Fresh) return into != nullptr || Start(why);
    std::optional<std::string> aside;
    if (!scan.damaged.empty() && !(aside = KeepAside(file, scan, why))) return false;
    Say(scan, aside);
    if (into != nullptr) {
        std::vector<ArchiveFrame> frames;
        for (size_t i = 0; i < scan.waiting.size(); i += kBatch) {
            frames.clear();
            for (size_t j = i; j < std::min(i + kBatch, scan.waiting.size()); ++j)
                frames.push_back(QueueFrame(file, scan.waiting[j]));
            if (!into->Append(frames, why)) return false;
        }
        return true;
    }
    if (scan.NeedsRewrite()) return Rewrite(file, scan, why);
    taken_ = scan.start;
    number_ = scan.number;
    size_ = file.size();
    count_ = scan.waiting.size();
    return true;
}

std::optional<std::string> DiskQueue::KeepAside(std::span<const uint8_t> file, const QueueScan& scan,
                                                std::string& why) {
    for (int n = 1;; ++n) {
        const std::string aside = path_ + ".damaged-" + std::to_string(n);
        const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && n < 10000) continue;
        if (fd < 0) {
            why = "cannot keep the damaged bytes of the queue " + path_ + " in " + aside + ": " + std::strerror(errno);
            return std::nullopt;
        }
        uint64_t at = 0;
        bool ok = true;
        for (const QueueScan::Damage& damage : scan.damaged) {
            ok = ok && files_->WriteAt(fd, at, file.data() + damage.at, damage.size);
            at += damage.size;
        }
        ok = ok && files_->Sync(fd);
        const int error = errno;
        ::close(fd);
        if (ok) return aside;
        ::unlink(aside.c_str());
        why = "cannot keep the damaged bytes of the queue " + path_ + " in " + aside + ": " + std::strerror(error);
        return std::nullopt;
    }
}

// The sound frames not taken, numbered afresh, into a new file that then takes the
// queue's name: the old one is whole until the new one is.
bool DiskQueue::Rewrite(std::span<const uint8_t> file, const QueueScan& scan, std::string& why) {
    const std::string fresh = path_ + ".new";
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = Failed("cannot write afresh");
        return false;
    }
    std::vector<uint8_t> out = QueueHeader(kHeader, 0);
    std::vector<ArchiveFrame> frames;
    uint64_t at = 0;
    bool ok = true;
    for (size_t i = 0; ok; i += kBatch) {
        frames.clear();
        for (size_t j = i; j < std::min(i + kBatch, scan.waiting.size()); ++j)
            frames.push_back(QueueFrame(file, scan.waiting[j]));
        AppendEntries(out, frames, i);
        ok = files_->WriteAt(fd, at, out.data(), out.size());
        at += out.size();
        out.clear();
        if (i + kBatch >= scan.waiting.size()) break;
    }
    // Locked before it takes the name, so no other run can take it for a file left behind.
    ok = ok && files_->Sync(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(fresh.c_str(), path_.c_str()) == 0;
    if (!ok) {
        why = Failed("cannot write afresh");
        ::close(fd);
        ::unlink(fresh.c_str());
        return false;
    }
    ::close(fd_);
    fd_ = fd;
    taken_ = kHeader;
    number_ = 0;
    size_ = at;
    count_ = scan.waiting.size();
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && files_->Sync(dir);
    if (dir >= 0) ::close(dir);
    if (!ok) why = Failed("cannot write afresh");
    return ok;
}

void DiskQueue::Say(const QueueScan& scan, const std::optional<std::string>& aside) {
    const uint64_t lost = scan.Lost(), cutOff = scan.CutOff();
    lost_ += lost;
    if (aside) {
        uint64_t bytes = 0;
        for (const QueueScan::Damage& damage : scan.damaged) bytes += damage.size;
        const bool onlyEnd = scan.damaged.size() == 1 && scan.damaged[0].cutOff;
        std::string text = "the queue " + path_ + (onlyEnd ? " ends in a write that never finished: " : " was damaged: ");
        text += Frames(lost + cutOff) + " lost";
        if (lost > 0 && cutOff > 0) text += " (" + Frames(cutOff) + " in a write at its end that never finished)";
        text += ", " + Frames(scan.waiting.size()) + " kept; the " + std::to_string(bytes) +
                " bytes that could not be read are kept in " + *aside;
        notes_.push_back(std::move(text));
    }
    if (!scan.positionFound && !scan.waiting.empty())
        notes_.push_back("the queue " + path_ + " did not say rightly how far the archive had taken it: " +
                         (scan.sentAgain ? "all its " + Frames(scan.waiting.size()) +
                                               " go to the archive again (which keeps each once)"
                                         : "its frames' numbers did"));
}

bool DiskQueue::Append(const std::vector<ArchiveFrame>& frames, std::string& why) {
    std::vector<uint8_t> out;
    AppendEntries(out, frames, number_ + count_);
    if (!files_->WriteAt(fd_, size_, out.data(), out.size()) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        // What was half-written is cut off again, so the file stays whole.
        if (!files_->Truncate(fd_, size_)) {
        }
        return false;
    }
    size_ += out.size();
    count_ += frames.size();
    return true;
}

std::vector<ArchiveFrame> DiskQueue::Peek(size_t max, uint64_t& end) {
    std::vector<ArchiveFrame> frames;
    std::vector<uint8_t> entry(kEntryHead);
    ArchiveFrame frame;
    uint64_t at = taken_;
    while (frames.size() < max && size_ - at >= kEntryHead + kEntryTail && ReadAt(fd_, at, entry.data(), kEntryHead)) {
        uint32_t size = 0;
        std::memcpy(&size, entry.data() + 12, sizeof size);
        if (size > size_ - at - kEntryHead - kEntryTail) break;
        entry.resize(kEntryHead + size + kEntryTail);
        if (!ReadAt(fd_, at, entry.data(), entry.size()) || !SoundAt(entry, 2, 0, frame)) break;
        frames.push_back(std::move(frame));
        frame = {};
        at += entry.size();
    }
    end = at;
    return frames;
}

bool DiskQueue::Taken(uint64_t end, uint64_t frames, std::string& why) {
    if (end >= size_) {
        // Everything taken: the file starts afresh (cut first: a crash between leaves
        // a position past the end, which the next run finds nothing after).
        const auto header = QueueHeader(kHeader, 0);
        if (!files_->Truncate(fd_, kHeader) || !files_->WriteAt(fd_, 0, header.data(), header.size()) ||
            !files_->Sync(fd_)) {
            why = Failed("cannot write");
            return false;
        }
        taken_ = size_ = kHeader;
        number_ = count_ = 0;
        return true;
    }
    const uint64_t position[2] = {end, number_ + frames};
    if (!files_->WriteAt(fd_, 8, position, sizeof position) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        return false;
    }
    taken_ = end;
    number_ += frames;
    count_ -= std::min(count_, frames);
    return true;
}

}  // namespace kestrel::archive
