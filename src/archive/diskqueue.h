// The frames a shared archive has not taken yet, in an append-only file: each
// batch is on disk before the database is tried, and the file says how far the
// database has taken it. A frame written twice (a crash between the database's
// commit and the file's note) is stored once all the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framerecords.h"

namespace kestrel::archive {

class DiskQueue {
public:
    // Opens (creating it) a queue for one archive in folder, the first of its
    // files no other running program holds; none, with the reason, when it cannot.
    static std::unique_ptr<DiskQueue> Open(const std::string& folder, const std::string& archiveKey, std::string& why);
    ~DiskQueue();

    const std::string& Path() const { return path_; }
    // Appends frames and flushes them to the disk.
    bool Append(const std::vector<ArchiveFrame>& frames, std::string& why);
    // Up to max frames not taken yet, and the position after them.
    std::vector<ArchiveFrame> Peek(size_t max, uint64_t& end);
    // The database has taken every frame before end, `frames` of them since the last call.
    bool Taken(uint64_t end, uint64_t frames, std::string& why);
    // Frames not taken yet.
    uint64_t Count() const { return count_; }

private:
    DiskQueue(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    bool Load(std::string& why);

    int fd_;
    std::string path_;
    uint64_t taken_ = 0;  // position of the first frame not taken
    uint64_t size_ = 0;
    uint64_t count_ = 0;
};

}  // namespace kestrel::archive
