// The queue file: an 8-byte mark, the position of the first frame not taken (8
// bytes), then the frames, each as its size, its fields and a check sum. A frame
// cut off by a crash fails its size or sum and is dropped with everything after it.
#include "diskqueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrel::archive {

namespace {

constexpr char kMark[8] = {'K', 'A', 'R', 'C', 'Q', 'U', '1', '\n'};
constexpr uint64_t kHeader = 16;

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

std::vector<uint8_t> Encode(const ArchiveFrame& frame) {
    std::vector<uint8_t> body;
    Put(body, static_cast<int32_t>(frame.first));
    Put(body, frame.length);
    Put(body, static_cast<uint8_t>(frame.receivedMs.has_value()));
    Put(body, frame.receivedMs.value_or(0));
    PutText(body, frame.station);
    PutText(body, frame.source);
    Put(body, static_cast<uint32_t>(frame.bytes.size()));
    body.insert(body.end(), frame.bytes.begin(), frame.bytes.end());
    return body;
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

// Reads or writes all of size bytes at a position, going on after interruptions.
bool Transfer(bool write, int fd, uint64_t at, uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = write ? ::pwrite(fd, p, size, static_cast<off_t>(at)) : ::pread(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAt(int fd, uint64_t at, void* out, size_t size) {
    return Transfer(false, fd, at, static_cast<uint8_t*>(out), size);
}

bool WriteAt(int fd, uint64_t at, const void* data, size_t size) {
    return Transfer(true, fd, at, static_cast<uint8_t*>(const_cast<void*>(data)), size);
}

// One entry at `at`: its frame and the position after it; false at the end or a cut-off entry.
bool EntryAt(int fd, uint64_t at, uint64_t fileSize, ArchiveFrame& frame, uint64_t& next) {
    uint32_t size = 0;
    if (at + 4 > fileSize || !ReadAt(fd, at, &size, 4) || at + 4 + size + 4 > fileSize) return false;
    std::vector<uint8_t> body(size);
    uint32_t sum = 0;
    if (!ReadAt(fd, at + 4, body.data(), size) || !ReadAt(fd, at + 4 + size, &sum, 4)) return false;
    if (sum != Sum(body.data(), body.size()) || !Decode(body.data(), body.size(), frame)) return false;
    next = at + 4 + size + 4;
    return true;
}

}  // namespace

std::unique_ptr<DiskQueue> DiskQueue::Open(const std::string& folder, const std::string& archiveKey,
                                           std::string& why) {
    constexpr int kFiles = 64;
    const auto pathOf = [&](int i) { return folder + "/" + archiveKey + "-" + std::to_string(i) + ".queue"; };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::unique_ptr<DiskQueue> queue;
    int taken = 0;
    for (; taken < kFiles && !queue; ++taken) {
        const std::string path = pathOf(taken);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "cannot open the queue " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        // Each running program keeps its own queue file.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        queue.reset(new DiskQueue(fd, path));
        if (!queue->Load(why)) return nullptr;
    }
    if (!queue) {
        why = "every queue file in " + folder + " is taken by another program";
        return nullptr;
    }
    // What runs that ran side by side left in other files is taken over: copied
    // into this queue (on disk) before their file goes.
    for (int i = taken; i < kFiles; ++i) {
        const std::string path = pathOf(i);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<DiskQueue> left(new DiskQueue(fd, path));
        std::string leftWhy;
        if (!left->Load(leftWhy)) continue;
        uint64_t end = 0;
        const auto frames = left->Peek(SIZE_MAX, end);
        if (!frames.empty() && !queue->Append(frames, why)) return nullptr;
        ::unlink(path.c_str());
    }
    return queue;
}

DiskQueue::~DiskQueue() { ::close(fd_); }

bool DiskQueue::Load(std::string& why) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        why = path_ + ": " + std::strerror(errno);
        return false;
    }
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    char mark[8] = {};
    if (fileSize < kHeader || !ReadAt(fd_, 0, mark, 8) || std::memcmp(mark, kMark, 8) != 0 ||
        !ReadAt(fd_, 8, &taken_, 8) || taken_ < kHeader || taken_ > fileSize) {
        if (fileSize >= kHeader && std::memcmp(mark, kMark, 8) != 0) {
            why = path_ + " is no queue of this program";
            return false;
        }
        // New, or cut off while being made.
        taken_ = kHeader;
        if (::ftruncate(fd_, 0) != 0 || !WriteAt(fd_, 0, kMark, 8) || !WriteAt(fd_, 8, &taken_, 8) ||
            ::fdatasync(fd_) != 0) {
            why = path_ + ": " + std::strerror(errno);
            return false;
        }
        size_ = kHeader;
        return true;
    }
    // Count what waits, and drop a tail a crash cut off.
    uint64_t at = taken_;
    ArchiveFrame frame;
    uint64_t next = 0;
    while (EntryAt(fd_, at, fileSize, frame, next)) {
        at = next;
        ++count_;
    }
    size_ = at;
    if (at != fileSize && ::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
        why = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool DiskQueue::Append(const std::vector<ArchiveFrame>& frames, std::string& why) {
    std::vector<uint8_t> out;
    for (const ArchiveFrame& frame : frames) {
        const auto body = Encode(frame);
        Put(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        Put(out, Sum(body.data(), body.size()));
    }
    if (!WriteAt(fd_, size_, out.data(), out.size()) || ::fdatasync(fd_) != 0) {
        why = "cannot write the queue " + path_ + ": " + std::strerror(errno);
        // What was half-written is cut off again, so the file stays whole.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        }
        return false;
    }
    size_ += out.size();
    count_ += frames.size();
    return true;
}

std::vector<ArchiveFrame> DiskQueue::Peek(size_t max, uint64_t& end) {
    std::vector<ArchiveFrame> frames;
    uint64_t at = taken_;
    uint64_t next = 0;
    ArchiveFrame frame;
    while (frames.size() < max && EntryAt(fd_, at, size_, frame, next)) {
        frames.push_back(std::move(frame));
        frame = {};
        at = next;
    }
    end = at;
    return frames;
}

bool DiskQueue::Taken(uint64_t end, uint64_t frames, std::string& why) {
    uint64_t position = end;
    if (end >= size_) {
        // Everything taken: the file starts afresh.
        position = kHeader;
        if (!WriteAt(fd_, 8, &position, 8) || ::fdatasync(fd_) != 0 || ::ftruncate(fd_, kHeader) != 0) {
            why = "cannot write the queue " + path_ + ": " + std::strerror(errno);
            return false;
        }
        size_ = kHeader;
    } else if (!WriteAt(fd_, 8, &position, 8) || ::fdatasync(fd_) != 0) {
        why = "cannot write the queue " + path_ + ": " + std::strerror(errno);
        return false;
    }
    taken_ = position;
    count_ -= std::min(count_, frames);
    return true;
}

}  // namespace kestrel::archive
