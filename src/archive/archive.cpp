// The archive's schema, its writes and its queries, the same for SQLite and PostgreSQL.
#include "archive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "chunks.h"
#include "database.h"
#include "packets.h"

namespace kestrel::archive {

namespace {

// Names of stations and sources share one table.
constexpr int kStationName = 1;
constexpr int kSourceName = 2;
// The lock that writers of a PostgreSQL archive take in turn.
constexpr const char* kWriteLock = "SELECT pg_advisory_xact_lock(7346529183)";

// Frames are kept in chunks (see chunks.h), in the order they came, each once: a
// row per chunk costs little more to write than the bytes it holds. A frame's
// first reception is in its chunk's entry; any later one (another station, another
// time) is a row of `heard`. `spans` finds the chunks that hold records of a type
// in a time: a row per type and chunk with the first and last on-board time of its
// records. The values are read from the frames' bytes again, and every byte is
// kept once. meta's "span:<type>" holds the widest first-to-last span of a row, so
// a query knows how far before its start to look.
constexpr const char* kSqliteNames = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE names(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
)";
constexpr const char* kSqliteFrames = R"(
CREATE TABLE chunks(id INTEGER PRIMARY KEY, count INTEGER NOT NULL, received_low INTEGER, received_high INTEGER,
                    entries BLOB NOT NULL, hashes BLOB NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE heard(frame INTEGER NOT NULL, station INTEGER NOT NULL, source INTEGER NOT NULL,
                   received INTEGER NOT NULL, PRIMARY KEY(frame, station, received)) WITHOUT ROWID;
CREATE TABLE spans(tbl INTEGER NOT NULL, first INTEGER NOT NULL, chunk INTEGER NOT NULL, last INTEGER NOT NULL,
                   PRIMARY KEY(tbl, first, chunk)) WITHOUT ROWID;
CREATE TABLE summary(tbl INTEGER NOT NULL, level INTEGER NOT NULL, bucket INTEGER NOT NULL, n INTEGER NOT NULL,
                     mins BLOB NOT NULL, maxs BLOB NOT NULL, PRIMARY KEY(tbl, level, bucket)) WITHOUT ROWID;
)";
constexpr const char* kPostgresNames = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value BIGINT NOT NULL);
CREATE TABLE names(id BIGSERIAL PRIMARY KEY, kind BIGINT NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
)";
constexpr const char* kPostgresFrames = R"(
CREATE TABLE chunks(id BIGINT PRIMARY KEY, count BIGINT NOT NULL, received_low BIGINT, received_high BIGINT,
                    entries BYTEA NOT NULL, hashes BYTEA NOT NULL, bytes BYTEA NOT NULL);
CREATE TABLE heard(frame BIGINT NOT NULL, station BIGINT NOT NULL, source BIGINT NOT NULL,
                   received BIGINT NOT NULL, PRIMARY KEY(frame, station, received));
CREATE TABLE spans(tbl BIGINT NOT NULL, first BIGINT NOT NULL, chunk BIGINT NOT NULL, last BIGINT NOT NULL,
                   PRIMARY KEY(tbl, first, chunk));
CREATE TABLE summary(tbl BIGINT NOT NULL, level BIGINT NOT NULL, bucket BIGINT NOT NULL, n BIGINT NOT NULL,
                     mins BYTEA NOT NULL, maxs BYTEA NOT NULL, PRIMARY KEY(tbl, level, bucket));
)";

DbError Newer(int64_t found) {
    return DbError("the archive has schema version " + std::to_string(found) +
                   ", written by a newer Kestrel; this program knows versions up to " +
                   std::to_string(kSchemaVersion) + " and leaves it untouched");
}

// Writers of PostgreSQL that meet on the same rows may deadlock or clash; the
// transaction is simply run again.
bool WorthRetrying(const DbError& error) {
    const std::string what = error.what();
    return what.find("deadlock") != std::string::npos || what.find("could not serialize") != std::string::npos;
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
    std::unique_ptr<Statement> insertName, selectName, lastChunk, catchUp, insertChunk, insertSpan, insertHeard,
        loadChunk, heardOf, ensureSummary, selectSummary, updateSummary, scan, summaryRange;
    std::map<std::pair<int, std::string>, int64_t> names;
    // The last name of each kind looked up: frames come in runs of one source and station.
    std::array<std::optional<std::pair<std::string, int64_t>>, 3> lastName;
    std::array<int64_t, kTableCount> spans{};  // the widest row spans known, per type
    std::unique_ptr<Statement> ensureSpan, readSpan, widenSpan;
};

