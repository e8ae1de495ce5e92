// The appender: frames into chunks, each once, with their receptions, spans and summaries.
#include "appender.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrel::archive {

// What one transaction has added so far: the chunk being filled, the records to
// summarize, the widest spans.
struct Appender::Appending {
    explicit Appending(Appender& appender) : chunk(appender.building_) { chunk.Clear(); }
    // The appender's own, so its memory is used again by every transaction.
    ChunkBuilder& chunk;
    int64_t chunkId = 0;  // the id the chunk being filled gets
    SummaryBatch summaries;
    std::array<int64_t, kTableCount> spans{};
};

Appender::Appender(Store& store) : store_(store) {
    Connection& db = store.Db();
    lastChunk_ = db.Prepare("SELECT MAX(id) FROM chunks");
    catchUp_ = db.Prepare("SELECT id, hashes FROM chunks WHERE id > $1 ORDER BY id");
    insertChunk_ = db.Prepare(
        "INSERT INTO chunks(id, count, received_low, received_high, entries, hashes, bytes) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7)");
    insertSpan_ = db.Prepare("INSERT INTO spans(tbl, first, chunk, last) VALUES ($1, $2, $3, $4)");
    insertHeard_ = db.Prepare(
        "INSERT INTO heard(frame, station, source, received) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING");
    ensureSummary_ = db.Prepare(
        "INSERT INTO summary(tbl, level, bucket, n, mins, maxs) VALUES ($1, $2, $3, 0, $4, $4) ON CONFLICT DO NOTHING");
    selectSummary_ = db.Prepare("SELECT n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND bucket = $3");
    insertSummary_ = db.Prepare("INSERT INTO summary(tbl, level, bucket, n, mins, maxs) VALUES ($1, $2, $3, $4, $5, $6)");
    updateSummary_ =
        db.Prepare("UPDATE summary SET n = $4, mins = $5, maxs = $6 WHERE tbl = $1 AND level = $2 AND bucket = $3");
    ensureSpan_ = db.Prepare("INSERT INTO meta(key, value) VALUES ($1, 0) ON CONFLICT DO NOTHING");
    widenSpan_ = db.Prepare("UPDATE meta SET value = $2 WHERE key = $1 AND value < $2");
}

Appender::~Appender() = default;

bool Appender::Write(std::span<const ArchiveFrame> frames, WriteCounts& counts, std::string& why, bool& lost) {
    views_.clear();
    summarized_.clear();
    for (const ArchiveFrame& frame : frames) views_.push_back(ViewOf(frame));
    return WriteViews(counts, why, lost);
}

bool Appender::Write(std::span<const FrameBatch> batches, WriteCounts& counts, std::string& why, bool& lost) {
    views_.clear();
    summarized_.clear();
    for (const FrameBatch& batch : batches) {
        for (size_t i = 0; i < batch.Size(); ++i) views_.push_back(batch[i]);
        summarized_.push_back(&batch.Summaries());
    }
    return WriteViews(counts, why, lost);
}

bool Appender::WriteViews(WriteCounts& counts, std::string& why, bool& lost) {
    const std::span<const FrameView> frames = views_;
    lost = false;
    WriteCounts these;
    const bool written = store_.Guarded(
        [&] {
            these = {};
            store_.BeginWrite();
            CatchUp();
            Appending appending(*this);
            appending.chunkId = NextChunk();
            for (const SummaryBatch* batch : summarized_) appending.summaries.Merge(*batch);
            Append(frames, these, appending);
            End(appending);
            store_.Db().Commit();
            indexAhead_ = false;
            seenChunk_ = std::max(seenChunk_, appending.chunkId - 1);
            for (size_t table = 0; table < appending.spans.size(); ++table)
                spans_[table] = std::max(spans_[table], appending.spans[table]);
        },
        why, &lost, 5);
    if (!written) return false;
    counts.frames += these.frames;
    counts.newFrames += these.newFrames;
    counts.records += these.records;
    return true;
}

void Appender::AppendAll(const NextBatch& next, WriteCounts& counts) {
    CatchUp();
    Appending appending(*this);
    appending.chunkId = NextChunk();
    std::vector<ArchiveFrame> batch;
    while (next(batch)) {
        views_.clear();
        for (const ArchiveFrame& frame : batch) views_.push_back(ViewOf(frame));
        Append(views_, counts, appending);
    }
    End(appending);
}

