#pragma once
// A thin layer over one SQLite connection: opening with the store's settings,
// multi-statement scripts, and prepared statements kept for reuse.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::storage::sqlite {

// One use of a prepared statement. A statement from the connection's cache
// is reset and its bindings cleared when the use ends; an uncached one is
// finalized. Bind errors are reported by the first Run or Next.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view value);

  // Steps until the statement is done (statements without rows), then
  // resets it so that it can run again with new bindings.
  common::Status Run();
  // true with a row ready, false when done.
  common::Result<bool> Next();

  int ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  double ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view ColumnText(int column) const;

 private:
  std::string ErrorText() const;
  sqlite3_stmt* stmt_;
  bool owned_;
  int bindError_ = SQLITE_OK;
};

class Connection {
 public:
  // The store's settings on every connection: busy time-out, synchronous=NORMAL.
  // readOnlyUse adds query_only so that a reader can never write by mistake.
  static common::Result<std::unique_ptr<Connection>> Open(const std::string& path, bool create,
                                                          bool readOnlyUse);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of the text in turn; result rows are discarded.
  common::Status Exec(std::string_view sql);
  // A statement kept for reuse (bounded cache; beyond it the statement is
  // prepared for this use only).
  common::Result<Statement> Prepare(const std::string& sql);
  // A statement for this use only (texts that vary from call to call).
  common::Result<Statement> PrepareOnce(std::string_view sql);

  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::string ErrorText() const { return sqlite3_errmsg(db_); }
  sqlite3* Handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Conversions of one row's columns to record fields. The first column that
// does not convert is kept as the row's error, in the form
// "column \"Name\": <reason>"; later conversions of the row are skipped.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  std::int64_t Int(int column, std::string_view name);
  std::string Text(int column, std::string_view name);
  common::Time DbTime(int column, std::string_view name);

  // Marks the row unreadable because of this column (first reason kept).
  void Reject(std::string_view name, std::string_view reason);

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  const Statement& statement_;
  std::string error_;
};

// Integer form of a value stored as text, as SQLite's own conversions
// would not do it for us: the whole text must be a decimal integer.
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace talvex::storage::sqlite