// What one transaction has added so far: the chunk being filled, the frames new to
// the archive, the records to summarize, the widest spans.
struct Archive::Appending {
    explicit Appending(ChunkBuilder& builder) : chunk(builder) { chunk.Clear(); }
    ChunkBuilder& chunk;  // the archive's own, so its memory is used again
    int64_t chunkId = 0;  // the id the chunk being filled gets
    FrameIndex fresh;
    std::vector<std::pair<uint64_t, int64_t>> added;  // hash and frame id of every new frame
    SummaryBatch summaries;
    std::array<int64_t, kTableCount> spans{};
};

Archive::Archive(std::unique_ptr<Connection> connection, std::string where, bool writing)
    : db_(std::move(connection)), where_(std::move(where)), writing_(writing), st_(std::make_unique<Statements>()) {}

Archive::~Archive() = default;

bool Archive::Shared() const { return db_->Kind() == Dialect::Postgres; }

std::unique_ptr<Archive> Archive::Open(const std::string& where, std::string& why, bool* unreachable) {
    return OpenAs(where, why, unreachable, true);
}

std::unique_ptr<Archive> Archive::OpenToRead(const std::string& where, std::string& why) {
    return OpenAs(where, why, nullptr, false);
}

std::unique_ptr<Archive> Archive::OpenAs(const std::string& where, std::string& why, bool* unreachable,
                                         bool writing) {
    const bool shared = IsPostgresUrl(where);
    const std::string shown = shared ? UrlForMessages(where) : where;
    const auto made = !shared && writing ? MakeSqliteFile(where) : std::nullopt;
    try {
        auto connection = shared ? OpenPostgres(where) : OpenSqlite(where, writing ? Access::Write : Access::Read);
        std::unique_ptr<Archive> archive(new Archive(std::move(connection), shown, writing));
        if (archive->OpenSchema()) {
            archive->PrepareStatements();
            return archive;
        }
    } catch (const DbError& error) {
        why = shown + ": " + error.what();
        if (unreachable != nullptr) *unreachable = error.ConnectionLost();
        if (made) RemoveMadeFile(where, *made);
        return nullptr;
    }
    // Read, but of an older schema: brought up to date as a writer would.
    auto archive = OpenAs(where, why, unreachable, true);
    if (!archive) why += " (its schema is older, and only a program that can write it brings it up to date)";
    return archive;
}

bool Archive::CheckBeforeWriting(std::string& why) {
    const auto damage = Damage();
    if (damage) why = where_ + ": " + *damage;
    return !damage;
}

std::optional<std::string> Archive::Damage() {
    if (db_->Kind() != Dialect::Sqlite) return std::nullopt;
    // SQLite keeps no sums of its pages; its quick check reads every page once and
    // checks each b-tree's structure, the links of every large value's pages and
    // the list of free pages: any page a write may read, reuse or build on.
    // SQLite 3.40 also reports a NULL in every row of `heard` (a table without rowid
    // whose key skips a column): what it says of values is passed over, as damage
    // to a value is no damage a write builds on.
    std::string found;
    try {
        auto check = db_->Prepare("PRAGMA quick_check(2147483647)");
        while (found.empty() && check->Step())
            if (const std::string row = check->Text(0); row != "ok" && !row.starts_with("NULL value in ")) found = row;
    } catch (const DbError& error) {
        found = error.what();
    }
    if (found.empty()) return std::nullopt;
    return "the archive file is damaged (" + found + "); nothing is written into it";
}