void Appender::CatchUp() {
    // After a transaction that did not commit, every hash is read again.
    if (indexAhead_) {
        index_.Clear();
        seenChunk_ = 0;
    }
    // Until the transaction commits (WriteViews says so; a migration's caller
    // commits without telling), the index may hold frames it rolls back.
    indexAhead_ = true;
    // The hashes of the chunks written since this writer last looked, by itself or
    // by another program: writers take their turns, so the index is whole.
    Statement& rows = *catchUp_;
    rows.Reset();
    rows.Bind(1, seenChunk_);
    while (rows.Step()) {
        const int64_t chunk = rows.Int(0);
        const auto blob = rows.Blob(1);
        for (size_t place = 0; place * sizeof(uint64_t) + sizeof(uint64_t) <= blob.size(); ++place) {
            uint64_t hash;
            std::memcpy(&hash, blob.data() + place * sizeof(uint64_t), sizeof hash);
            index_.Insert(hash, FrameIdOf(chunk, place));
        }
        seenChunk_ = chunk;
    }
    rows.Reset();
}

int64_t Appender::NextChunk() {
    Statement& last = *lastChunk_;
    last.Reset();
    const int64_t id = last.Step() && !last.IsNull(0) ? last.Int(0) : 0;
    last.Reset();
    return std::max(id, seenChunk_) + 1;
}

void Appender::Append(std::span<const FrameView> frames, WriteCounts& counts, Appending& a) {
    FrameHashes(frames, hashes_);
    constexpr size_t kAhead = 8;
    for (size_t f = 0; f < frames.size() && f < kAhead; ++f) index_.Prefetch(hashes_[f]);
    for (size_t f = 0; f < frames.size(); ++f) {
        if (f + kAhead < frames.size()) index_.Prefetch(hashes_[f + kAhead]);
        const FrameView& frame = frames[f];
        const int64_t station = store_.NameId(kStationName, frame.station);
        const int64_t source = store_.NameId(kSourceName, frame.source);
        const int64_t received = frame.receivedMs.value_or(kUnknownTime);
        const uint64_t hash = hashes_[f];
        ++counts.frames;
        // Two different frames of one hash: the second takes the next free hash, and
        // finding a frame follows the same steps, so each is found again.
        for (uint64_t probe = hash;; ++probe) {
            const std::optional<int64_t> id = index_.Find(probe);
            if (!id) {
                std::span<const RecordStamp> stamps;
                size_t records = 0;
                if (frame.stamps) {
                    // The batch has summarized their values.
                    stamps = *frame.stamps;
                    records = stamps.size();
                } else {
                    if (frame.records) RecordsOf(*frame.records, given_);
                    const auto& read =
                        frame.records ? given_ : store_.RecordsOf(frame.bytes, frame.first, frame.length);
                    stamps_.clear();
                    for (const FrameRecord& record : read) {
                        a.summaries.Add(record);
                        stamps_.push_back({record.table, record.onBoardTime});
                    }
                    stamps = stamps_;
                    records = read.size();
                }
                const int64_t newId = FrameIdOf(a.chunkId, a.chunk.Count());
                a.chunk.Add(frame, probe, station, source, stamps);
                index_.Insert(probe, newId);
                ++counts.newFrames;
                counts.records += records;
                if (a.chunk.Full()) WriteChunk(a);
                break;
            }
            // The frame held under this hash, from the chunk being filled or one written.
            const ChunkEntry* entry = nullptr;
            std::span<const uint8_t> bytes;
            const auto place = static_cast<size_t>(PlaceOf(*id));
            if (ChunkOf(*id) == a.chunkId) {
                entry = &a.chunk.Entry(place);
                bytes = a.chunk.FrameBytes(place);
            } else {
                const HeldChunk& chunk = store_.LoadChunk(ChunkOf(*id));
                if (place >= chunk.entries.size()) throw DbError("a frame's entry is missing");
                entry = &chunk.entries[place];
                bytes = chunk.FrameBytes(place);
            }
            if (entry->first != frame.first || entry->length != frame.length ||
                !std::equal(bytes.begin(), bytes.end(), frame.bytes.begin(), frame.bytes.end()))
                continue;
            // Heard again: a reception of its own unless it is the first one again.
            if (entry->station != station || entry->received != received) AddHeard(*id, station, source, received);
            if (frame.stamps)
                for (const RecordStamp& stamp : *frame.stamps) a.summaries.Uncount(stamp);
            break;
        }
    }
}

void Appender::AddHeard(int64_t frame, int64_t station, int64_t source, int64_t received) {
    insertHeard_->Reset();
    insertHeard_->Bind(1, frame);
    insertHeard_->Bind(2, station);
    insertHeard_->Bind(3, source);
    insertHeard_->Bind(4, received);
    insertHeard_->Step();
}

