// The archive's store: the connection to its database, the schema (made, checked,
// brought up to date), the names of stations and sources, and the chunks of frames
// read back. The appender fills it and the reader answers from it; both go through
// its one error path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chunks.h"
#include "database.h"
#include "framerecords.h"

namespace kestrel::archive {

// The schema this program writes. An archive of an older schema is brought up
// to it when opened; one of a newer schema is refused.
inline constexpr int64_t kSchemaVersion = 3;

// Names of stations and sources share one table.
inline constexpr int kStationName = 1;
inline constexpr int kSourceName = 2;

// The embedded archive's place: $XDG_DATA_HOME/kestrel/archive.sqlite, else
// ~/.local/share/kestrel/archive.sqlite.
std::string DefaultArchivePath();
bool IsPostgresUrl(const std::string& where);

class Store {
public:
    // Brings the frames of an archive of an older schema (`from`) into the tables
    // of this one, inside the transaction that found it older.
    using Migration = std::function<void(Store& store, int64_t from)>;

    // Opens the store at a file path or a postgresql:// URL: to write, creating it
    // or migrating its schema; to read, creating and changing nothing (an archive of
    // an older schema is opened to write after all, to bring it up to date). None,
    // with the reason, when it cannot be; unreachable: whether the database could
    // not be reached.
    static std::unique_ptr<Store> Open(const std::string& where, bool writing, const Migration& migrate,
                                       std::string& why, bool* unreachable);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Connection& Db() { return *db_; }
    bool Shared() const { return db_->Kind() == Dialect::Postgres; }
    // The path or URL, without a password.
    const std::string& Where() const { return where_; }

    // What SQLite's check finds wrong with the file; none for a sound one (or PostgreSQL).
    std::optional<std::string> Damage();
    // A write transaction, in turn with every other writer of the archive.
    void BeginWrite();
    // The frame tables of this schema (chunks, heard, spans, summary), for a migration.
    void CreateFrameTables();

    // The id of a station's or source's name, written the first time it is met.
    int64_t NameId(int kind, std::string_view name);
    // A chunk read back; the last one read is kept (chunks never change).
    const HeldChunk& LoadChunk(int64_t chunk);
    // The records of a frame, read from its bytes; valid until the next call.
    const std::vector<FrameRecord>& RecordsOf(std::span<const uint8_t> bytes, int first, int32_t length) {
        return records_.Read(bytes, first, length);
    }

    // The one error path: runs work, and when the database fails it the transaction
    // is rolled back, what was kept of names and chunks is forgotten (it may be gone
    // with the transaction), and the work runs again up to `retries` times when
    // another writer met it on the same rows; else false, with why naming the
    // archive and the failure and lost whether the connection went.
    template <typename Work>
    bool Guarded(Work&& work, std::string& why, bool* lost = nullptr, int retries = 0) {
        for (int attempt = 0;; ++attempt) {
            try {
                work();
                return true;
            } catch (const DbError& error) {
                if (RolledBack(error, attempt < retries)) continue;
                why = where_ + ": " + error.what();
                if (lost != nullptr) *lost = error.ConnectionLost();
                return false;
            }
        }
    }

private:
    Store(std::unique_ptr<Connection> connection, std::string where, bool writing);
    // False when an archive being read is of an older schema: a writer brings it up to date.
    bool OpenSchema(const Migration& migrate);
    void CreateSchema();
    void CreateTemporarySchema();
    void TakeWriteLock();
    void PrepareStatements();
    int64_t NameIdOf(int kind, const std::string& name);
    // Rolls back after a failure; whether the work is worth running again.
    bool RolledBack(const DbError& error, bool mayRetry);

    std::unique_ptr<Connection> db_;
    std::string where_;
    bool writing_;
    std::unique_ptr<Statement> insertName_, selectName_, loadChunk_;
    std::map<std::pair<int, std::string>, int64_t> names_;
    // The last name of each kind looked up: frames come in runs of one source and station.
    std::array<std::optional<std::pair<std::string, int64_t>>, 3> lastName_;
    HeldChunk held_;
    RecordReader records_;
};

}  // namespace kestrel::archive
