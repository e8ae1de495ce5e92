// The archive's database shape over PostgreSQL's C library (libpq). Parameters go
// as text (blobs as bytes), rows come back in binary form.
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "database.h"

namespace kestrel::archive {

namespace {

constexpr unsigned kInt8 = 20, kInt2 = 21, kInt4 = 23;

bool Lost(PGconn* conn) { return PQstatus(conn) != CONNECTION_OK; }

std::string ErrorOf(PGconn* conn, PGresult* result) {
    std::string why = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return why.empty() ? "PostgreSQL failed" : why;
}

// A server that answered and refused the login (a wrong or missing password, no
// such database or role, no entry for this user) was given wrong settings: waiting
// will not help. No answer, or a server starting, stopping or full, may pass.
bool Refused(PGconn* conn, const std::string& why) {
    if (PQconnectionNeedsPassword(conn)) return true;
    static constexpr const char* kRefusals[] = {"authentication failed", "does not exist", "no pg_hba.conf entry",
                                                "not permitted to log in", "permission denied"};
    return std::any_of(std::begin(kRefusals), std::end(kRefusals),
                       [&](const char* refusal) { return why.find(refusal) != std::string::npos; });
}

class PgStatement final : public Statement {
public:
    PgStatement(PGconn* conn, std::weak_ptr<void> open, std::string name, int params)
        : conn_(conn), open_(std::move(open)), name_(std::move(name)), values_(static_cast<size_t>(params)),
          isNull_(static_cast<size_t>(params), true), isBlob_(static_cast<size_t>(params), false) {}
    ~PgStatement() override {
        PQclear(result_);
        // The server keeps a prepared statement for as long as the connection lives:
        // it is let go with the statement (not possible in a failed transaction, which
        // is rolled back anyway).
        if (!open_.expired() && !Lost(conn_) && PQtransactionStatus(conn_) != PQTRANS_INERROR)
            PQclear(PQexec(conn_, ("DEALLOCATE " + name_).c_str()));
    }

    void Bind(int index, int64_t value) override { Set(index, std::to_string(value), false); }
    void Bind(int index, std::span<const uint8_t> blob) override {
        Set(index, std::string(reinterpret_cast<const char*>(blob.data()), blob.size()), true);
    }
    void Bind(int index, std::string_view text) override { Set(index, std::string(text), false); }
    void BindNull(int index) override { isNull_.at(static_cast<size_t>(index - 1)) = true; }

    bool Step() override {
        if (!ran_) Run();
        ++row_;
        return row_ < PQntuples(result_);
    }
    bool IsNull(int column) override { return PQgetisnull(result_, row_, column) != 0; }
    int64_t Int(int column) override {
        const auto* data = reinterpret_cast<const uint8_t*>(PQgetvalue(result_, row_, column));
        const unsigned type = PQftype(result_, column);
        const int size = type == kInt8 ? 8 : type == kInt4 ? 4 : type == kInt2 ? 2 : 0;
        if (size == 0 || PQgetlength(result_, row_, column) != size) throw DbError("a number column of another type");
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) value = value << 8 | data[i];
        // Sign-extend the narrower types.
        const int shift = 64 - 8 * size;
        return static_cast<int64_t>(value << shift) >> shift;
    }
    std::span<const uint8_t> Blob(int column) override {
        return {reinterpret_cast<const uint8_t*>(PQgetvalue(result_, row_, column)),
                static_cast<size_t>(PQgetlength(result_, row_, column))};
    }
    std::string Text(int column) override {
        return std::string(PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column)));
    }
    void Reset() override {
        PQclear(result_);
        result_ = nullptr;
        ran_ = false;
    }