void Archive::CreateTemporarySchema() {
    // An empty file or database read: the tables, for this connection only.
    const bool sqlite = db_->Kind() == Dialect::Sqlite;
    // (A reader's SQLite connection writes nothing else.)
    if (sqlite) db_->Exec("PRAGMA query_only = 0");
    for (const char* schema :
         {sqlite ? kSqliteNames : kPostgresNames, sqlite ? kSqliteFrames : kPostgresFrames}) {
        std::string text = schema;
        for (size_t at = 0; (at = text.find("CREATE TABLE", at)) != std::string::npos; at += 17)
            text.replace(at, 12, "CREATE TEMP TABLE");
        db_->Exec(text);
    }
    db_->Exec("INSERT INTO meta(key, value) VALUES ('schema', " + std::to_string(kSchemaVersion) + ")");
    if (sqlite) db_->Exec("PRAGMA query_only = 1");
}

bool Archive::OpenSchema() {
    // Most opens find the schema as it should be: a read, which waits for no writer.
    db_->BeginRead();
    bool empty = false;
    int64_t found = 0;
    try {
        if (db_->TableExists("meta")) {
            auto version = db_->Prepare("SELECT value FROM meta WHERE key = 'schema'");
            if (version->Step()) found = version->Int(0);
        } else {
            empty = true;
        }
        db_->Commit();
    } catch (const DbError&) {
        db_->Rollback();
        throw;
    }
    if (found == kSchemaVersion) return true;
    if (found > kSchemaVersion) throw Newer(found);
    if (!writing_) {
        if (!empty) return false;
        CreateTemporarySchema();
        return true;
    }
    // A migration reads and rewrites every frame: not in a damaged file.
    if (const auto damage = !empty ? Damage() : std::nullopt) throw DbError(*damage);
    bool migrated = false;
    db_->Begin();
    try {
        // Two programs opening a new PostgreSQL archive at once create it once.
        if (db_->Kind() == Dialect::Postgres) db_->Exec(kWriteLock);
        if (!db_->TableExists("meta")) {
            CreateSchema();
        } else {
            auto version = db_->Prepare("SELECT value FROM meta WHERE key = 'schema'");
            if (!version->Step()) throw DbError("no schema version: this is no Kestrel archive");
            found = version->Int(0);
            version.reset();
            if (found > kSchemaVersion) throw Newer(found);
            if (found < kSchemaVersion) {
                Migrate(found);
                migrated = true;
            }
        }
        db_->Commit();
    } catch (const DbError&) {
        db_->Rollback();
        throw;
    }
    // The old tables' pages are given back to the disk; another program reading the
    // file at the time may keep them for a later run.
    if (migrated && db_->Kind() == Dialect::Sqlite) {
        try {
            db_->Exec("VACUUM");
        } catch (const DbError&) {
        }
    }
    return true;
}

void Archive::CreateSchema() {
    const bool sqlite = db_->Kind() == Dialect::Sqlite;
    db_->Exec(sqlite ? kSqliteNames : kPostgresNames);
    db_->Exec(sqlite ? kSqliteFrames : kPostgresFrames);
    db_->Exec("INSERT INTO meta(key, value) VALUES ('schema', " + std::to_string(kSchemaVersion) + ")");
}

