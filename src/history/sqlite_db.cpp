#include "history/sqlite_db.hpp"

#include <sqlite3.h>
#include <utility>

#include "base/paths.hpp"

bool SqlStatus::ok() const
{
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
}

SqlFailure SqlStatus::failure() const
{
    if (ok())
        return SqlFailure::None;
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return SqlFailure::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return SqlFailure::Corrupt;
    case SQLITE_FULL:
        return SqlFailure::Full;
    default:
        return SqlFailure::Other;
    }
}

namespace {

SqlStatus status_of(sqlite3* db, int code)
{
    SqlStatus status;
    status.code = code;
    if (!status.ok())
        status.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return status;
}

} // namespace

SqliteDb::~SqliteDb() { close(); }

SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
{
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

SqlStatus SqliteDb::open(const std::filesystem::path& file, bool read_only, SqliteDb& out)
{
    out.close();
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // SQLite takes file names as UTF-8 on every platform.
    sqlite3* db = nullptr;
    const int code =
        sqlite3_open_v2(path_to_utf8(file).c_str(), &db,
                        flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
    auto status = status_of(db, code);
    if (code != SQLITE_OK) {
        sqlite3_close(db);
        return status;
    }
    sqlite3_extended_result_codes(db, 1);
    out.db_ = db;
    return status;
}

void SqliteDb::close()
{
    if (db_) {
        // Statements are finalised by their owners first; v2 copes with any left.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

SqlStatus SqliteDb::exec(const char* sql)
{
    return status_of(db_, sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

std::optional<std::int64_t> SqliteDb::query_int(const char* sql, SqlStatus* status)
{
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(*this, sql, stmt);
    std::optional<std::int64_t> value;
    if (s.ok() && stmt.step(s))
        value = stmt.column_int(0);
    if (status)
        *status = s;
    return value;
}

std::optional<std::string> SqliteDb::query_text(const char* sql, SqlStatus* status)
{
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(*this, sql, stmt);
    std::optional<std::string> value;
    if (s.ok() && stmt.step(s))
        value = stmt.column_text(0);
    if (status)
        *status = s;
    return value;
}

SqlStatus SqliteDb::last_status() const
{
    return db_ ? status_of(db_, sqlite3_extended_errcode(db_)) : SqlStatus{SQLITE_MISUSE, "closed"};
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr))
    , db_(std::exchange(other.db_, nullptr))
{
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

SqlStatus SqlStatement::prepare(SqliteDb& db, const char* sql, SqlStatement& out)
{
    sqlite3_finalize(out.stmt_);
    out.stmt_ = nullptr;
    out.db_ = db.handle();
    const int code = sqlite3_prepare_v2(db.handle(), sql, -1, &out.stmt_, nullptr);
    return status_of(db.handle(), code);
}

void SqlStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
}

void SqlStatement::bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

void SqlStatement::bind(int index, std::string_view text)
{
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqlStatement::bind(int index, const std::optional<int>& value)
{
    if (value)
        sqlite3_bind_int64(stmt_, index, *value);
    else
        sqlite3_bind_null(stmt_, index);
}

void SqlStatement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

bool SqlStatement::step(SqlStatus& status)
{
    const int code = sqlite3_step(stmt_);
    status = status_of(db_, code);
    return code == SQLITE_ROW;
}

SqlStatus SqlStatement::run()
{
    SqlStatus status;
    while (step(status)) {
    }
    reset();
    return status;
}

void SqlStatement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t SqlStatement::column_int(int index) const
{
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

double SqlStatement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string SqlStatement::column_text(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::optional<int> SqlStatement::column_optional_int(int index) const
{
    if (column_is_null(index))
        return std::nullopt;
    return sqlite3_column_int(stmt_, index);
}

bool SqlStatement::column_is_null(int index) const
{
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

SqlTransaction::SqlTransaction(SqliteDb& db)
    : db_(db)
    , begun_(db.exec("BEGIN IMMEDIATE"))
    , open_(begun_.ok())
{
}

SqlTransaction::~SqlTransaction()
{
    if (open_)
        db_.exec("ROLLBACK");
}

SqlStatus SqlTransaction::commit()
{
    if (!open_)
        return begun_;
    auto status = db_.exec("COMMIT");
    // A failed COMMIT may leave the transaction open; the destructor rolls it back.
    open_ = !status.ok() && sqlite3_get_autocommit(db_.handle()) == 0;
    return status;
}
