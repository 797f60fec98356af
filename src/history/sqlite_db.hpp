#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// What an SQLite failure means for the history.
enum class SqlFailure
{
    None,
    Busy,    // another connection holds the lock
    Corrupt, // not a database, or a damaged one
    Full,    // the disk (or the size limit) is full
    Other,
};

// The outcome of one SQLite call: its result code and, on failure, the message.
struct SqlStatus
{
    int code = 0; // SQLITE_OK
    std::string message;

    bool ok() const;
    SqlFailure failure() const;
};

// One connection, used by one thread at a time. Closed on destruction.
class SqliteDb
{
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // read_only: the file must exist and is never written.
    static SqlStatus open(const std::filesystem::path& file, bool read_only, SqliteDb& out);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    void close();

    // Runs statements that take no parameters (schema, pragmas, BEGIN/COMMIT).
    SqlStatus exec(const char* sql);
    // The first column of the first row of a statement without parameters.
    std::optional<std::int64_t> query_int(const char* sql, SqlStatus* status = nullptr);
    std::optional<std::string> query_text(const char* sql, SqlStatus* status = nullptr);
    // The last failure's code and message on this connection.
    SqlStatus last_status() const;

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement; values are only ever bound, never written into the SQL.
class SqlStatement
{
public:
    SqlStatement() = default;
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    static SqlStatus prepare(SqliteDb& db, const char* sql, SqlStatement& out);
    bool is_prepared() const { return stmt_ != nullptr; }

    // Parameters count from 1.
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view text);
    void bind(int index, const std::optional<int>& value); // nothing binds NULL
    void bind_null(int index);

    // Steps once: true with a row to read, false when done; a failure is in *status.
    bool step(SqlStatus& status);
    // Steps to the end (statements without rows).
    SqlStatus run();
    // Ready for new bindings.
    void reset();

    std::int64_t column_int(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    std::optional<int> column_optional_int(int index) const;
    bool column_is_null(int index) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless committed.
class SqlTransaction
{
public:
    explicit SqlTransaction(SqliteDb& db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    const SqlStatus& begun() const { return begun_; }
    SqlStatus commit();

private:
    SqliteDb& db_;
    SqlStatus begun_;
    bool open_ = false;
};