void Archive::Migrate(int64_t from) {
    // Versions 1 and 2 kept a row per frame; version 1 had no summaries. The frames
    // go into chunks in the order they came, each with all its receptions, and the
    // summaries are made again from them.
    if (from < 1) throw DbError("unknown schema version " + std::to_string(from));
    db_->Exec("ALTER TABLE receptions RENAME TO old_receptions");
    db_->Exec("DROP TABLE records");
    if (db_->TableExists("summary")) db_->Exec("DROP TABLE summary");
    db_->Exec("DELETE FROM meta WHERE key LIKE 'span:%'");
    db_->Exec(db_->Kind() == Dialect::Sqlite ? kSqliteFrames : kPostgresFrames);
    PrepareStatements();
    std::map<int64_t, std::string> names;
    auto allNames = db_->Prepare("SELECT id, name FROM names");
    while (allNames->Step()) names.emplace(allNames->Int(0), allNames->Text(1));
    allNames.reset();
    auto frames = db_->Prepare("SELECT id, first, length, bytes FROM frames WHERE id > $1 ORDER BY id LIMIT 1024");
    // Early archives of version 2 kept an unknown time as NULL.
    auto receptions = db_->Prepare(
        "SELECT frame, station, source, COALESCE(received, -1) AS received FROM old_receptions "
        "WHERE frame > $1 AND frame <= $2 ORDER BY frame, 4, station");
    const auto nameOf = [&](int64_t id) {
        const auto it = names.find(id);
        return it != names.end() ? it->second : std::string();
    };
    CatchUp();
    Appending appending(building_);
    appending.chunkId = NextChunk();
    WriteCounts counts;
    std::vector<std::pair<int64_t, ArchiveFrame>> held;
    std::vector<ArchiveFrame> batch;
    for (int64_t last = 0;;) {
        // A thousand frames, then all their receptions at once.
        const int64_t after = last;
        held.clear();
        frames->Reset();
        frames->Bind(1, last);
        while (frames->Step()) {
            last = frames->Int(0);
            ArchiveFrame frame;
            const auto bytes = frames->Blob(3);
            frame.bytes.assign(bytes.begin(), bytes.end());
            frame.first = static_cast<int>(frames->Int(1));
            frame.length = static_cast<int32_t>(frames->Int(2));
            held.emplace_back(last, std::move(frame));
        }
        frames->Reset();
        if (held.empty()) break;
        receptions->Reset();
        receptions->Bind(1, after);
        receptions->Bind(2, last);
        batch.clear();
        bool row = receptions->Step();
        for (auto& [id, frame] : held) {
            // Receptions of frames that are gone are passed over.
            while (row && receptions->Int(0) < id) row = receptions->Step();
            bool any = false;
            for (; row && receptions->Int(0) == id; row = receptions->Step()) {
                any = true;
                ArchiveFrame heard = frame;
                heard.station = nameOf(receptions->Int(1));
                heard.source = nameOf(receptions->Int(2));
                if (receptions->Int(3) != kUnknownTime) heard.receivedMs = receptions->Int(3);
                batch.push_back(std::move(heard));
            }
            if (!any) batch.push_back(std::move(frame));
        }
        receptions->Reset();
        Append(batch, counts, appending);
    }
    frames.reset();
    receptions.reset();
    EndAppending(appending);
    db_->Exec("DROP TABLE frames");
    db_->Exec("DROP TABLE old_receptions");
    db_->Exec("UPDATE meta SET value = " + std::to_string(kSchemaVersion) + " WHERE key = 'schema'");
    // The first write reads the index again, after the migration is committed.
    ForgetIndex();
}

void Archive::PrepareStatements() {
    Statements& s = *st_;
    s.insertName = db_->Prepare("INSERT INTO names(kind, name) VALUES ($1, $2) ON CONFLICT DO NOTHING");
    s.selectName = db_->Prepare("SELECT id FROM names WHERE kind = $1 AND name = $2");
    s.lastChunk = db_->Prepare("SELECT MAX(id) FROM chunks");
    s.catchUp = db_->Prepare("SELECT id, hashes FROM chunks WHERE id > $1 ORDER BY id");
    s.insertChunk = db_->Prepare(
        "INSERT INTO chunks(id, count, received_low, received_high, entries, hashes, bytes) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7)");
    s.insertSpan = db_->Prepare("INSERT INTO spans(tbl, first, chunk, last) VALUES ($1, $2, $3, $4)");
    s.insertHeard = db_->Prepare(
        "INSERT INTO heard(frame, station, source, received) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING");
    s.loadChunk = db_->Prepare("SELECT entries, bytes FROM chunks WHERE id = $1");
    s.heardOf = db_->Prepare("SELECT station, received FROM heard WHERE frame = $1");
    s.ensureSummary = db_->Prepare(
        "INSERT INTO summary(tbl, level, bucket, n, mins, maxs) VALUES ($1, $2, $3, 0, $4, $4) ON CONFLICT DO NOTHING");
    s.selectSummary =
        db_->Prepare("SELECT n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND bucket = $3");
    s.updateSummary =
        db_->Prepare("UPDATE summary SET n = $4, mins = $5, maxs = $6 WHERE tbl = $1 AND level = $2 AND bucket = $3");
    s.scan = db_->Prepare(
        "SELECT first, chunk, last FROM spans WHERE tbl = $1 AND first >= $2 AND first <= $3 AND "
        "(first > $2 OR chunk > $4) ORDER BY first, chunk LIMIT $5");
    s.ensureSpan = db_->Prepare("INSERT INTO meta(key, value) VALUES ($1, 0) ON CONFLICT DO NOTHING");
    s.readSpan = db_->Prepare("SELECT value FROM meta WHERE key = $1");
    s.widenSpan = db_->Prepare("UPDATE meta SET value = $2 WHERE key = $1 AND value < $2");
    s.summaryRange = db_->Prepare(
        "SELECT bucket, n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND bucket >= $3 AND bucket <= $4 "
        "ORDER BY bucket");
}

