// One thin shape over the two databases the archive writes to, SQLite and
// PostgreSQL, so the archive's own logic is written once. Statements number their
// parameters $1, $2 ..., which both databases read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrel::archive {

// A database that failed a step; the archive turns it into a message at its edge.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& what, bool connectionLost = false)
        : std::runtime_error(what), connectionLost_(connectionLost) {}
    bool ConnectionLost() const { return connectionLost_; }

private:
    bool connectionLost_;
};

enum class Dialect { Sqlite, Postgres };

class Statement {
public:
    virtual ~Statement() = default;
    // Parameters from 1; they keep their values until bound again.
    virtual void Bind(int index, int64_t value) = 0;
    virtual void Bind(int index, std::span<const uint8_t> blob) = 0;
    virtual void Bind(int index, std::string_view text) = 0;
    virtual void BindNull(int index) = 0;
    // A large blob of the row an INSERT makes, in the table's column named: SQLite
    // makes the row with room for it and writes it into the row's pages after the
    // insert, instead of copying it into a whole record first. The statement's other
    // values must give the row's rowid (an INTEGER PRIMARY KEY).
    virtual void BindIntoRow(int index, std::span<const uint8_t> blob, const char* table, const char* column) {
        (void)table;
        (void)column;
        Bind(index, blob);
    }
    // Runs the statement on the first call, then moves to the next row; false after
    // the last one. Columns from 0.
    virtual bool Step() = 0;
    virtual bool IsNull(int column) = 0;
    virtual int64_t Int(int column) = 0;
    virtual std::span<const uint8_t> Blob(int column) = 0;
    virtual std::string Text(int column) = 0;
    // Ready to run again with the bound values.
    virtual void Reset() = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect Kind() const = 0;
    virtual std::unique_ptr<Statement> Prepare(std::string_view sql) = 0;
    // Statements without parameters or rows, separated by ';'.
    virtual void Exec(std::string_view sql) = 0;
    // A write transaction: SQLite takes the write lock at once, so two writers wait
    // for each other instead of failing half-way.
    virtual void Begin() = 0;
    // A read transaction: all its statements see one snapshot.
    virtual void BeginRead() = 0;
    void Commit() { Exec("COMMIT"); }
    virtual void Rollback() = 0;
    virtual bool TableExists(std::string_view table) = 0;
};

enum class Access { Write, Read };

// Opens a SQLite file: to write, creating it and switching it to WAL mode; to read,
// changing nothing (a read-only file, another user's, reads all the same). Another
// program's database (tables, none of them Kestrel's) is refused untouched, as is
// a file that is no database. DbError when it cannot be opened.
std::unique_ptr<Connection> OpenSqlite(const std::string& path, Access access = Access::Write);

// Folds a SQLite file's write-ahead log into the file beside the connection that
// writes it, on a connection of its own: the log then stays short, and the fold's
// waits for the disk fall while the writer works instead of when it closes.
class LogFolder {
public:
    virtual ~LogFolder() = default;
    // Copies what the log holds of committed transactions into the file, as far as
    // no reader still needs the log; never waits for the writer.
    virtual void Fold() = 0;
};
// None when the file cannot be opened for it (the writer then folds alone).
std::unique_ptr<LogFolder> OpenLogFolder(const std::string& path);

// A SQLite file made for an archive that was not there; taken away again when the
// archive could not be made in it (no room on the disk), so nothing empty is left.
struct MadeFile {
    uint64_t device = 0, inode = 0;
    bool companions[3] = {};  // whether -wal, -shm and -journal were there before
};
std::optional<MadeFile> MakeSqliteFile(const std::string& path);
void RemoveMadeFile(const std::string& path, const MadeFile& made);
// Connects to PostgreSQL with a postgresql:// URL; DbError when it cannot.
std::unique_ptr<Connection> OpenPostgres(const std::string& url);

// The URL with its password, if any, left out, for messages.
std::string UrlForMessages(const std::string& url);

}  // namespace kestrel::archive
