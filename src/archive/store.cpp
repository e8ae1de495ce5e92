// The store: opening, the schema of both databases, names and chunks.
#include "store.h"

#include <cstdlib>

namespace kestrel::archive {

namespace {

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
//
// One text for both databases; where they differ it names the difference:
//   {int}     a whole number: SQLite's INTEGER, PostgreSQL's BIGINT
//   {bytes}   SQLite's BLOB, PostgreSQL's BYTEA
//   {id}      a key the database numbers: SQLite's INTEGER PRIMARY KEY, PostgreSQL's BIGSERIAL
//   {keyed}   a table kept in its key's order, no row id: SQLite's WITHOUT ROWID
//             (PostgreSQL keeps no such order: nothing)
constexpr const char* kNames = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value {int} NOT NULL);
CREATE TABLE names(id {id}, kind {int} NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
)";
constexpr const char* kFrames = R"(
CREATE TABLE chunks(id {int} PRIMARY KEY, count {int} NOT NULL, received_low {int}, received_high {int},
                    entries {bytes} NOT NULL, hashes {bytes} NOT NULL, bytes {bytes} NOT NULL);
CREATE TABLE heard(frame {int} NOT NULL, station {int} NOT NULL, source {int} NOT NULL,
                   received {int} NOT NULL, PRIMARY KEY(frame, station, received)){keyed};
CREATE TABLE spans(tbl {int} NOT NULL, first {int} NOT NULL, chunk {int} NOT NULL, last {int} NOT NULL,
                   PRIMARY KEY(tbl, first, chunk)){keyed};
CREATE TABLE summary(tbl {int} NOT NULL, level {int} NOT NULL, bucket {int} NOT NULL, n {int} NOT NULL,
                     mins {bytes} NOT NULL, maxs {bytes} NOT NULL, PRIMARY KEY(tbl, level, bucket)){keyed};
)";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// The schema text in a database's words; temporary: tables for one connection only.
std::string SchemaText(const char* schema, Dialect dialect, bool temporary = false) {
    const bool sqlite = dialect == Dialect::Sqlite;
    std::string text = schema;
    ReplaceAll(text, "{int}", sqlite ? "INTEGER" : "BIGINT");
    ReplaceAll(text, "{bytes}", sqlite ? "BLOB" : "BYTEA");
    ReplaceAll(text, "{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY");
    ReplaceAll(text, "{keyed}", sqlite ? " WITHOUT ROWID" : "");
    if (temporary) ReplaceAll(text, "CREATE TABLE", "CREATE TEMP TABLE");
    return text;
}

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

// The schema version meta holds; none when it holds none.
std::optional<int64_t> SchemaVersion(Connection& db) {
    auto version = db.Prepare("SELECT value FROM meta WHERE key = 'schema'");
    if (!version->Step()) return std::nullopt;
    return version->Int(0);
}

void WriteSchemaVersion(Connection& db, bool first) {
    auto write = db.Prepare(first ? "INSERT INTO meta(key, value) VALUES ('schema', $1)"
                                  : "UPDATE meta SET value = $1 WHERE key = 'schema'");
    write->Bind(1, kSchemaVersion);
    write->Step();
}

// Runs work in a transaction begun already: committed when it ends, rolled back
// when it throws.
template <typename Work>
void Within(Connection& db, Work&& work) {
    try {
        work();
        db.Commit();
    } catch (const DbError&) {
        db.Rollback();
        throw;
    }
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

Store::Store(std::unique_ptr<Connection> connection, std::string where, bool writing)
    : db_(std::move(connection)), where_(std::move(where)), writing_(writing) {}

Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const std::string& where, bool writing, const Migration& migrate,
                                   std::string& why, bool* unreachable) {
    const bool shared = IsPostgresUrl(where);
    const std::string shown = shared ? UrlForMessages(where) : where;
    const auto made = !shared && writing ? MakeSqliteFile(where) : std::nullopt;
    try {
        auto connection = shared ? OpenPostgres(where) : OpenSqlite(where, writing ? Access::Write : Access::Read);
        std::unique_ptr<Store> store(new Store(std::move(connection), shown, writing));
        if (store->OpenSchema(migrate)) {
            store->PrepareStatements();
            return store;
        }
    } catch (const DbError& error) {
        why = shown + ": " + error.what();
        if (unreachable != nullptr) *unreachable = error.ConnectionLost();
        if (made) RemoveMadeFile(where, *made);
        return nullptr;
    }
    // Read, but of an older schema: brought up to date as a writer would.
    auto store = Open(where, true, migrate, why, unreachable);
    if (!store) why += " (its schema is older, and only a program that can write it brings it up to date)";
    return store;
}