int64_t Archive::NameId(int kind, const std::string& name) {
    auto& last = st_->lastName[static_cast<size_t>(kind)];
    if (last && last->first == name) return last->second;
    const int64_t id = NameIdOf(kind, name);
    last.emplace(name, id);
    return id;
}

int64_t Archive::NameIdOf(int kind, const std::string& name) {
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
    st_->selectName->Reset();
    st_->names.emplace(key, id);
    return id;
}

void Archive::CatchUp() {
    // The hashes of the chunks written since this writer last looked, by itself or
    // by another program: writers take their turns, so the index is whole.
    Statement& rows = *st_->catchUp;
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

int64_t Archive::NextChunk() {
    Statement& last = *st_->lastChunk;
    last.Reset();
    const int64_t id = last.Step() && !last.IsNull(0) ? last.Int(0) : 0;
    last.Reset();
    return std::max(id, seenChunk_) + 1;
}

void Archive::ForgetIndex() {
    index_.Clear();
    seenChunk_ = 0;
}

const HeldChunk& Archive::LoadChunk(int64_t chunk) {
    if (held_.id == chunk && chunk != 0) return held_;
    Statement& load = *st_->loadChunk;
    load.Reset();
    load.Bind(1, chunk);
    if (!load.Step()) throw DbError("a frame's chunk is missing");
    const bool whole = held_.Load(chunk, load.Blob(0), load.Blob(1));
    load.Reset();
    if (!whole) throw DbError("a chunk of frames is damaged");
    return held_;
}

void Archive::Append(std::span<const ArchiveFrame> frames, WriteCounts& counts, Appending& a) {
    Statements& s = *st_;
    for (const ArchiveFrame& frame : frames) {
        const int64_t station = NameId(kStationName, frame.station);
        const int64_t source = NameId(kSourceName, frame.source);
        const int64_t received = frame.receivedMs.value_or(kUnknownTime);
        const uint64_t hash = FrameHash(frame.first, frame.length, frame.bytes);
        ++counts.frames;
        // Two different frames of one hash: the second takes the next free hash, and
        // finding a frame follows the same steps, so each is found again.
        for (uint64_t probe = hash;; ++probe) {
            std::optional<int64_t> id = index_.Find(probe);
            if (!id) id = a.fresh.Find(probe);
            if (!id) {
                if (frame.records) RecordsOf(*frame.records, given_);
                const auto& records =
                    frame.records ? given_ : reader_.Read(frame.bytes, frame.first, frame.length);
                const int64_t newId = FrameIdOf(a.chunkId, a.chunk.Count());
                a.chunk.Add(frame, probe, station, source, records);
                for (const FrameRecord& record : records) a.summaries.Add(record);
                a.fresh.Insert(probe, newId);
                a.added.emplace_back(probe, newId);
                ++counts.newFrames;
                counts.records += records.size();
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
                const HeldChunk& chunk = LoadChunk(ChunkOf(*id));
                if (place >= chunk.entries.size()) throw DbError("a frame's entry is missing");
                entry = &chunk.entries[place];
                bytes = chunk.FrameBytes(place);
            }
            if (entry->first != frame.first || entry->length != frame.length ||
                !std::equal(bytes.begin(), bytes.end(), frame.bytes.begin(), frame.bytes.end()))
                continue;
            // Heard again: a reception of its own unless it is the first one again.
            if (entry->station != station || entry->received != received) {
                s.insertHeard->Reset();
                s.insertHeard->Bind(1, *id);
                s.insertHeard->Bind(2, station);
                s.insertHeard->Bind(3, source);
                s.insertHeard->Bind(4, received);
                s.insertHeard->Step();
            }
            break;
        }
    }
}

void Archive::WriteChunk(Appending& a) {
    if (a.chunk.Count() == 0) return;
    Statements& s = *st_;
    std::optional<int64_t> low, high;
    for (size_t i = 0; i < a.chunk.Count(); ++i) {
        const int64_t received = a.chunk.Entry(i).received;
        if (received == kUnknownTime) continue;
        low = std::min(low.value_or(received), received);
        high = std::max(high.value_or(received), received);
    }
    Statement& insert = *s.insertChunk;
    insert.Reset();
    insert.Bind(1, a.chunkId);
    insert.Bind(2, static_cast<int64_t>(a.chunk.Count()));
    if (low) insert.Bind(3, *low);
    else insert.BindNull(3);
    if (high) insert.Bind(4, *high);
    else insert.BindNull(4);
    insert.Bind(5, a.chunk.Entries());
    insert.Bind(6, a.chunk.Hashes());
    insert.Bind(7, a.chunk.Bytes());
    insert.Step();
    for (int table = 0; table < kTableCount; ++table) {
        const auto& span = a.chunk.Spans()[static_cast<size_t>(table)];
        if (!span) continue;
        auto& widest = a.spans[static_cast<size_t>(table)];
        widest = std::max(widest, int64_t{span->second} - span->first);
        s.insertSpan->Reset();
        s.insertSpan->Bind(1, int64_t{table});
        s.insertSpan->Bind(2, int64_t{span->first});
        s.insertSpan->Bind(3, a.chunkId);
        s.insertSpan->Bind(4, int64_t{span->second});
        s.insertSpan->Step();
    }
    a.chunk.Clear();
    ++a.chunkId;
}

void Archive::EndAppending(Appending& a) {
    Statements& s = *st_;
    WriteChunk(a);
    AddSummaries(a.summaries);
    for (int table = 0; table < kTableCount; ++table) {
        // Only a wider span than any known is written: the row is seldom touched.
        if (a.spans[static_cast<size_t>(table)] <= s.spans[static_cast<size_t>(table)]) continue;
        const std::string key = "span:" + std::to_string(table);
        s.ensureSpan->Reset();
        s.ensureSpan->Bind(1, key);
        s.ensureSpan->Step();
        s.widenSpan->Reset();
        s.widenSpan->Bind(1, key);
        s.widenSpan->Bind(2, a.spans[static_cast<size_t>(table)]);
        s.widenSpan->Step();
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
            // Names and chunks written by the transaction that failed are gone with it.
            st_->names.clear();
            st_->lastName = {};
            held_ = {};
            if (attempt < 5 && WorthRetrying(error)) continue;
            why = where_ + ": " + error.what();
            lost = error.ConnectionLost();
            return false;
        }
    }
}

