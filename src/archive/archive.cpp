// The archive's schema, its writes and its queries, the same for SQLite and PostgreSQL.
#include "archive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>
#include <queue>

#include "database.h"
#include "packets.h"

namespace kestrel::archive {

namespace {

// Names of stations and sources share one table.
// A reception whose time is not known (a hex dump, a KISS log without type-9
// frames) has received = -1: a key column, so each station's unknown-time
// reception of a frame is kept once.
constexpr int64_t kUnknownTime = -1;
constexpr int kStationName = 1;
constexpr int kSourceName = 2;

// Frames are never deleted and the records point at them, so the record rows hold
// only what finds them: one row per packet type and frame with the first and last
// on-board time of its records. The values are read from the frame's bytes again,
// and every byte is kept once. meta's "span:<type>" holds the widest first-to-last
// span of a row, so a query knows how far before its start to look.
constexpr const char* kSqliteSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE names(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
CREATE TABLE frames(id INTEGER PRIMARY KEY, hash INTEGER NOT NULL UNIQUE, first INTEGER NOT NULL,
                    length INTEGER NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE receptions(frame INTEGER NOT NULL, station INTEGER NOT NULL, source INTEGER NOT NULL,
                        received INTEGER NOT NULL, PRIMARY KEY(frame, station, received)) WITHOUT ROWID;
CREATE TABLE records(tbl INTEGER NOT NULL, first INTEGER NOT NULL, frame INTEGER NOT NULL, last INTEGER NOT NULL,
                     PRIMARY KEY(tbl, first, frame)) WITHOUT ROWID;
)";
constexpr const char* kSqliteSummary = R"(
CREATE TABLE summary(tbl INTEGER NOT NULL, level INTEGER NOT NULL, bucket INTEGER NOT NULL, n INTEGER NOT NULL,
                     mins BLOB NOT NULL, maxs BLOB NOT NULL, PRIMARY KEY(tbl, level, bucket)) WITHOUT ROWID;
)";
constexpr const char* kPostgresSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value BIGINT NOT NULL);
CREATE TABLE names(id BIGSERIAL PRIMARY KEY, kind BIGINT NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
CREATE TABLE frames(id BIGSERIAL PRIMARY KEY, hash BIGINT NOT NULL UNIQUE, first BIGINT NOT NULL,
                    length BIGINT NOT NULL, bytes BYTEA NOT NULL);
CREATE TABLE receptions(frame BIGINT NOT NULL, station BIGINT NOT NULL, source BIGINT NOT NULL,
                        received BIGINT NOT NULL, PRIMARY KEY(frame, station, received));
CREATE TABLE records(tbl BIGINT NOT NULL, first BIGINT NOT NULL, frame BIGINT NOT NULL, last BIGINT NOT NULL,
                     PRIMARY KEY(tbl, first, frame));
)";
constexpr const char* kPostgresSummary = R"(
CREATE TABLE summary(tbl BIGINT NOT NULL, level BIGINT NOT NULL, bucket BIGINT NOT NULL, n BIGINT NOT NULL,
                     mins BYTEA NOT NULL, maxs BYTEA NOT NULL, PRIMARY KEY(tbl, level, bucket));
)";

// Writers of PostgreSQL that meet on the same rows may deadlock or clash; the
// transaction is simply run again.
bool WorthRetrying(const DbError& error) {
    const std::string what = error.what();
    return what.find("deadlock") != std::string::npos || what.find("could not serialize") != std::string::npos;
}

std::string ArrayText(const std::vector<std::optional<int64_t>>& values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text.push_back(',');
        text += values[i] ? std::to_string(*values[i]) : "NULL";
    }
    text.push_back('}');
    return text;
}

}  // namespace

std::string DefaultArchivePath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (dataHome != nullptr && dataHome[0] == '/') base = dataHome;
    else base = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.local/share";
    return base + "/kestrel/archive.sqlite";
}

