// The writer thread and the shared archive's queue.
#include "writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "database.h"
#include "diskqueue.h"

namespace kestrel::archive {

namespace {

// The archive's threads yield to the decoder's (and the window's): the frames
// wait for them in a bounded hand-over, and the decoder's work is what a user waits for.
void YieldToDecoding() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A queue file's name from the archive's URL (without its password).
std::string QueueKey(const std::string& shownUrl) {
    const uint64_t hash = FrameHash(0, 0, std::span(reinterpret_cast<const uint8_t*>(shownUrl.data()), shownUrl.size()));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key = "archive-";
    for (int shift = 60; shift >= 0; shift -= 4) key.push_back(kDigits[(hash >> shift) & 0xF]);
    return key;
}

}  // namespace

std::unique_ptr<ArchiveWriter> ArchiveWriter::Open(const std::string& where, std::string& why,
                                                   const std::string& queueFolder) {
    std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter());
    writer->shared_ = IsPostgresUrl(where);
    writer->url_ = where;
    writer->where_ = writer->shared_ ? UrlForMessages(where) : where;
    if (!writer->shared_) {
        const auto folder = std::filesystem::path(where).parent_path();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        writer->archive_ = Archive::Open(where, why);
        if (!writer->archive_ || !writer->archive_->CheckBeforeWriting(why)) return nullptr;
        writer->folder_ = OpenLogFolder(where);
    } else {
        bool unreachable = false;
        writer->archive_ = Archive::Open(where, why, &unreachable);
        // A database that is down is waited for; one that refuses the archive (or the
        // login: a wrong password, no such database) is not.
        if (!writer->archive_ && !unreachable) return nullptr;
        const std::string down = why;
        const std::string folder = queueFolder.empty()
                                       ? std::filesystem::path(DefaultArchivePath()).parent_path().string() + "/queue"
                                       : queueFolder;
        writer->queue_ = DiskQueue::Open(folder, QueueKey(writer->where_), why);
        if (!writer->queue_) return nullptr;
        for (const std::string& note : writer->queue_->Notes()) writer->Say(note);
        writer->lostFrames_ = writer->queue_->Lost();
        if (!writer->archive_) {
            writer->Say("the archive " + down + "; frames wait in " + writer->queue_->Path() + " until it is back");
            writer->unreachableSaid_ = true;
            writer->retryAtMs_ = NowMs() + writer->backoffMs_;
        }
        writer->queued_ = writer->queue_->Count();
    }
    writer->thread_ = std::thread([w = writer.get()] { w->Run(); });
    if (writer->folder_) writer->folding_ = std::thread([w = writer.get()] { w->Fold(); });
    return writer;
}

ArchiveWriter::~ArchiveWriter() {
    if (thread_.joinable()) Finish(0);
    StopFolding();
}

void ArchiveWriter::Fold() {
    YieldToDecoding();
    for (;;) {
        uint64_t asked = 0;
        {
            std::unique_lock lock(foldMutex_);
            foldWake_.wait(lock, [this] { return foldsAsked_ > foldsDone_ || foldStopping_; });
            if (foldStopping_) return;
            asked = foldsAsked_;
        }
        folder_->Fold();
        {
            std::lock_guard lock(foldMutex_);
            foldsDone_ = asked;
        }
        foldWake_.notify_all();
    }
}

void ArchiveWriter::StopFolding() {
    if (folding_.joinable()) {
        {
            std::lock_guard lock(foldMutex_);
            foldStopping_ = true;
        }
        foldWake_.notify_one();
        folding_.join();
    }
    // Closed before the writer's own connection, which folds the rest as it closes.
    folder_.reset();
}

void ArchiveWriter::Add(std::vector<ArchiveFrame>& frames) {
    FrameBatch batch;
    for (const ArchiveFrame& frame : frames) {
        batch.Add(frame.bytes, frame.first, frame.length, frame.receivedMs, frame.source, frame.station,
                  frame.records.has_value());
        if (frame.records) batch.AddRecords(*frame.records);
    }
    frames.clear();
    Add(batch);
}

void ArchiveWriter::Add(FrameBatch& batch) {
    if (batch.Empty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return pendingFrames_ < kPendingFrames || stopping_; });
    pendingFrames_ += batch.Size();
    pending_.push_back(std::move(batch));
    batch = FrameBatch();
    if (!emptied_.empty()) {
        batch = std::move(emptied_.back());
        emptied_.pop_back();
    }
    if (pendingFrames_ >= kBatchFrames) wake_.notify_one();
}

void ArchiveWriter::Say(std::string text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(text));
}

std::vector<std::string> ArchiveWriter::TakeMessages() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
}

WriteCounts ArchiveWriter::Counts() {
    std::lock_guard lock(mutex_);
    return counts_;
}

uint64_t ArchiveWriter::Queued() {
    std::lock_guard lock(mutex_);
    return queued_;
}

void ArchiveWriter::Sync() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable() || stopping_) return;
    const uint64_t ticket = ++flushesAsked_;
    wake_.notify_one();
    room_.wait(lock, [&] { return flushesDone_ >= ticket || stopping_; });
}

