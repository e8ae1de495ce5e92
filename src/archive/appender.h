// The archive's appender: fills the store with frames, each once, in chunks, with
// their later receptions, the spans of their records and the summaries. The writer
// thread hands it its batches; a migration hands it the frames of an older schema.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chunks.h"
#include "framerecords.h"
#include "store.h"

namespace kestrel::archive {

struct WriteCounts {
    uint64_t frames = 0;     // frames written (new or seen before)
    uint64_t newFrames = 0;  // frames the archive did not hold yet
    uint64_t records = 0;    // records of the new frames
};

class Appender {
public:
    // Prepares its statements: the store's tables must be there.
    explicit Appender(Store& store);
    ~Appender();

    // Writes frames in one transaction: all of them or, on failure, none.
    // lost tells whether the database went away (the frames may be written later).
    bool Write(std::span<const ArchiveFrame> frames, WriteCounts& counts, std::string& why, bool& lost);
    // The frames of batches, in their order, in one transaction.
    bool Write(std::span<const FrameBatch> batches, WriteCounts& counts, std::string& why, bool& lost);

    // Within a write transaction the caller holds: the batches `next` fills, until
    // it gives none, each frame once (a migration's frames, which the archive does
    // not hold yet).
    using NextBatch = std::function<bool(std::vector<ArchiveFrame>& batch)>;
    void AppendAll(const NextBatch& next, WriteCounts& counts);

private:
    struct Appending;
    bool WriteViews(WriteCounts& counts, std::string& why, bool& lost);
    void Append(std::span<const FrameView> frames, WriteCounts& counts, Appending& appending);
    // Writes what the batches left: the last chunk, the summaries, wider spans.
    void End(Appending& appending);
    void WriteChunk(Appending& appending);
    void AddSummaries(const SummaryBatch& batch);
    void AddHeard(int64_t frame, int64_t station, int64_t source, int64_t received);
    // The index of frame hashes: brought up to the chunks written since it last looked.
    void CatchUp();
    int64_t NextChunk();

    Store& store_;
    std::unique_ptr<Statement> lastChunk_, catchUp_, insertChunk_, insertSpan_, insertHeard_, ensureSummary_,
        selectSummary_, insertSummary_, updateSummary_, ensureSpan_, widenSpan_;
    std::array<int64_t, kTableCount> spans_{};  // the widest row spans known, per type
    std::vector<FrameRecord> given_;  // a frame's records made by the decoder
    std::vector<RecordStamp> stamps_;  // their types and times
    // Every frame's hash, those of the transaction under way included: a failed
    // transaction leaves it holding frames the archive has not, so it is read again.
    FrameIndex index_;
    bool indexAhead_ = false;
    int64_t seenChunk_ = 0;  // the last chunk whose hashes index_ holds
    ChunkBuilder building_;
    std::vector<FrameView> views_;  // the frames of a write
    std::vector<uint64_t> hashes_;  // their hashes
    std::vector<const SummaryBatch*> summarized_;  // the batches of a write, their records summarized
};

}  // namespace kestrel::archive