bool IsPostgresUrl(const std::string& where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

struct Archive::Statements {
    std::unique_ptr<Statement> insertName, selectName, insertFrame, selectFrame, insertRecord, insertReception,
        ensureSummary, selectSummary, updateSummary, scan, loadFrame, summaryRange, insertFrames, selectFrames;
    std::map<std::pair<int, std::string>, int64_t> names;
    // Rows PostgreSQL takes in one statement per transaction.
    std::vector<std::optional<int64_t>> recTable, recFirst, recFrame, recLast, rxFrame, rxStation, rxSource, rxTime;
    std::array<int64_t, kTableCount> spans{};  // the widest row spans known, per type
    std::unique_ptr<Statement> ensureSpan, readSpan, widenSpan;
};

Archive::Archive(std::unique_ptr<Connection> connection, std::string where)
    : db_(std::move(connection)), where_(std::move(where)), st_(std::make_unique<Statements>()) {}

Archive::~Archive() = default;

bool Archive::Shared() const { return db_->Kind() == Dialect::Postgres; }

std::unique_ptr<Archive> Archive::Open(const std::string& where, std::string& why, bool* unreachable) {
    const bool shared = IsPostgresUrl(where);
    const std::string shown = shared ? UrlForMessages(where) : where;
    try {
        auto connection = shared ? OpenPostgres(where) : OpenSqlite(where);
        std::unique_ptr<Archive> archive(new Archive(std::move(connection), shown));
        archive->OpenSchema();
        archive->PrepareStatements();
        return archive;
    } catch (const DbError& error) {
        why = shown + ": " + error.what();
        if (unreachable != nullptr) *unreachable = error.ConnectionLost();
        return nullptr;
    }
}

void Archive::OpenSchema() {
    // Most opens find the schema as it should be: a read, which waits for no writer.
    db_->Exec("BEGIN");
    try {
        bool current = false;
        if (db_->TableExists("meta")) {
            auto version = db_->Prepare("SELECT value FROM meta WHERE key = 'schema'");
            current = version->Step() && version->Int(0) == kSchemaVersion;
        }
        db_->Commit();
        if (current) return;
    } catch (const DbError&) {
        db_->Rollback();
        throw;
    }
    db_->Begin();
    try {
        // Two programs opening a new PostgreSQL archive at once create it once.
        if (db_->Kind() == Dialect::Postgres) db_->Exec("SELECT pg_advisory_xact_lock(7346529183)");
        if (!db_->TableExists("meta")) {
            CreateSchema();
        } else {
            auto version = db_->Prepare("SELECT value FROM meta WHERE key = 'schema'");
            if (!version->Step()) throw DbError("no schema version: this is no Kestrel archive");
            const int64_t found = version->Int(0);
            version.reset();
            if (found > kSchemaVersion)
                throw DbError("the archive has schema version " + std::to_string(found) +
                              ", written by a newer Kestrel; this program knows versions up to " +
                              std::to_string(kSchemaVersion) + " and leaves it untouched");
            if (found < kSchemaVersion) Migrate(found);
        }
        db_->Commit();
    } catch (const DbError&) {
        db_->Rollback();
        throw;
    }
}

void Archive::CreateSchema() {
    const bool sqlite = db_->Kind() == Dialect::Sqlite;
    db_->Exec(sqlite ? kSqliteSchema : kPostgresSchema);
    db_->Exec(sqlite ? kSqliteSummary : kPostgresSummary);
    db_->Exec("INSERT INTO meta(key, value) VALUES ('schema', " + std::to_string(kSchemaVersion) + ")");
}

void Archive::Migrate(int64_t from) {
    // Version 1 had no summaries: they are made from the frames held.
    if (from < 1) throw DbError("unknown schema version " + std::to_string(from));
    if (from == 1) {
        db_->Exec(db_->Kind() == Dialect::Sqlite ? kSqliteSummary : kPostgresSummary);
        PrepareStatements();
        RebuildSummaries();
    }
    db_->Exec("UPDATE meta SET value = " + std::to_string(kSchemaVersion) + " WHERE key = 'schema'");
}

void Archive::RebuildSummaries() {
    auto frames = db_->Prepare("SELECT id, first, length, bytes FROM frames WHERE id > $1 ORDER BY id LIMIT 2000");
    int64_t last = 0;
    for (;;) {
        SummaryBatch batch;
        frames->Reset();
        frames->Bind(1, last);
        bool any = false;
        while (frames->Step()) {
            any = true;
            last = frames->Int(0);
            for (const FrameRecord& record : reader_.Read(frames->Blob(3), static_cast<int>(frames->Int(1)),
                                                          static_cast<int32_t>(frames->Int(2))))
                batch.Add(record);
        }
        if (!any) break;
        AddSummaries(batch);
    }
}

void Archive::PrepareStatements() {
    Statements& s = *st_;
    const bool pg = db_->Kind() == Dialect::Postgres;
    s.insertName = db_->Prepare("INSERT INTO names(kind, name) VALUES ($1, $2) ON CONFLICT DO NOTHING");
    s.selectName = db_->Prepare("SELECT id FROM names WHERE kind = $1 AND name = $2");
    s.insertFrame = db_->Prepare(
        "INSERT INTO frames(hash, first, length, bytes) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING RETURNING id");
    s.selectFrame = db_->Prepare("SELECT id, first, length, bytes FROM frames WHERE hash = $1");
    if (pg) {
        s.insertFrames = db_->Prepare(
            "INSERT INTO frames(hash, first, length, bytes) "
            "SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::bytea[]) ON CONFLICT DO NOTHING "
            "RETURNING hash, id");
        s.selectFrames = db_->Prepare(
            "SELECT hash, id, first, length, bytes FROM frames WHERE hash = ANY($1::bigint[])");
    }
    if (pg) {
        s.insertRecord = db_->Prepare(
            "INSERT INTO records(tbl, first, frame, last) "
            "SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::bigint[]) ON CONFLICT DO NOTHING");
        s.insertReception = db_->Prepare(
            "INSERT INTO receptions(frame, station, source, received) "
            "SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::bigint[]) ON CONFLICT DO NOTHING");
    } else {
        s.insertRecord = db_->Prepare(
            "INSERT INTO records(tbl, first, frame, last) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING");
        s.insertReception = db_->Prepare(
            "INSERT INTO receptions(frame, station, source, received) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING");
    }
    s.ensureSummary = db_->Prepare(
        "INSERT INTO summary(tbl, level, bucket, n, mins, maxs) VALUES ($1, $2, $3, 0, $4, $4) ON CONFLICT DO NOTHING");
    s.selectSummary = db_->Prepare(std::string("SELECT n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND "
                                               "bucket = $3") +
                                   (pg ? " FOR UPDATE" : ""));
    s.updateSummary =
        db_->Prepare("UPDATE summary SET n = $4, mins = $5, maxs = $6 WHERE tbl = $1 AND level = $2 AND bucket = $3");
    s.scan = db_->Prepare(
        "SELECT first, frame, last FROM records WHERE tbl = $1 AND first >= $2 AND first <= $3 AND "
        "(first > $2 OR frame > $4) ORDER BY first, frame LIMIT $5");
    s.ensureSpan = db_->Prepare("INSERT INTO meta(key, value) VALUES ($1, 0) ON CONFLICT DO NOTHING");
    s.readSpan = db_->Prepare("SELECT value FROM meta WHERE key = $1");
    s.widenSpan = db_->Prepare("UPDATE meta SET value = $2 WHERE key = $1 AND value < $2");
    s.loadFrame = db_->Prepare("SELECT first, length, bytes FROM frames WHERE id = $1");
    s.summaryRange = db_->Prepare(
        "SELECT bucket, n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND bucket >= $3 AND bucket <= $4 "
        "ORDER BY bucket");
}

int64_t Archive::NameId(int kind, const std::string& name) {
    const auto key = std::make_pair(kind, name);
    if (const auto it = st_->names.find(key); it != st_->names.end()) return it->second;
    st_->insertName->Reset();
    st_->insertName->Bind(1, int64_t{kind});
    st_->insertName->Bind(2, name);
    st_->insertName->Step();
    st_->selectName->Reset();
    st_->selectName->Bind(1, int64_t{kind});
    st_->selectName->Bind(2, name);
    if (!st_->selectName->Step()) throw DbError("a name just written cannot be read back");
    const int64_t id = st_->selectName->Int(0);
    st_->names.emplace(key, id);
    return id;
}

int64_t Archive::FrameId(const ArchiveFrame& frame, uint64_t hash, bool& isNew) {
    // Two different frames of one hash: the second takes the next free hash, and
    // finding a frame follows the same steps, so each is found again.
    for (uint64_t probe = hash;; ++probe) {
        Statement& insert = *st_->insertFrame;
        insert.Reset();
        insert.Bind(1, static_cast<int64_t>(probe));
        insert.Bind(2, int64_t{frame.first});
        insert.Bind(3, int64_t{frame.length});
        insert.Bind(4, std::span<const uint8_t>(frame.bytes));
        if (insert.Step()) {
            isNew = true;
            const int64_t id = insert.Int(0);
            while (insert.Step()) {
            }
            return id;
        }
        Statement& select = *st_->selectFrame;
        select.Reset();
        select.Bind(1, static_cast<int64_t>(probe));
        if (!select.Step()) throw DbError("a frame held cannot be read back");
        const auto bytes = select.Blob(3);
        if (select.Int(1) == frame.first && select.Int(2) == frame.length &&
            std::equal(bytes.begin(), bytes.end(), frame.bytes.begin(), frame.bytes.end())) {
            isNew = false;
            return select.Int(0);
        }
    }
}

void Archive::FrameIds(std::span<const ArchiveFrame> frames, const std::vector<uint64_t>& hashes,
                       const std::vector<size_t>& order, std::vector<std::optional<std::pair<int64_t, bool>>>& known) {
    Statements& s = *st_;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::optional<int64_t>> hashColumn, firstColumn, lengthColumn;
    std::string bytesColumn = "{";
    for (const size_t i : order) {
        hashColumn.push_back(static_cast<int64_t>(hashes[i]));
        firstColumn.push_back(frames[i].first);
        lengthColumn.push_back(frames[i].length);
        // An array element "\\x0a1b": bytea's hex form, its backslash escaped for the array.
        bytesColumn += bytesColumn.size() > 1 ? ",\"\\\\x" : "\"\\\\x";
        for (const uint8_t byte : frames[i].bytes) {
            bytesColumn.push_back(kDigits[byte >> 4]);
            bytesColumn.push_back(kDigits[byte & 15]);
        }
        bytesColumn.push_back('"');
    }
    bytesColumn.push_back('}');
    const std::string hashText = ArrayText(hashColumn);
    std::map<int64_t, int64_t> inserted;
    s.insertFrames->Reset();
    s.insertFrames->Bind(1, hashText);
    s.insertFrames->Bind(2, ArrayText(firstColumn));
    s.insertFrames->Bind(3, ArrayText(lengthColumn));
    s.insertFrames->Bind(4, bytesColumn);
    while (s.insertFrames->Step()) inserted.emplace(s.insertFrames->Int(0), s.insertFrames->Int(1));
    // The rest were there before (or twice in the batch): found again by hash and bytes.
    std::map<int64_t, std::tuple<int64_t, int64_t, int64_t, std::vector<uint8_t>>> held;
    s.selectFrames->Reset();
    s.selectFrames->Bind(1, hashText);
    while (s.selectFrames->Step()) {
        const auto bytes = s.selectFrames->Blob(4);
        held.emplace(s.selectFrames->Int(0),
                     std::make_tuple(s.selectFrames->Int(1), s.selectFrames->Int(2), s.selectFrames->Int(3),
                                     std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    for (const size_t i : order) {
        const auto hash = static_cast<int64_t>(hashes[i]);
        const auto found = held.find(hash);
        if (found == held.end()) continue;
        const auto& [id, first, length, bytes] = found->second;
        if (first != frames[i].first || length != frames[i].length || bytes != frames[i].bytes) continue;
        const auto fresh = inserted.find(hash);
        // The first of the batch's copies of a new frame is the new one.
        known[i].emplace(id, fresh != inserted.end() && fresh->second == id);
        if (fresh != inserted.end()) inserted.erase(fresh);
    }
}

bool Archive::Write(std::span<const ArchiveFrame> frames, WriteCounts& counts, std::string& why, bool& lost) {
    lost = false;
    for (int attempt = 0;; ++attempt) {
        WriteCounts these;
        try {
            WriteOnce(frames, these);
            counts.frames += these.frames;
            counts.newFrames += these.newFrames;
            counts.records += these.records;
            return true;
        } catch (const DbError& error) {
            db_->Rollback();
            // Names written by the transaction that failed are gone with it.
            st_->names.clear();
            if (attempt < 5 && WorthRetrying(error)) continue;
            why = where_ + ": " + error.what();
            lost = error.ConnectionLost();
            return false;
        }
    }
}

void Archive::WriteOnce(std::span<const ArchiveFrame> frames, WriteCounts& counts) {
    Statements& s = *st_;
    const bool pg = db_->Kind() == Dialect::Postgres;
    std::vector<uint64_t> hashes(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        hashes[i] = FrameHash(frames[i].first, frames[i].length, frames[i].bytes);
    // Concurrent writers take the frames' row locks in one order.
    std::vector<size_t> order(frames.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (pg) std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return hashes[a] < hashes[b]; });

    for (auto* column :
         {&s.recTable, &s.recFirst, &s.recFrame, &s.recLast, &s.rxFrame, &s.rxStation, &s.rxSource, &s.rxTime})
        column->clear();
    std::array<int64_t, kTableCount> spans{};
    SummaryBatch summaries;
    db_->Begin();
    // PostgreSQL takes the batch's frames in two statements instead of one or two per frame.
    std::vector<std::optional<std::pair<int64_t, bool>>> known(frames.size());
    if (pg) FrameIds(frames, hashes, order, known);
    for (const size_t i : order) {
        const ArchiveFrame& frame = frames[i];
        const int64_t station = NameId(kStationName, frame.station);
        const int64_t source = NameId(kSourceName, frame.source);
        bool isNew = false;
        int64_t id = 0;
        if (known[i]) std::tie(id, isNew) = *known[i];
        else id = FrameId(frame, hashes[i], isNew);
        ++counts.frames;
        if (isNew) {
            ++counts.newFrames;
            std::array<std::optional<std::pair<int32_t, int32_t>>, kTableCount> times;
            for (const FrameRecord& record : reader_.Read(frame.bytes, frame.first, frame.length)) {
                ++counts.records;
                summaries.Add(record);
                auto& span = times[static_cast<size_t>(record.table)];
                if (!span) span.emplace(record.onBoardTime, record.onBoardTime);
                span->first = std::min(span->first, record.onBoardTime);
                span->second = std::max(span->second, record.onBoardTime);
            }
            for (int table = 0; table < kTableCount; ++table) {
                const auto& span = times[static_cast<size_t>(table)];
                if (!span) continue;
                spans[static_cast<size_t>(table)] =
                    std::max(spans[static_cast<size_t>(table)], int64_t{span->second} - span->first);
                if (pg) {
                    s.recTable.push_back(table);
                    s.recFirst.push_back(span->first);
                    s.recFrame.push_back(id);
                    s.recLast.push_back(span->second);
                } else {
                    s.insertRecord->Reset();
                    s.insertRecord->Bind(1, int64_t{table});
                    s.insertRecord->Bind(2, int64_t{span->first});
                    s.insertRecord->Bind(3, id);
                    s.insertRecord->Bind(4, int64_t{span->second});
                    s.insertRecord->Step();
                }
            }
        }
        if (pg) {
            s.rxFrame.push_back(id);
            s.rxStation.push_back(station);
            s.rxSource.push_back(source);
            s.rxTime.push_back(frame.receivedMs.value_or(kUnknownTime));
        } else {
            s.insertReception->Reset();
            s.insertReception->Bind(1, id);
            s.insertReception->Bind(2, station);
            s.insertReception->Bind(3, source);
            s.insertReception->Bind(4, frame.receivedMs.value_or(kUnknownTime));
            s.insertReception->Step();
        }
    }
    if (pg) {
        if (!s.recTable.empty()) {
            s.insertRecord->Reset();
            s.insertRecord->Bind(1, ArrayText(s.recTable));
            s.insertRecord->Bind(2, ArrayText(s.recFirst));
            s.insertRecord->Bind(3, ArrayText(s.recFrame));
            s.insertRecord->Bind(4, ArrayText(s.recLast));
            s.insertRecord->Step();
        }
        if (!s.rxFrame.empty()) {
            s.insertReception->Reset();
            s.insertReception->Bind(1, ArrayText(s.rxFrame));
            s.insertReception->Bind(2, ArrayText(s.rxStation));
            s.insertReception->Bind(3, ArrayText(s.rxSource));
            s.insertReception->Bind(4, ArrayText(s.rxTime));
            s.insertReception->Step();
        }
    }
    AddSummaries(summaries);
    for (int table = 0; table < kTableCount; ++table) {
        // Only a wider span than any known is written: the row is seldom touched.
        if (spans[static_cast<size_t>(table)] <= s.spans[static_cast<size_t>(table)]) continue;
        const std::string key = "span:" + std::to_string(table);
        s.ensureSpan->Reset();
        s.ensureSpan->Bind(1, key);
        s.ensureSpan->Step();
        s.widenSpan->Reset();
        s.widenSpan->Bind(1, key);
        s.widenSpan->Bind(2, spans[static_cast<size_t>(table)]);
        s.widenSpan->Step();
    }
    db_->Commit();
    for (size_t table = 0; table < spans.size(); ++table) s.spans[table] = std::max(s.spans[table], spans[table]);
}

int64_t Archive::Span(TableId table) {
    st_->readSpan->Reset();
    st_->readSpan->Bind(1, "span:" + std::to_string(static_cast<int>(table)));
    const int64_t span = st_->readSpan->Step() ? st_->readSpan->Int(0) : 0;
    // Reset at once: a statement left on its row would hold its read snapshot, and a
    // reader that lives on (the window's chart) would never see new frames.
    st_->readSpan->Reset();
    return span;
}

void Archive::AddSummaries(const SummaryBatch& batch) {
    Statements& s = *st_;
    for (const auto& [key, summary] : batch.AllLevels()) {
        const auto mins = PackValues(summary.mins, false);
        s.ensureSummary->Reset();
        s.ensureSummary->Bind(1, int64_t{key.table});
        s.ensureSummary->Bind(2, int64_t{key.level});
        s.ensureSummary->Bind(3, key.bucket);
        s.ensureSummary->Bind(4, std::span<const uint8_t>(mins));
        s.ensureSummary->Step();
        s.selectSummary->Reset();
        s.selectSummary->Bind(1, int64_t{key.table});
        s.selectSummary->Bind(2, int64_t{key.level});
        s.selectSummary->Bind(3, key.bucket);
        if (!s.selectSummary->Step()) throw DbError("a summary just written cannot be read back");
        Summary merged;
        merged.count = s.selectSummary->Int(0);
        merged.mins = UnpackValues(s.selectSummary->Blob(1));
        merged.maxs = UnpackValues(s.selectSummary->Blob(2));
        merged.Merge(summary);
        const auto newMins = PackValues(merged.mins, false);
        const auto newMaxs = PackValues(merged.maxs, true);
        s.updateSummary->Reset();
        s.updateSummary->Bind(1, int64_t{key.table});
        s.updateSummary->Bind(2, int64_t{key.level});
        s.updateSummary->Bind(3, key.bucket);
        s.updateSummary->Bind(4, merged.count);
        s.updateSummary->Bind(5, std::span<const uint8_t>(newMins));
        s.updateSummary->Bind(6, std::span<const uint8_t>(newMaxs));
        s.updateSummary->Step();
    }
}

std::optional<ArchiveStats> Archive::Stats(std::string& why) {
    try {
        ArchiveStats stats;
        auto one = [&](const std::string& sql, std::optional<int64_t>* a, std::optional<int64_t>* b) {
            auto stmt = db_->Prepare(sql);
            if (!stmt->Step()) return;
            if (a && !stmt->IsNull(0)) *a = stmt->Int(0);
            if (b && !stmt->IsNull(1)) *b = stmt->Int(1);
        };
        std::optional<int64_t> frames, receptions;
        one("SELECT COUNT(*) FROM frames", &frames, nullptr);
        one("SELECT COUNT(*) FROM receptions", &receptions, nullptr);
        stats.frames = frames.value_or(0);
        stats.receptions = receptions.value_or(0);
        auto counts = db_->Prepare(
            "SELECT tbl, CAST(SUM(n) AS BIGINT) FROM summary WHERE level = $1 GROUP BY tbl ORDER BY tbl");
        counts->Bind(1, int64_t{kSummaryLevels - 1});
        while (counts->Step()) {
            const int64_t table = counts->Int(0);
            if (table >= 0 && table < kTableCount) stats.records[static_cast<size_t>(table)] = counts->Int(1);
        }
        for (int table = 0; table < kTableCount; ++table) {
            std::optional<int64_t> first, last;
            const std::string t = std::to_string(table);
            one("SELECT MIN(first), MAX(first) FROM records WHERE tbl = " + t, &first, &last);
            if (last) {
                // The latest record is in a row that starts at most the widest span before the last start.
                const int64_t span = Span(static_cast<TableId>(table));
                one("SELECT MAX(last), 0 FROM records WHERE tbl = " + t + " AND first >= " + std::to_string(*last - span),
                    &last, nullptr);
            }
            if (first && (!stats.firstOnBoard || *first < *stats.firstOnBoard)) stats.firstOnBoard = first;
            if (last && (!stats.lastOnBoard || *last > *stats.lastOnBoard)) stats.lastOnBoard = last;
        }
        one("SELECT MIN(received), MAX(received) FROM receptions WHERE received >= 0", &stats.firstReceived,
            &stats.lastReceived);
        auto stations = db_->Prepare(
            "SELECT n.name, COUNT(*) FROM receptions r JOIN names n ON n.id = r.station GROUP BY n.name ORDER BY n.name");
        while (stations->Step()) stats.stations.emplace_back(stations->Text(0), stations->Int(1));
        return stats;
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return std::nullopt;
    }
}

bool Archive::Scan(TableId table, int64_t from, int64_t to, const RecordRow& row, std::string& why) {
    return ScanFrames(
        table, from, to, [&](int32_t time, std::span<const double> values, int64_t) { return row(time, values); }, why);
}

bool Archive::ScanFrames(TableId table, int64_t from, int64_t to, const FrameRow& row, std::string& why) {
    constexpr int64_t kChunk = 65536;
    const auto valueCount = static_cast<size_t>(LayoutOf(table).fields.size());
    // Rows come in the order of their first record; the records of rows that
    // overlap in time wait in a heap until no later row can hold an earlier one.
    struct Item {
        int64_t time;
        uint64_t order;
        size_t at;  // in pool
        int64_t frame;
        bool operator>(const Item& other) const {
            return time != other.time ? time > other.time : order > other.order;
        }
    };
    std::priority_queue<Item, std::vector<Item>, std::greater<>> waiting;
    std::vector<double> pool;
    uint64_t order = 0;
    const auto emitBefore = [&](int64_t limit) {
        while (!waiting.empty() && waiting.top().time < limit) {
            const Item item = waiting.top();
            waiting.pop();
            if (!row(static_cast<int32_t>(item.time), std::span(pool).subspan(item.at, valueCount), item.frame))
                return false;
        }
        if (waiting.empty()) pool.clear();
        return true;
    };
    Statements& s = *st_;
    try {
        // One read transaction: one snapshot, and no lock taken per statement.
        db_->Exec("BEGIN");
        int64_t afterFirst = from - Span(table), afterFrame = -1;
        std::vector<std::array<int64_t, 3>> chunk;
        chunk.reserve(kChunk);
        bool going = true;
        while (going) {
            s.scan->Reset();
            s.scan->Bind(1, static_cast<int64_t>(table));
            s.scan->Bind(2, afterFirst);
            s.scan->Bind(3, to);
            s.scan->Bind(4, afterFrame);
            s.scan->Bind(5, kChunk);
            chunk.clear();
            while (s.scan->Step()) chunk.push_back({s.scan->Int(0), s.scan->Int(1), s.scan->Int(2)});
            for (const auto& [first, frame, last] : chunk) {
                afterFirst = first;
                afterFrame = frame;
                if (!(going = emitBefore(first))) break;
                if (last < from) continue;
                s.loadFrame->Reset();
                s.loadFrame->Bind(1, frame);
                if (!s.loadFrame->Step()) throw DbError("a record's frame is missing");
                for (const FrameRecord& record : reader_.Read(s.loadFrame->Blob(2), static_cast<int>(s.loadFrame->Int(0)),
                                                              static_cast<int32_t>(s.loadFrame->Int(1)))) {
                    if (record.table != table || record.onBoardTime < from || record.onBoardTime > to) continue;
                    waiting.push({record.onBoardTime, order++, pool.size(), frame});
                    pool.insert(pool.end(), record.values.begin(), record.values.end());
                }
                // Not left on its row: that would keep this read's snapshot after it ends.
                s.loadFrame->Reset();
            }
            if (static_cast<int64_t>(chunk.size()) < kChunk) break;
        }
        if (going) emitBefore(INT64_MAX);
        db_->Commit();
        return true;
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return false;
    }
}

std::optional<std::vector<ChartColumn>> Archive::Chart(TableId table, int valueIndex, double from, double to,
                                                       int columns, std::string& why) {
    std::vector<ChartColumn> chart(static_cast<size_t>(std::max(columns, 1)));
    if (!(to > from) || columns <= 0) return chart;
    const double width = (to - from) / columns;
    auto add = [&](double time, int64_t count, double low, double high) {
        const auto column = static_cast<int64_t>(std::floor((time - from) / width));
        if (column < 0 || column >= columns) return;
        ChartColumn& c = chart[static_cast<size_t>(column)];
        if (c.count == 0) {
            c.min = low;
            c.max = high;
        } else {
            c.min = std::min(c.min, low);
            c.max = std::max(c.max, high);
        }
        c.count += count;
    };
    int level = kSummaryLevels - 1;
    while (level >= 0 && static_cast<double>(LevelSeconds(level)) > width) --level;
    if (level < 0) {
        // Closer than the finest summary: the records themselves.
        const bool ok = Scan(
            table, static_cast<int64_t>(std::floor(from)), static_cast<int64_t>(std::ceil(to)),
            [&](int32_t time, std::span<const double> values) {
                if (static_cast<size_t>(valueIndex) < values.size())
                    add(time, 1, values[static_cast<size_t>(valueIndex)], values[static_cast<size_t>(valueIndex)]);
                return true;
            },
            why);
        if (!ok) return std::nullopt;
        return chart;
    }
    Statements& s = *st_;
    try {
        s.summaryRange->Reset();
        s.summaryRange->Bind(1, static_cast<int64_t>(table));
        s.summaryRange->Bind(2, int64_t{level});
        s.summaryRange->Bind(3, BucketOf(static_cast<int64_t>(std::floor(from)), level));
        s.summaryRange->Bind(4, BucketOf(static_cast<int64_t>(std::ceil(to)), level));
        const auto offset = static_cast<size_t>(valueIndex) * sizeof(float);
        while (s.summaryRange->Step()) {
            const auto mins = s.summaryRange->Blob(2);
            const auto maxs = s.summaryRange->Blob(3);
            if (mins.size() < offset + sizeof(float) || maxs.size() < offset + sizeof(float)) continue;
            float low, high;
            std::memcpy(&low, mins.data() + offset, sizeof low);
            std::memcpy(&high, maxs.data() + offset, sizeof high);
            const double start = static_cast<double>(s.summaryRange->Int(0) * LevelSeconds(level));
            add(std::max(start, from), s.summaryRange->Int(1), low, high);
        }
        return chart;
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return std::nullopt;
    }
}

std::optional<std::pair<int64_t, int64_t>> Archive::Extent(TableId table, std::string& why) {
    try {
        // MIN and MAX each on their own: SQLite reads one of them from the index's
        // end, both together from every row of the type.
        auto first = db_->Prepare("SELECT MIN(first) FROM records WHERE tbl = $1");
        first->Bind(1, static_cast<int64_t>(table));
        if (!first->Step() || first->IsNull(0)) return std::make_pair(int64_t{0}, int64_t{-1});
        const int64_t from = first->Int(0);
        auto latest = db_->Prepare("SELECT MAX(first) FROM records WHERE tbl = $1");
        latest->Bind(1, static_cast<int64_t>(table));
        const int64_t lastStart = latest->Step() && !latest->IsNull(0) ? latest->Int(0) : from;
        // The latest record is in a row that starts at most the widest span before the last start.
        auto last = db_->Prepare("SELECT MAX(last) FROM records WHERE tbl = $1 AND first >= $2");
        last->Bind(1, static_cast<int64_t>(table));
        last->Bind(2, lastStart - Span(table));
        const int64_t to = last->Step() && !last->IsNull(0) ? last->Int(0) : lastStart;
        return std::make_pair(from, to);
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return std::nullopt;
    }
}

bool Archive::RecordNear(TableId table, double time, double radius, std::optional<NearRecord>& best,
                         std::string& why) {
    best.reset();
    const bool ok = ScanFrames(
        table, static_cast<int64_t>(std::floor(time - radius)), static_cast<int64_t>(std::ceil(time + radius)),
        [&](int32_t at, std::span<const double> values, int64_t frame) {
            if (best && std::abs(best->onBoardTime - time) <= std::abs(at - time)) return at <= time;
            best = NearRecord{at, std::vector<double>(values.begin(), values.end()), {}};
            best->frame = frame;
            return true;
        },
        why);
    if (!ok) return false;
    if (!best) return true;
    try {
        auto stations = db_->Prepare(
            "SELECT n.name, MIN(r.received) FROM receptions r JOIN names n ON n.id = r.station WHERE r.frame = $1 "
            "GROUP BY n.name ORDER BY MIN(r.received), n.name");
        stations->Bind(1, best->frame);
        while (stations->Step()) best->stations.push_back(stations->Text(0));
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return false;
    }
    return true;
}

}  // namespace kestrel::archive
