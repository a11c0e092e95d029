/*
 * Wraps one SQLite connection and the statements run on it. Connection::Open applies the busy
 * time-out, synchronous and cache settings. Prepare hands out Statements that either borrow a
 * cached prepared handle or own a handle for one use. A Statement keeps its first bind error and
 * reports it at the first step, and RowReader converts the current row's columns, keeping the
 * first failure. A Statement borrowed from the cache must end before its Connection, whose
 * destructor finalizes every cached handle.
 */
#include "services/storage/sqlite/database.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/limits.h"

namespace talvex::storage::sqlite {

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_), bindError_(other.bindError_) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Owned handles come from PrepareOnce and are freed here; cached ones stay alive in the
  // connection and are only made ready for their next use.
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  // Later Bind calls still run but cannot replace the first failure code, and Next returns it
  // before stepping.
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

std::string Statement::ErrorText() const {
  // A bind failure leaves no message on the connection, so its text comes from the code itself.
  if (bindError_ != SQLITE_OK) return sqlite3_errstr(bindError_);
  return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

common::Status Statement::Run() {
  for (;;) {
    // Any rows the statement returns are stepped over and dropped.
    auto row = Next();
    if (!row) return common::Fail(row.error());
    if (!*row) break;
  }
  // Ready to run again with new bindings.
  sqlite3_reset(stmt_);
  return common::Ok();
}

common::Result<bool> Statement::Next() {
  if (bindError_ != SQLITE_OK) return common::Fail(ErrorText());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset now so that a failed statement ends its part in the transaction.
  std::string text = ErrorText();
  sqlite3_reset(stmt_);
  return common::Fail(std::move(text));
}

std::string_view Statement::ColumnText(int column) const {
  // A NULL column yields a null pointer and so an empty view; the view points into SQLite's buffer
  // and holds only until the statement steps or resets.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

common::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, bool create,
                                                             bool readOnlyUse) {
  // Each connection is used by one thread at a time: no per-call mutex.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // Without this flag, opening a missing file fails instead of creating an empty database.
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open can still allocate a handle, so it is closed here; closing null does nothing.
    sqlite3_close_v2(db);
    return common::Fail(std::move(text));
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(common::limits::kStoreBusyTimeout);
  // SQLite takes the time-out in milliseconds, so the limit is converted first.
  sqlite3_busy_timeout(db, static_cast<int>(timeout.count()));
  // Settings only: a file that is not a database fails later, at the first
  // statement that reads it, with the database's own error text.
  (void)connection->Exec("PRAGMA synchronous=NORMAL");
  // The statistics indexes take rows from every agent at once: their pages
  // must stay in memory, or each insert reads a page back from the file.
  (void)connection->Exec(fmt::format("PRAGMA cache_size=-{}", common::limits::kStoreCacheKiB));
  if (readOnlyUse) (void)connection->Exec("PRAGMA query_only=1");
  return connection;
}

Connection::~Connection() {
  // Cached handles are finalized first; otherwise sqlite3_close_v2 would put off the close until
  // they were.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

common::Status Connection::Exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return common::Ok();
  std::string error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return common::Fail(std::move(error));
}

common::Result<Statement> Connection::Prepare(const std::string& sql) {
  // Keyed by the exact SQL text, so a hit reuses the handle without parsing again.
  if (auto found = cache_.find(sql); found != cache_.end()) return Statement(found->second, false);
  // Entries are never evicted: once the cache is full, new texts are prepared per use and freed by
  // their Statement.
  if (cache_.size() >= common::limits::kStoreCachedStatements) return PrepareOnce(sql);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  // The message comes from the connection, which holds the text of the failed prepare.
  if (rc != SQLITE_OK) return common::Fail(ErrorText());
  cache_.emplace(sql, stmt);
  return Statement(stmt, false);
}

common::Result<Statement> Connection::PrepareOnce(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return common::Fail(ErrorText());
  return Statement(stmt, true);
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, overflow and any trailing or leading extra characters are rejected: "12" gives 12,
  // while "12a", "" and "+5" give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void RowReader::Reject(std::string_view name, std::string_view reason) {
  if (error_.empty()) error_ = fmt::format("column \"{}\": {}", name, reason);
}

std::int64_t RowReader::Int(int column, std::string_view name) {
  // Once the row has an error, further reads return 0 without looking at the column.
  if (!Ok()) return 0;
  switch (statement_.ColumnType(column)) {
    case SQLITE_INTEGER:
      return statement_.ColumnInt(column);
    case SQLITE_FLOAT: {
      // A float of 3.0 becomes 3, while 3.5 and 1e19 are rejected; the bounds sit just inside the
      // int64 range, so the cast cannot overflow.
      double value = statement_.ColumnDouble(column);
      // Only whole numbers inside the int64 range convert.
      if (std::trunc(value) == value && value >= -9.2e18 && value <= 9.2e18)
        return static_cast<std::int64_t>(value);
      Reject(name, fmt::format("converting {} to an integer is unsupported", value));
      return 0;
    }
    case SQLITE_NULL:
      Reject(name, "converting NULL to an integer is unsupported");
      return 0;
    // Text and blob columns reach this branch, so "42" stored as text reads as 42.
    default: {
      auto text = statement_.ColumnText(column);
      if (auto value = ParseInteger(text)) return *value;
      Reject(name, fmt::format("converting \"{}\" to an integer is unsupported", text));
      return 0;
    }
  }
}

std::string RowReader::Text(int column, std::string_view name) {
  if (!Ok()) return {};
  if (statement_.ColumnType(column) == SQLITE_NULL) {
    Reject(name, "converting NULL to text is unsupported");
    return {};
  }
  return std::string(statement_.ColumnText(column));
}

common::Time RowReader::DbTime(int column, std::string_view name) {
  if (!Ok()) return common::ZeroTime();
  // Times are stored as text, so an integer, float or NULL column is rejected without parsing.
  if (statement_.ColumnType(column) != SQLITE_TEXT) {
    Reject(name, "not a time text");
    return common::ZeroTime();
  }
  auto text = statement_.ColumnText(column);
  if (auto time = common::ParseDbTime(text)) return *time;
  Reject(name, fmt::format("cannot parse \"{}\" as a time", text));
  return common::ZeroTime();
}

}  // namespace talvex::storage::sqlite
