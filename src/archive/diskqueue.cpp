// The queue of a shared archive's frames: one file per running program, locked,
// synced before it is called safe, written afresh when found damaged; the files
// that runs before left are taken over. Its layout is in queuefile.h.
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

constexpr size_t kBatch = 4096;      // frames copied at a time

// Reads or writes all of size bytes at a position, going on after interruptions.
bool ReadAt(int fd, uint64_t at, void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        // A read of 0 bytes (the end of the file) or an error other than EINTR ends it with false,
        // so a short file is never taken as whole.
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
        // An empty file maps nothing and reads as no bytes, without being counted as a failure.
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
    // The lock is taken after the open, so another run may unlink or replace the file in between;
    // the check on device and inode below sees that. When creating, the open is tried again, now
    // on the file the name holds; at most 8 tries are made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            // A missing file is no error when not creating: the caller only learns that there is
            // nothing to lock.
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

bool QueueFiles::WriteAt(int fd, uint64_t at, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // pwrite writing nothing leaves errno unset, so EIO is set to give Failed a reason to
            // print.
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
    // Each program uses the first of 64 numbered files it can lock; the archive key keeps the
    // queues of different archives apart.
    const auto pathOf = [&](int i) { return folder + "/" + archiveKey + "-" + std::to_string(i) + ".queue"; };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::unique_ptr<DiskQueue> queue;
    int mine = 0;
    // mine ends one past the file this run locked, so the takeover loop starts after it; files
    // with lower numbers were locked by other programs when they were tried.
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
        // With no target, Load makes the file this queue's own: a fresh file is started, a damaged
        // one is rewritten or its position adopted.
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
        // Load copies the left file's waiting frames into this queue, syncing each batch, before
        // the file is unlinked, so a crash in between leaves the frames in one file or in both,
        // never in neither. Its notes and losses are reported even when it cannot be taken.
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
        // The directory is synced so that the unlinks of the files taken over last through a
        // crash.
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
    // Start empties the file and writes a header whose position is 0; the queue then numbers its
    // frames from 0, and taken_ and size_ both point just past the header.
    const auto header = QueueHeader(kQueueHeader, 0);
    if (!files_->Truncate(fd_, 0) || !files_->WriteAt(fd_, 0, header.data(), header.size()) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        return false;
    }
    taken_ = size_ = kQueueHeader;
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
    // A fresh file to be taken over has nothing to copy, so it counts as taken and will be
    // unlinked.
    if (scan.kind == QueueScan::Kind::Fresh) return into != nullptr || Start(why);
    std::optional<std::string> aside;
    // Damaged bytes are copied aside before anything else; if they cannot be kept, nothing is
    // changed.
    if (!scan.damaged.empty() && !(aside = KeepAside(file, scan, why))) return false;
    Say(scan, aside);
    if (into != nullptr) {
        std::vector<ArchiveFrame> frames;
        for (size_t i = 0; i < scan.waiting.size(); i += kBatch) {
            frames.clear();
            for (size_t j = i; j < std::min(i + kBatch, scan.waiting.size()); ++j)
                frames.push_back(QueueFrame(file, scan.waiting[j]));
            // Frames go over in batches of kBatch (4096), each synced into the target queue.
            if (!into->Append(frames, why)) return false;
        }
        return true;
    }
    if (scan.NeedsRewrite()) return Rewrite(file, scan, why);
    // A sound file is used as it is: reading resumes at the scanned position, and new frames are
    // written at the file's end.
    taken_ = scan.start;
    number_ = scan.number;
    size_ = file.size();
    count_ = scan.waiting.size();
    return true;
}

std::optional<std::string> DiskQueue::KeepAside(std::span<const uint8_t> file, const QueueScan& scan,
                                                std::string& why) {
    // O_EXCL keeps an earlier .damaged-n from being overwritten: names are tried from 1 up, and at
    // 10000 the error is returned.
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
        // errno is saved before close, which may change it, so the message names the failure of
        // the write or the sync.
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
    std::vector<uint8_t> out = QueueHeader(kQueueHeader, 0);
    std::vector<ArchiveFrame> frames;
    uint64_t at = 0;
    bool ok = true;
    // The first pass writes the header together with the first batch. When nothing waits, only the
    // header is written, since 0 + 4096 >= 0 ends the loop. Entries are numbered from i, so the
    // frames run from 0 onward and number_ restarts at 0.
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
    taken_ = kQueueHeader;
    number_ = 0;
    size_ = at;
    count_ = scan.waiting.size();
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The directory is synced so that the rename lasts. If that fails, the queue already uses the
    // new file but still reports failure.
    ok = dir >= 0 && files_->Sync(dir);
    if (dir >= 0) ::close(dir);
    if (!ok) why = Failed("cannot write afresh");
    return ok;
}

void DiskQueue::Say(const QueueScan& scan, const std::optional<std::string>& aside) {
    // lost counts frames in damaged parts and cutOff those in an unfinished write at the end.
    // Example: lost 3 and cutOff 2 read "5 frames lost (2 frames in a write at its end that never
    // finished)".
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
    // New entries are numbered after those still waiting: with number_ 10 and count_ 4, the first
    // new frame is 14.
    AppendEntries(out, frames, number_ + count_);
    if (!files_->WriteAt(fd_, size_, out.data(), out.size()) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        // What was half-written is cut off again, so the file stays whole.
        if (!files_->Truncate(fd_, size_)) {
        }
        return false;
    }
    // size_ and count_ move only after the sync has succeeded, so a failed append leaves them
    // matching the file.
    size_ += out.size();
    count_ += frames.size();
    return true;
}

// Reads up to max entries from the position taken so far without moving it; end is the offset just
// past the last whole entry, for Taken once the archive holds them. The entry's size is read from
// offset 12 of its head.
std::vector<ArchiveFrame> DiskQueue::Peek(size_t max, uint64_t& end) {
    std::vector<ArchiveFrame> frames;
    std::vector<uint8_t> entry(kEntryHead);
    ArchiveFrame frame;
    uint64_t at = taken_;
    while (frames.size() < max && size_ - at >= kEntryHead + kEntryTail && ReadAt(fd_, at, entry.data(), kEntryHead)) {
        uint32_t size = 0;
        std::memcpy(&size, entry.data() + 12, sizeof size);
        // An entry that claims more bytes than the file holds past it ends the read there, along
        // with every entry after it.
        if (size > size_ - at - kEntryHead - kEntryTail) break;
        entry.resize(kEntryHead + size + kEntryTail);
        if (!ReadAt(fd_, at, entry.data(), entry.size()) || !ReadEntry(entry, frame)) break;
        frames.push_back(std::move(frame));
        // The moved-from frame is reset before it is reused for the next entry.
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
        const auto header = QueueHeader(kQueueHeader, 0);
        if (!files_->Truncate(fd_, kQueueHeader) || !files_->WriteAt(fd_, 0, header.data(), header.size()) ||
            !files_->Sync(fd_)) {
            why = Failed("cannot write");
            return false;
        }
        taken_ = size_ = kQueueHeader;
        number_ = count_ = 0;
        return true;
    }
    // The position sits at offset 8: the offset reading resumes from and the number of the next
    // frame. Example: number_ 10 with 5 frames taken writes {end, 15}.
    const uint64_t position[2] = {end, number_ + frames};
    if (!files_->WriteAt(fd_, 8, position, sizeof position) || !files_->Sync(fd_)) {
        why = Failed("cannot write");
        return false;
    }
    taken_ = end;
    number_ += frames;
    // min keeps count_ from wrapping below zero when more frames are reported taken than are
    // counted.
    count_ -= std::min(count_, frames);
    return true;
}

}  // namespace kestrel::archive