std::optional<std::string> Store::Damage() {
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

void Store::BeginWrite() {
    db_->Begin();
    TakeWriteLock();
}

void Store::TakeWriteLock() {
    if (db_->Kind() == Dialect::Postgres) db_->Exec(kWriteLock);
}

void Store::CreateTemporarySchema() {
    // An empty file or database read: the tables, for this connection only.
    const bool sqlite = db_->Kind() == Dialect::Sqlite;
    // (A reader's SQLite connection writes nothing else.)
    if (sqlite) db_->Exec("PRAGMA query_only = 0");
    db_->Exec(SchemaText(kNames, db_->Kind(), true));
    db_->Exec(SchemaText(kFrames, db_->Kind(), true));
    WriteSchemaVersion(*db_, true);
    if (sqlite) db_->Exec("PRAGMA query_only = 1");
}

bool Store::OpenSchema(const Migration& migrate) {
    // Most opens find the schema as it should be: a read, which waits for no writer.
    db_->BeginRead();
    bool empty = false;
    int64_t found = 0;
    Within(*db_, [&] {
        empty = !db_->TableExists("meta");
        if (!empty) found = SchemaVersion(*db_).value_or(0);
    });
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
    Within(*db_, [&] {
        // Two programs opening a new PostgreSQL archive at once create it once.
        TakeWriteLock();
        if (!db_->TableExists("meta")) {
            CreateSchema();
            return;
        }
        const auto version = SchemaVersion(*db_);
        if (!version) throw DbError("no schema version: this is no Kestrel archive");
        if (*version > kSchemaVersion) throw Newer(*version);
        if (*version < kSchemaVersion) {
            migrate(*this, *version);
            WriteSchemaVersion(*db_, false);
            migrated = true;
        }
    });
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

void Store::CreateSchema() {
    db_->Exec(SchemaText(kNames, db_->Kind()));
    db_->Exec(SchemaText(kFrames, db_->Kind()));
    WriteSchemaVersion(*db_, true);
}

void Store::CreateFrameTables() {
    db_->Exec(SchemaText(kFrames, db_->Kind()));
    PrepareStatements();
}

void Store::PrepareStatements() {
    insertName_ = db_->Prepare("INSERT INTO names(kind, name) VALUES ($1, $2) ON CONFLICT DO NOTHING");
    selectName_ = db_->Prepare("SELECT id FROM names WHERE kind = $1 AND name = $2");
    loadChunk_ = db_->Prepare("SELECT entries, bytes FROM chunks WHERE id = $1");
}

bool Store::RolledBack(const DbError& error, bool mayRetry) {
    db_->Rollback();
    // Names and chunks written by the transaction that failed are gone with it.
    names_.clear();
    lastName_ = {};
    held_ = {};
    return mayRetry && WorthRetrying(error);
}

int64_t Store::NameId(int kind, std::string_view name) {
    auto& last = lastName_[static_cast<size_t>(kind)];
    if (last && last->first == name) return last->second;
    std::string named(name);
    const int64_t id = NameIdOf(kind, named);
    last.emplace(std::move(named), id);
    return id;
}

int64_t Store::NameIdOf(int kind, const std::string& name) {
    const auto key = std::make_pair(kind, name);
    if (const auto it = names_.find(key); it != names_.end()) return it->second;
    insertName_->Reset();
    insertName_->Bind(1, int64_t{kind});
    insertName_->Bind(2, name);
    insertName_->Step();
    selectName_->Reset();
    selectName_->Bind(1, int64_t{kind});
    selectName_->Bind(2, name);
    if (!selectName_->Step()) throw DbError("a name just written cannot be read back");
    const int64_t id = selectName_->Int(0);
    selectName_->Reset();
    names_.emplace(key, id);
    return id;
}

const HeldChunk& Store::LoadChunk(int64_t chunk) {
    if (held_.id == chunk && chunk != 0) return held_;
    loadChunk_->Reset();
    loadChunk_->Bind(1, chunk);
    if (!loadChunk_->Step()) throw DbError("a frame's chunk is missing");
    const bool whole = held_.Load(chunk, loadChunk_->Blob(0), loadChunk_->Blob(1));
    loadChunk_->Reset();
    if (!whole) throw DbError("a chunk of frames is damaged");
    return held_;
}

}  // namespace kestrel::archive