void ArchiveWriter::Run() {
    YieldToDecoding();
    std::vector<FrameBatch> batches;  // its room goes back to pending_ at each turn
    for (;;) {
        bool stop = false;
        uint64_t asked = 0;
        {
            std::unique_lock lock(mutex_);
            // Live frames are written within a quarter of a second.
            wake_.wait_for(lock, std::chrono::milliseconds(250), [this] {
                return stopping_ || pendingFrames_ >= kBatchFrames || flushesAsked_ > flushesDone_;
            });
            batches.swap(pending_);
            pendingFrames_ = 0;
            stop = stopping_;
            asked = flushesAsked_;
        }
        room_.notify_all();
        if (!batches.empty()) WriteBatch(batches);
        {
            // Emptied with their room kept, for the next frames.
            std::lock_guard lock(mutex_);
            // All of them: as many are in flight again at the next turn, and a batch
            // made anew costs its memory's first touch.
            for (FrameBatch& batch : batches) {
                batch.Clear();
                emptied_.push_back(std::move(batch));
            }
        }
        batches.clear();
        if (shared_) Drain();
        if (asked > 0) {
            {
                std::lock_guard lock(mutex_);
                flushesDone_ = std::max(flushesDone_, asked);
            }
            room_.notify_all();
        }
        if (stop) {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
        }
    }
}

void ArchiveWriter::WriteBatch(std::vector<FrameBatch>& batches) {
    std::string why;
    size_t frames = 0;
    uint64_t bytes = 0;
    for (const FrameBatch& batch : batches) {
        frames += batch.Size();
        bytes += batch.ByteCount();
    }
    if (shared_) {
        // On disk first: then the database may come and go.
        std::vector<ArchiveFrame> queued;
        queued.reserve(frames);
        for (const FrameBatch& batch : batches)
            for (size_t i = 0; i < batch.Size(); ++i) queued.push_back(batch.Frame(i));
        if (!queue_->Append(queued, why)) {
            Say(why + "; " + std::to_string(frames) + " frames are not archived");
            std::lock_guard lock(mutex_);
            failedFrames_ += frames;
            return;
        }
        std::lock_guard lock(mutex_);
        queued_ = queue_->Count();
        return;
    }
    WriteCounts counts;
    bool lost = false;
    const bool ok = archive_->Write(batches, counts, why, lost);
    if (ok && folder_) {
        std::unique_lock lock(foldMutex_);
        bytesSinceAsked_ += bytes;
        bytesSinceFolded_ += bytes;
        // The log starts again from its beginning only when a write begins with all
        // of it folded: now and then the writer waits for the fold of what it wrote,
        // so the log stays within tens of megabytes.
        const bool wait = bytesSinceFolded_ >= kFoldBytes;
        // Otherwise folded in steps of megabytes: a live stream's small batches do
        // not make the disk sync a few times a second.
        if (wait || bytesSinceAsked_ >= kFoldStepBytes) {
            ++foldsAsked_;
            bytesSinceAsked_ = 0;
            foldWake_.notify_all();
        }
        if (wait) {
            const uint64_t ticket = foldsAsked_;
            foldWake_.wait(lock, [&] { return foldsDone_ >= ticket || foldStopping_; });
            bytesSinceFolded_ = 0;
        }
    }
    std::lock_guard lock(mutex_);
    if (ok) {
        counts_.frames += counts.frames;
        counts_.newFrames += counts.newFrames;
        counts_.records += counts.records;
        return;
    }
    // Said once for a run of failures of the same kind.
    if (messages_.empty() || messages_.back() != "cannot archive: " + why) messages_.push_back("cannot archive: " + why);
    failedFrames_ += frames;
}

bool ArchiveWriter::Drain() {
    std::string why;
    if (!archive_) {
        if (NowMs() < retryAtMs_) return false;
        bool unreachable = false;
        archive_ = Archive::Open(url_, why, &unreachable);
        if (!archive_) {
            retryAtMs_ = NowMs() + backoffMs_;
            backoffMs_ = std::min<int64_t>(backoffMs_ * 2, 10000);
            return false;
        }
        backoffMs_ = 1000;
        if (unreachableSaid_)
            Say("the archive " + where_ + " is back; writing the " + std::to_string(queue_->Count()) +
                " frames that waited");
        unreachableSaid_ = false;
    }
    while (queue_->Count() > 0) {
        uint64_t end = 0;
        std::vector<ArchiveFrame> frames = queue_->Peek(kBatchFrames, end);
        if (frames.empty()) break;
        WriteCounts counts;
        bool lost = false;
        if (!archive_->Write(frames, counts, why, lost)) {
            archive_.reset();
            if (!unreachableSaid_)
                Say("cannot archive: " + why + "; frames wait in " + queue_->Path() + " until it is back");
            unreachableSaid_ = true;
            retryAtMs_ = NowMs() + backoffMs_;
            return false;
        }
        std::string queueWhy;
        if (!queue_->Taken(end, frames.size(), queueWhy)) Say(queueWhy);
        std::lock_guard lock(mutex_);
        counts_.frames += counts.frames;
        counts_.newFrames += counts.newFrames;
        counts_.records += counts.records;
        queued_ = queue_->Count();
    }
    return true;
}

bool ArchiveWriter::Finish(double waitSeconds) {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        room_.notify_all();
        thread_.join();
    }
    StopFolding();
    if (shared_) {
        // The database may be back any moment: it is tried until the wait is over.
        const int64_t until = NowMs() + static_cast<int64_t>(waitSeconds * 1000);
        for (;;) {
            if (queue_->Count() == 0) break;
            retryAtMs_ = std::min(retryAtMs_, NowMs());
            if (Drain() && queue_->Count() == 0) break;
            if (NowMs() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::lock_guard lock(mutex_);
        queued_ = queue_->Count();
        if (queued_ > 0)
            messages_.push_back(std::to_string(queued_) + " frames wait in " + queue_->Path() +
                                " for the archive " + where_ + "; they are written on the next run");
        // Frames in the queue are safe: only frames that never reached it, or that
        // damage to it took, are lost.
        return failedFrames_ == 0 && lostFrames_ == 0;
    }
    std::lock_guard lock(mutex_);
    if (failedFrames_ > 0) messages_.push_back(std::to_string(failedFrames_) + " frames could not be archived");
    return failedFrames_ == 0;
}

}  // namespace kestrel::archive
