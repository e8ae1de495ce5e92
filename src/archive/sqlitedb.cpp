// The archive's database shape over SQLite's C library.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "database.h"

namespace kestrel::archive {

namespace {

class SqliteStatement final : public Statement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void Bind(int index, int64_t value) override { Check(sqlite3_bind_int64(stmt_, Slot(index), value)); }
    void Bind(int index, std::span<const uint8_t> blob) override {
        // A frame of no bytes is still a value, not NULL.
        static const uint8_t kNothing = 0;
        Check(sqlite3_bind_blob(stmt_, Slot(index), blob.empty() ? &kNothing : blob.data(),
                                static_cast<int>(blob.size()), SQLITE_STATIC));
    }
    void Bind(int index, std::string_view text) override {
        Check(sqlite3_bind_text(stmt_, Slot(index), text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void BindNull(int index) override { Check(sqlite3_bind_null(stmt_, Slot(index))); }

    bool Step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_reset(stmt_);
        throw DbError(why);
    }
    bool IsNull(int column) override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    int64_t Int(int column) override { return sqlite3_column_int64(stmt_, column); }
    std::span<const uint8_t> Blob(int column) override {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
    }
    std::string Text(int column) override {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    void Reset() override { sqlite3_reset(stmt_); }

private:
    // SQLite numbers "$N" parameters in the order they first appear: the slot of $N.
    int Slot(int index) {
        if (static_cast<size_t>(index) >= slots_.size()) slots_.resize(static_cast<size_t>(index) + 1, 0);
        int& slot = slots_[static_cast<size_t>(index)];
        if (slot == 0) {
            std::string name = "$";
            name += std::to_string(index);
            slot = sqlite3_bind_parameter_index(stmt_, name.c_str());
            if (slot == 0) throw DbError("no parameter " + name);
        }
        return slot;
    }
    void Check(int rc) {
        if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::vector<int> slots_;
};

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override { sqlite3_close_v2(db_); }

    Dialect Kind() const override { return Dialect::Sqlite; }
    std::unique_ptr<Statement> Prepare(std::string_view sql) override {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db_));
        return std::make_unique<SqliteStatement>(db_, stmt);
    }
    void Exec(std::string_view sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string why = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw DbError(why);
        }
    }
    void Begin() override { Exec("BEGIN IMMEDIATE"); }
    void BeginRead() override { Exec("BEGIN"); }
    void Rollback() override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool TableExists(std::string_view table) override {
        auto stmt = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1");
        stmt->Bind(1, table);
        return stmt->Step();
    }

private:
    sqlite3* db_;
};

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path) {
    // No memory statistics: they cost a global lock around every allocation.
    // (Refused harmlessly when SQLite is running already.)
    static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)configured;
    sqlite3* db = nullptr;
    // A connection is used by one thread at a time: SQLite need not lock for each call.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(why);
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    // Writers of the same file (the window and a kestrel-decode run) wait for each
    // other's transactions; readers never wait.
    sqlite3_busy_timeout(db, 60000);
    // A read-only file opens read-only without complaint: writing is tried at once
    // so that the run says so before anything is decoded.
    if (sqlite3_db_readonly(db, "main") == 1) throw DbError("the archive file is read-only");
    // Large pages for a new file: the frames go in chunks of a few megabytes, which
    // SQLite writes a page at a time. (An existing file keeps its pages.)
    connection->Exec("PRAGMA page_size = 65536");
    connection->Exec("PRAGMA journal_mode = WAL");
    // In WAL mode a committed transaction survives a crash of the program; the
    // last ones may go with a crash of the whole machine.
    connection->Exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; PRAGMA mmap_size = 1073741824");
    // The log is folded into the file once it holds about 256 MB, and cut back to
    // 64 MB after that.
    const char* pageSql = "PRAGMA page_size";
    auto pageSize = connection->Prepare(pageSql);
    const int64_t page = pageSize->Step() ? std::max<int64_t>(pageSize->Int(0), 512) : 4096;
    pageSize.reset();
    connection->Exec("PRAGMA wal_autocheckpoint = " + std::to_string((int64_t{256} << 20) / page) +
                     "; PRAGMA journal_size_limit = " + std::to_string(int64_t{64} << 20));
    return connection;
}

}  // namespace kestrel::archive
