// Archiving as frames are decoded: the intake's archive sink hands each frame to a
// writer thread, which writes them in batched transactions. A shared (PostgreSQL)
// archive gets its frames through a queue on disk first, so a database that is
// down or unreachable loses nothing: the queue is written when it is back, in
// this run or the next.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "framerecords.h"

namespace kestrel::archive {

class DiskQueue;
class LogFolder;

class ArchiveWriter {
public:
    static constexpr size_t kBatchFrames = 4096;
    // Frames that wait for the writer at most: enough to ride out its waits for
    // the disk without holding up the decoder, a few tens of megabytes.
    static constexpr size_t kPendingFrames = 8 * kBatchFrames;
    // Frame bytes written between waits for the log's fold.
    static constexpr uint64_t kFoldBytes = uint64_t{48} << 20;
    // Frame bytes written between two folds asked for.
    static constexpr uint64_t kFoldStepBytes = uint64_t{4} << 20;

    // Opens the archive (a shared one may be unreachable: its frames then wait in
    // the queue). None, with the reason, when it cannot be used at all.
    // queueFolder: where a shared archive's queue lives; empty: the user's data folder.
    static std::unique_ptr<ArchiveWriter> Open(const std::string& where, std::string& why,
                                               const std::string& queueFolder = {});
    ~ArchiveWriter();

    // Takes frames; blocks while too many wait for the database.
    void Add(std::vector<ArchiveFrame>& frames);
    // Takes a batch and leaves in its place an empty one written before, its room
    // kept: a steady stream of frames then allocates nothing.
    void Add(FrameBatch& batch);
    // Writes everything given so far. A shared archive is tried for up to
    // waitSeconds to take the queue. False when frames are lost: not written to a
    // local archive, not even into a shared archive's queue, or lost to damage
    // found in the queue (frames that wait there are safe and go with the next run).
    bool Finish(double waitSeconds);
    // Waits until everything given so far has been written (or queued, for a
    // shared archive), without ending the writer.
    void Sync();
    // What happened that the user should hear of, since the last call.
    std::vector<std::string> TakeMessages();
    WriteCounts Counts();
    // Frames in the shared archive's queue.
    uint64_t Queued();
    const std::string& Where() const { return where_; }

private:
    ArchiveWriter() = default;
    void Run();
    void WriteBatch(std::vector<FrameBatch>& batches);
    bool Drain();
    void Say(std::string text);
    void Fold();
    void StopFolding();

    std::string where_;
    std::string url_;
    bool shared_ = false;
    std::unique_ptr<Archive> archive_;
    std::unique_ptr<DiskQueue> queue_;

    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::vector<FrameBatch> pending_;
    size_t pendingFrames_ = 0;
    std::vector<FrameBatch> emptied_;  // written, to be filled again
    bool stopping_ = false;
    uint64_t flushesDone_ = 0, flushesAsked_ = 0;
    std::vector<std::string> messages_;
    WriteCounts counts_;
    uint64_t failedFrames_ = 0;
    uint64_t lostFrames_ = 0;  // to damage found in the queue
    uint64_t queued_ = 0;
    bool unreachableSaid_ = false;
    int64_t retryAtMs_ = 0;
    int64_t backoffMs_ = 1000;
    std::thread thread_;

    // A local archive's log folded into its file on a thread of its own, after
    // each batch written.
    std::unique_ptr<LogFolder> folder_;
    std::mutex foldMutex_;
    std::condition_variable foldWake_;
    uint64_t foldsAsked_ = 0, foldsDone_ = 0;
    bool foldStopping_ = false;
    uint64_t bytesSinceFolded_ = 0;  // written since the log was last wholly folded
    uint64_t bytesSinceAsked_ = 0;   // since the last fold asked for
    std::thread folding_;
};

}  // namespace kestrel::archive