private:
    void Set(int index, std::string value, bool blob) {
        const auto i = static_cast<size_t>(index - 1);
        values_.at(i) = std::move(value);
        isNull_[i] = false;
        isBlob_[i] = blob;
    }
    void Run() {
        Reset();
        std::vector<const char*> values(values_.size());
        std::vector<int> lengths(values_.size()), formats(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) {
            values[i] = isNull_[i] ? nullptr : values_[i].data();
            lengths[i] = static_cast<int>(values_[i].size());
            formats[i] = isBlob_[i] ? 1 : 0;
        }
        result_ = PQexecPrepared(conn_, name_.c_str(), static_cast<int>(values.size()), values.data(), lengths.data(),
                                 formats.data(), 1);
        ran_ = true;
        row_ = -1;
        const auto status = PQresultStatus(result_);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw DbError(ErrorOf(conn_, result_), Lost(conn_));
    }

    PGconn* conn_;
    std::weak_ptr<void> open_;  // expired once the connection is closed
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> isNull_;
    std::vector<bool> isBlob_;
    PGresult* result_ = nullptr;
    bool ran_ = false;
    int row_ = -1;
};

// The highest $N in a statement.
int ParameterCount(std::string_view sql) {
    int highest = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '$') continue;
        int n = 0;
        while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') n = n * 10 + (sql[++i] - '0');
        highest = std::max(highest, n);
    }
    return highest;
}

class PgConnection final : public Connection {
public:
    explicit PgConnection(PGconn* conn) : conn_(conn) {}
    ~PgConnection() override { PQfinish(conn_); }

    Dialect Kind() const override { return Dialect::Postgres; }
    std::unique_ptr<Statement> Prepare(std::string_view sql) override {
        std::string name = "k" + std::to_string(++statements_);
        PGresult* result = PQprepare(conn_, name.c_str(), std::string(sql).c_str(), 0, nullptr);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string why = ok ? "" : ErrorOf(conn_, result);
        PQclear(result);
        if (!ok) throw DbError(why, Lost(conn_));
        return std::make_unique<PgStatement>(conn_, open_, std::move(name), ParameterCount(sql));
    }
    void Exec(std::string_view sql) override {
        PGresult* result = PQexec(conn_, std::string(sql).c_str());
        const auto status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        const std::string why = ok ? "" : ErrorOf(conn_, result);
        PQclear(result);
        if (!ok) throw DbError(why, Lost(conn_));
    }
    // Read committed whatever the server's default: a writer that waited for the
    // write lock sees what the writer before it committed.
    void Begin() override { Exec("BEGIN ISOLATION LEVEL READ COMMITTED"); }
    void BeginRead() override { Exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"); }
    void Rollback() override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE && !Lost(conn_)) PQclear(PQexec(conn_, "ROLLBACK"));
    }
    bool TableExists(std::string_view table) override {
        auto stmt = Prepare("SELECT 1 FROM pg_tables WHERE schemaname = current_schema() AND tablename = $1");
        stmt->Bind(1, table);
        return stmt->Step();
    }

private:
    PGconn* conn_;
    std::shared_ptr<void> open_ = std::make_shared<int>(0);
    int statements_ = 0;
};

}  // namespace

std::string UrlForMessages(const std::string& url) {
    // postgresql://user:secret@host/db -> postgresql://user@host/db; a password
    // given as a parameter (?password=...) goes too.
    std::string text = url;
    const size_t scheme = text.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = text.find('@', start);
    const size_t slash = text.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < at) text.erase(colon, at - colon);
    }
    const size_t query = text.find('?');
    if (query != std::string::npos && text.find("password", query) != std::string::npos) text.erase(query);
    return text;
}

std::unique_ptr<Connection> OpenPostgres(const std::string& url) {
    // libpq reads the password from the URL, PGPASSWORD or the password file
    // (PGPASSFILE, ~/.pgpass) by itself; it never prints one.
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {url.c_str(), "5", "kestrel-archive", nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr) throw DbError("out of memory", true);
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = ErrorOf(conn, nullptr);
        const bool refused = Refused(conn, why);
        PQfinish(conn);
        throw DbError(why, !refused);
    }
    // The server's notices (a shutdown under way, say) are no business of the user's.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    auto connection = std::make_unique<PgConnection>(conn);
    connection->Exec("SET client_min_messages = warning");
    return connection;
}

}  // namespace kestrel::archive