void Archive::WriteOnce(std::span<const ArchiveFrame> frames, WriteCounts& counts) {
    db_->Begin();
    if (db_->Kind() == Dialect::Postgres) db_->Exec(kWriteLock);
    CatchUp();
    Appending appending(building_);
    appending.chunkId = NextChunk();
    Append(frames, counts, appending);
    EndAppending(appending);
    db_->Commit();
    // Only now are the new frames the archive's: a failed transaction leaves the index as it was.
    for (const auto& [hash, id] : appending.added) index_.Insert(hash, id);
    seenChunk_ = std::max(seenChunk_, appending.chunkId - 1);
    for (size_t table = 0; table < appending.spans.size(); ++table)
        st_->spans[table] = std::max(st_->spans[table], appending.spans[table]);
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
        s.selectSummary->Reset();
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
        // One read transaction: the counts and the chunks read agree.
        db_->BeginRead();
        std::optional<int64_t> frames, heard;
        one("SELECT CAST(SUM(count) AS BIGINT) FROM chunks", &frames, nullptr);
        one("SELECT COUNT(*) FROM heard", &heard, nullptr);
        stats.frames = frames.value_or(0);
        stats.receptions = stats.frames + heard.value_or(0);
        auto counts = db_->Prepare(
            "SELECT tbl, CAST(SUM(n) AS BIGINT) FROM summary WHERE level = $1 GROUP BY tbl ORDER BY tbl");
        counts->Bind(1, int64_t{kSummaryLevels - 1});
        while (counts->Step()) {
            const int64_t table = counts->Int(0);
            if (table >= 0 && table < kTableCount) stats.records[static_cast<size_t>(table)] = counts->Int(1);
        }
        counts.reset();
        for (int table = 0; table < kTableCount; ++table) {
            std::optional<int64_t> first, last;
            const std::string t = std::to_string(table);
            one("SELECT MIN(first), MAX(first) FROM spans WHERE tbl = " + t, &first, &last);
            if (last) {
                // The latest record is in a row that starts at most the widest span before the last start.
                const int64_t span = Span(static_cast<TableId>(table));
                one("SELECT MAX(last), 0 FROM spans WHERE tbl = " + t + " AND first >= " + std::to_string(*last - span),
                    &last, nullptr);
            }
            if (first && (!stats.firstOnBoard || *first < *stats.firstOnBoard)) stats.firstOnBoard = first;
            if (last && (!stats.lastOnBoard || *last > *stats.lastOnBoard)) stats.lastOnBoard = last;
        }
        const auto widen = [&](std::optional<int64_t> low, std::optional<int64_t> high) {
            if (low && (!stats.firstReceived || *low < *stats.firstReceived)) stats.firstReceived = low;
            if (high && (!stats.lastReceived || *high > *stats.lastReceived)) stats.lastReceived = high;
        };
        std::optional<int64_t> low, high;
        one("SELECT MIN(received_low), MAX(received_high) FROM chunks", &low, &high);
        widen(low, high);
        low.reset();
        high.reset();
        one("SELECT MIN(received), MAX(received) FROM heard WHERE received >= 0", &low, &high);
        widen(low, high);
        // Receptions per station: the first ones from the chunks' entries, the later ones from heard.
        std::map<int64_t, int64_t> perStation;
        auto entries = db_->Prepare("SELECT entries FROM chunks");
        while (entries->Step())
            for (const ChunkEntry& entry : UnpackEntries(entries->Blob(0))) ++perStation[entry.station];
        entries.reset();
        auto later = db_->Prepare("SELECT station, COUNT(*) FROM heard GROUP BY station");
        while (later->Step()) perStation[later->Int(0)] += later->Int(1);
        later.reset();
        auto names = db_->Prepare("SELECT id, name FROM names WHERE kind = $1");
        names->Bind(1, int64_t{kStationName});
        std::map<std::string, int64_t> byName;
        while (names->Step())
            if (const auto it = perStation.find(names->Int(0)); it != perStation.end())
                byName[names->Text(1)] += it->second;
        names.reset();
        stats.stations.assign(byName.begin(), byName.end());
        db_->Commit();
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
    constexpr int64_t kRows = 4096;
    const auto valueCount = static_cast<size_t>(LayoutOf(table).fields.size());
    // Chunks come in the order of their first record; the records of chunks that
    // overlap in time wait, in time order, until no later chunk can hold an earlier one.
    struct Item {
        int64_t time;
        uint64_t order;
        size_t at;  // in pool
        int64_t frame;
    };
    const auto before = [](const Item& a, const Item& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; };
    std::vector<Item> waiting, fresh, merged;
    size_t head = 0;  // waiting's first not yet handed on
    std::vector<double> pool;
    uint64_t order = 0;
    const auto emitBefore = [&](int64_t limit) {
        for (; head < waiting.size() && waiting[head].time < limit; ++head) {
            const Item& item = waiting[head];
            if (!row(static_cast<int32_t>(item.time), std::span(pool).subspan(item.at, valueCount), item.frame)) {
                ++head;
                return false;
            }
        }
        if (head == waiting.size()) {
            waiting.clear();
            head = 0;
            pool.clear();
        }
        return true;
    };
    Statements& s = *st_;
    try {
        // One read transaction: one snapshot, and no lock taken per statement.
        db_->BeginRead();
        int64_t afterFirst = from - Span(table), afterChunk = -1;
        std::vector<std::array<int64_t, 3>> rows;
        bool going = true;
        while (going) {
            s.scan->Reset();
            s.scan->Bind(1, static_cast<int64_t>(table));
            s.scan->Bind(2, afterFirst);
            s.scan->Bind(3, to);
            s.scan->Bind(4, afterChunk);
            s.scan->Bind(5, kRows);
            rows.clear();
            while (s.scan->Step()) rows.push_back({s.scan->Int(0), s.scan->Int(1), s.scan->Int(2)});
            // Not left on its row: that would keep this read's snapshot after it ends.
            s.scan->Reset();
            for (const auto& [first, chunkId, last] : rows) {
                afterFirst = first;
                afterChunk = chunkId;
                if (!(going = emitBefore(first))) break;
                if (last < from) continue;
                const HeldChunk& chunk = LoadChunk(chunkId);
                fresh.clear();
                for (size_t place = 0; place < chunk.entries.size(); ++place) {
                    const ChunkEntry& entry = chunk.entries[place];
                    if (entry.high < from || entry.low > to) continue;
                    const int64_t frame = FrameIdOf(chunkId, place);
                    for (const FrameRecord& record : reader_.Read(chunk.FrameBytes(place), entry.first, entry.length)) {
                        if (record.table != table || record.onBoardTime < from || record.onBoardTime > to) continue;
                        fresh.push_back({record.onBoardTime, order++, pool.size(), frame});
                        pool.insert(pool.end(), record.values.begin(), record.values.end());
                    }
                }
                if (!std::is_sorted(fresh.begin(), fresh.end(), before))
                    std::stable_sort(fresh.begin(), fresh.end(), before);
                if (waiting.empty()) {
                    waiting.swap(fresh);
                } else {
                    merged.clear();
                    std::merge(waiting.begin() + static_cast<std::ptrdiff_t>(head), waiting.end(), fresh.begin(),
                               fresh.end(), std::back_inserter(merged), before);
                    waiting.swap(merged);
                    head = 0;
                }
            }
            if (static_cast<int64_t>(rows.size()) < kRows) break;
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
        auto first = db_->Prepare("SELECT MIN(first) FROM spans WHERE tbl = $1");
        first->Bind(1, static_cast<int64_t>(table));
        if (!first->Step() || first->IsNull(0)) return std::make_pair(int64_t{0}, int64_t{-1});
        const int64_t from = first->Int(0);
        auto latest = db_->Prepare("SELECT MAX(first) FROM spans WHERE tbl = $1");
        latest->Bind(1, static_cast<int64_t>(table));
        const int64_t lastStart = latest->Step() && !latest->IsNull(0) ? latest->Int(0) : from;
        // The latest record is in a row that starts at most the widest span before the last start.
        auto last = db_->Prepare("SELECT MAX(last) FROM spans WHERE tbl = $1 AND first >= $2");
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
        // The stations in the order of their first reception of the frame, then by name.
        std::map<int64_t, int64_t> firstHeard;  // station id: earliest reception
        const auto heard = [&](int64_t station, int64_t received) {
            const auto [it, added] = firstHeard.emplace(station, received);
            if (!added) it->second = std::min(it->second, received);
        };
        db_->BeginRead();
        const HeldChunk& chunk = LoadChunk(ChunkOf(best->frame));
        const auto place = static_cast<size_t>(PlaceOf(best->frame));
        if (place < chunk.entries.size()) heard(chunk.entries[place].station, chunk.entries[place].received);
        Statement& later = *st_->heardOf;
        later.Reset();
        later.Bind(1, best->frame);
        while (later.Step()) heard(later.Int(0), later.Int(1));
        later.Reset();
        std::vector<std::tuple<int64_t, std::string>> stations;
        auto names = db_->Prepare("SELECT id, name FROM names WHERE kind = $1");
        names->Bind(1, int64_t{kStationName});
        while (names->Step())
            if (const auto it = firstHeard.find(names->Int(0)); it != firstHeard.end())
                stations.emplace_back(it->second, names->Text(1));
        names.reset();
        db_->Commit();
        std::sort(stations.begin(), stations.end());
        for (auto& [received, name] : stations) best->stations.push_back(std::move(name));
    } catch (const DbError& error) {
        db_->Rollback();
        why = where_ + ": " + error.what();
        return false;
    }
    return true;
}

}  // namespace kestrel::archive