void Appender::WriteChunk(Appending& a) {
    if (a.chunk.Count() == 0) return;
    std::optional<int64_t> low, high;
    for (size_t i = 0; i < a.chunk.Count(); ++i) {
        const int64_t received = a.chunk.Entry(i).received;
        if (received == kUnknownTime) continue;
        low = std::min(low.value_or(received), received);
        high = std::max(high.value_or(received), received);
    }
    Statement& insert = *insertChunk_;
    insert.Reset();
    insert.Bind(1, a.chunkId);
    insert.Bind(2, static_cast<int64_t>(a.chunk.Count()));
    if (low) insert.Bind(3, *low);
    else insert.BindNull(3);
    if (high) insert.Bind(4, *high);
    else insert.BindNull(4);
    insert.Bind(5, a.chunk.Entries());
    insert.Bind(6, a.chunk.Hashes());
    insert.BindIntoRow(7, a.chunk.Bytes(), "chunks", "bytes");
    insert.Step();
    for (int table = 0; table < kTableCount; ++table) {
        const auto& span = a.chunk.Spans()[static_cast<size_t>(table)];
        if (!span) continue;
        auto& widest = a.spans[static_cast<size_t>(table)];
        widest = std::max(widest, int64_t{span->second} - span->first);
        insertSpan_->Reset();
        insertSpan_->Bind(1, int64_t{table});
        insertSpan_->Bind(2, int64_t{span->first});
        insertSpan_->Bind(3, a.chunkId);
        insertSpan_->Bind(4, int64_t{span->second});
        insertSpan_->Step();
    }
    a.chunk.Clear();
    ++a.chunkId;
}

void Appender::End(Appending& a) {
    WriteChunk(a);
    AddSummaries(a.summaries);
    for (int table = 0; table < kTableCount; ++table) {
        // Only a wider span than any known is written: the row is seldom touched.
        if (a.spans[static_cast<size_t>(table)] <= spans_[static_cast<size_t>(table)]) continue;
        const std::string key = "span:" + std::to_string(table);
        ensureSpan_->Reset();
        ensureSpan_->Bind(1, key);
        ensureSpan_->Step();
        widenSpan_->Reset();
        widenSpan_->Bind(1, key);
        widenSpan_->Bind(2, a.spans[static_cast<size_t>(table)]);
        widenSpan_->Step();
    }
}

void Appender::AddSummaries(const SummaryBatch& batch) {
    // Resets a statement and binds a summary's key as $1 to $3.
    const auto keyed = [](Statement& statement, const SummaryKey& key) -> Statement& {
        statement.Reset();
        statement.Bind(1, int64_t{key.table});
        statement.Bind(2, int64_t{key.level});
        statement.Bind(3, key.bucket);
        return statement;
    };
    // The insert of a new row or the update of one, with its count, mins and maxs.
    const auto write = [&keyed](Statement& statement, const SummaryKey& key, const Summary& summary) {
        const auto mins = PackValues(summary.mins, false);
        const auto maxs = PackValues(summary.maxs, true);
        keyed(statement, key).Bind(4, summary.count);
        statement.Bind(5, std::span<const uint8_t>(mins));
        statement.Bind(6, std::span<const uint8_t>(maxs));
        statement.Step();
    };
    // A SQLite transaction holds the archive's one write lock: no other writer adds
    // a summary between the look for it and the insert, so a new one is written
    // whole at once. PostgreSQL's writers run side by side: the row is made first.
    const bool alone = store_.Db().Kind() == Dialect::Sqlite;
    for (const auto& [key, summary] : batch.AllLevels()) {
        if (!alone) {
            const auto mins = PackValues(summary.mins, false);
            keyed(*ensureSummary_, key).Bind(4, std::span<const uint8_t>(mins));
            ensureSummary_->Step();
        }
        if (!keyed(*selectSummary_, key).Step()) {
            selectSummary_->Reset();
            if (!alone) throw DbError("a summary just written cannot be read back");
            write(*insertSummary_, key, summary);
            continue;
        }
        Summary merged;
        merged.count = selectSummary_->Int(0);
        merged.mins = UnpackValues(selectSummary_->Blob(1));
        merged.maxs = UnpackValues(selectSummary_->Blob(2));
        selectSummary_->Reset();
        merged.Merge(summary);
        write(*updateSummary_, key, merged);
    }
}

}  // namespace kestrel::archive
