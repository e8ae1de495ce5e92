// The archive's database shape over SQLite's C library.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "database.h"

namespace kestrel::archive {

namespace {

class SqliteStatement final : public Statement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void Bind(int index, int64_t value) override {
        Forget(index);
        Check(sqlite3_bind_int64(stmt_, Slot(index), value));
    }
    void Bind(int index, std::span<const uint8_t> blob) override {
        Forget(index);
        // A frame of no bytes is still a value, not NULL.
        static const uint8_t kNothing = 0;
        Check(sqlite3_bind_blob(stmt_, Slot(index), blob.empty() ? &kNothing : blob.data(),
                                static_cast<int>(blob.size()), SQLITE_STATIC));
    }
    void BindIntoRow(int index, std::span<const uint8_t> blob, const char* table, const char* column) override {
        Forget(index);
        // Zeros of the blob's size: as the row's last column they take no memory of
        // their own in the record, and the insert writes them straight into the pages.
        Check(sqlite3_bind_zeroblob(stmt_, Slot(index), static_cast<int>(blob.size())));
        if (!blob.empty()) intoRow_.push_back({index, blob, table, column});
    }
    void Bind(int index, std::string_view text) override {
        Forget(index);
        Check(sqlite3_bind_text(stmt_, Slot(index), text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void BindNull(int index) override {
        Forget(index);
        Check(sqlite3_bind_null(stmt_, Slot(index)));
    }

    bool Step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) {
            if (!intoRow_.empty()) WriteIntoRow();
            return false;
        }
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
    struct IntoRow {
        int index;
        std::span<const uint8_t> blob;
        const char* table;
        const char* column;
    };
    void Forget(int index) {
        std::erase_if(intoRow_, [index](const IntoRow& into) { return into.index == index; });
    }
    // The blobs bound to go into the row just inserted, over its zeros.
    void WriteIntoRow() {
        const sqlite3_int64 row = sqlite3_last_insert_rowid(db_);
        for (const IntoRow& into : intoRow_) {
            sqlite3_blob* handle = nullptr;
            int rc = sqlite3_blob_open(db_, "main", into.table, into.column, row, 1, &handle);
            if (rc == SQLITE_OK)
                rc = sqlite3_blob_write(handle, into.blob.data(), static_cast<int>(into.blob.size()), 0);
            const std::string why = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
            const int closed = sqlite3_blob_close(handle);
            if (rc != SQLITE_OK) throw DbError(why);
            if (closed != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
        }
    }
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
    std::vector<IntoRow> intoRow_;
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

// Another program's database is left as it is: one with tables but no `meta`
// naming Kestrel's schema. (A Kestrel archive has it from the transaction that
// made its tables.) A file that is no database fails its first read here.
void RefuseForeign(Connection& connection) {
    auto count = connection.Prepare("SELECT COUNT(*) FROM sqlite_master");
    if (!count->Step() || count->Int(0) == 0) return;
    count.reset();
    bool ours = false;
    if (connection.TableExists("meta")) {
        try {
            ours = connection.Prepare("SELECT 1 FROM meta WHERE key = 'schema'")->Step();
        } catch (const DbError&) {
        }
    }
    if (!ours) throw DbError("this is no Kestrel archive (it holds another program's tables); it is left as it is");
}

// A path as a file: URI, for opening with parameters.
std::string FileUri(const std::string& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kDigits[c >> 4];
            uri += kDigits[c & 15];
        }
    }
    return uri;
}

sqlite3* OpenHandle(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(why);
    }
    return db;
}

// The page cache held to about `bytes`, counted in pages of the file's own size (a
// size in kilobytes would be counted in pages of the size in use when it is set,
// before a new file's large pages: sixteen times the memory). The page size.
int64_t SetCache(Connection& connection, int64_t bytes) {
    auto pageSize = connection.Prepare("PRAGMA page_size");
    const int64_t page = pageSize->Step() ? std::max<int64_t>(pageSize->Int(0), 512) : 4096;
    pageSize.reset();
    connection.Exec("PRAGMA cache_size = " + std::to_string(std::max<int64_t>(bytes / page, 16)));
    return page;
}

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path, Access access) {
    // No memory statistics: they cost a global lock around every allocation.
    // (Refused harmlessly when SQLite is running already.)
    static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)configured;
    const bool write = access == Access::Write;
    // Reading never makes a file.
    struct stat st {};
    if (!write && ::stat(path.c_str(), &st) != 0) throw DbError(std::strerror(errno));
    // A connection is used by one thread at a time: SQLite need not lock for each call.
    // A reader opens a file it may write as a writer does (and writes nothing), so
    // that the last one to close it takes its -wal and -shm files away; a file it
    // may not write opens read-only.
    sqlite3* db = OpenHandle(path, SQLITE_OPEN_READWRITE | (write ? SQLITE_OPEN_CREATE : 0));
    // Reading a file in WAL mode needs its -shm file, made beside it when it is not
    // there. In a folder this user cannot write (another user's archive) and with no
    // writer at work (which keeps the -shm there), the file is read as it lies.
    const int probe = write ? SQLITE_OK : sqlite3_exec(db, "SELECT 1 FROM sqlite_master", nullptr, nullptr, nullptr) & 0xFF;
    if (probe == SQLITE_CANTOPEN || probe == SQLITE_READONLY) {
        sqlite3_close_v2(db);
        db = OpenHandle(FileUri(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    if (!write) connection->Exec("PRAGMA query_only = 1");
    // Writers of the same file (the window and a kestrel-decode run) wait for each
    // other's transactions; readers never wait.
    sqlite3_busy_timeout(db, 60000);
    // A read-only file opens read-only without complaint: a writer says so before
    // anything is decoded.
    if (write && sqlite3_db_readonly(db, "main") == 1) throw DbError("the archive file is read-only");
    RefuseForeign(*connection);
    connection->Exec("PRAGMA mmap_size = 1073741824");
    if (!write) {
        SetCache(*connection, int64_t{64} << 20);
        return connection;
    }
    // Large pages for a new file: the frames go in chunks of a few megabytes, which
    // SQLite writes a page at a time. (An existing file keeps its pages.)
    connection->Exec("PRAGMA page_size = 65536");
    connection->Exec("PRAGMA journal_mode = WAL");
    // In WAL mode a committed transaction survives a crash of the program; the
    // last ones may go with a crash of the whole machine.
    connection->Exec("PRAGMA synchronous = NORMAL");
    // The log is folded into the file once it holds about 256 MB, and cut back to
    // 64 MB after that.
    // The writer reads back little (names, the newest summaries, the chunk of a frame
    // heard again): pages it wrote need not stay in memory.
    const int64_t page = SetCache(*connection, int64_t{8} << 20);
    connection->Exec("PRAGMA wal_autocheckpoint = " + std::to_string((int64_t{256} << 20) / page) +
                     "; PRAGMA journal_size_limit = " + std::to_string(int64_t{64} << 20));
    return connection;
}

namespace {
class SqliteLogFolder final : public LogFolder {
public:
    explicit SqliteLogFolder(sqlite3* db) : db_(db) {}
    ~SqliteLogFolder() override { sqlite3_close_v2(db_); }
    void Fold() override {
        // A passive fold takes no lock the writer waits for; what it cannot copy yet
        // is copied by the next one.
        sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

private:
    sqlite3* db_;
};
}  // namespace

std::unique_ptr<LogFolder> OpenLogFolder(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // As the writer: the log is on the disk before the file changes, the file after.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return std::make_unique<SqliteLogFolder>(db);
}

namespace {
constexpr const char* kCompanions[3] = {"-wal", "-shm", "-journal"};
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

std::optional<MadeFile> MakeSqliteFile(const std::string& path) {
    MadeFile made;
    for (int i = 0; i < 3; ++i) made.companions[i] = Exists(path + kCompanions[i]);
    // Made here, exclusively: a file that was there is never taken away.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return std::nullopt;
    made.device = st.st_dev;
    made.inode = st.st_ino;
    return made;
}

void RemoveMadeFile(const std::string& path, const MadeFile& made) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_dev != made.device || st.st_ino != made.inode) return;
    // Still holding no table: no other program made an archive in it meanwhile.
    if (st.st_size != 0) {
        sqlite3* db = nullptr;
        int64_t tables = -1;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                tables = sqlite3_column_int64(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_close_v2(db);
        if (tables != 0) return;
    }
    ::unlink(path.c_str());
    for (int i = 0; i < 3; ++i)
        if (!made.companions[i]) ::unlink((path + kCompanions[i]).c_str());
}

}  // namespace kestrel::archive
