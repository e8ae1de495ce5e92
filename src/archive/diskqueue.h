// The frames a shared archive has not taken yet, in an append-only file: each
// batch is on disk before the database is tried, and the file says how far the
// database has taken it. A frame written twice (a crash between the database's
// commit and the file's note) is stored once all the same. A damaged file loses
// only the frames in its damaged bytes: the rest are found again, and the bytes
// that could not be read are kept in a file beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framerecords.h"
#include "queuefile.h"

namespace kestrel::archive {

// The queue's writes reach the disk through this seam, so a test can see that what
// the queue calls safe was synced before it says so. The default makes the calls.
class QueueFiles {
public:
    virtual ~QueueFiles() = default;
    // All of size bytes at a position; false with errno set.
    virtual bool WriteAt(int fd, uint64_t at, const void* data, size_t size);
    virtual bool Truncate(int fd, uint64_t size);
    // What was written into the file, or a folder's names, is on the disk.
    virtual bool Sync(int fd);
};

class DiskQueue {
public:
    // Opens (creating it) a queue for one archive in folder, the first of its
    // files no other running program holds; none, with the reason, when it cannot.
    // The frames that runs before left in other files are taken into it.
    static std::unique_ptr<DiskQueue> Open(const std::string& folder, const std::string& archiveKey, std::string& why,
                                           std::shared_ptr<QueueFiles> files = nullptr);
    ~DiskQueue();

    const std::string& Path() const { return path_; }
    // Appends frames and syncs them to the disk.
    bool Append(const std::vector<ArchiveFrame>& frames, std::string& why);
    // Up to max frames not taken yet, and the position after them.
    std::vector<ArchiveFrame> Peek(size_t max, uint64_t& end);
    // The database has taken every frame before end, `frames` of them since the last call.
    bool Taken(uint64_t end, uint64_t frames, std::string& why);
    // Frames not taken yet.
    uint64_t Count() const { return count_; }
    // What opening found that the user should hear of: damage, the frames it cost
    // and where the bytes that could not be read are kept.
    const std::vector<std::string>& Notes() const { return notes_; }
    // Frames lost to damage found at opening.
    uint64_t Lost() const { return lost_; }

private:
    DiskQueue(int fd, std::string path, std::shared_ptr<QueueFiles> files)
        : fd_(fd), path_(std::move(path)), files_(std::move(files)) {}
    // Reads the file. own: the queue this program appends to, written afresh when
    // damaged; else one left by another run, whose frames are taken into `into`.
    bool Load(std::string& why, DiskQueue* into);
    bool Start(std::string& why);
    std::optional<std::string> KeepAside(std::span<const uint8_t> file, const QueueScan& scan, std::string& why);
    bool Rewrite(std::span<const uint8_t> file, const QueueScan& scan, std::string& why);
    void Say(const QueueScan& scan, const std::optional<std::string>& aside);
    std::string Failed(const std::string& what) const;

    int fd_;
    std::string path_;
    std::shared_ptr<QueueFiles> files_;
    uint64_t taken_ = 0;   // position of the first frame not taken
    uint64_t number_ = 0;  // its number: entries are numbered on from it
    uint64_t size_ = 0;
    uint64_t count_ = 0;
    std::vector<std::string> notes_;
    uint64_t lost_ = 0;
};

}  // namespace kestrel::archive
