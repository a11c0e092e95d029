/*
 * Implements the store on SQLite with one write connection and a pool of read connections. Nothing
 * is opened until the first operation: EnsureOpen runs Open on the blocking pool, which reads the
 * file path from the storage options, turns on WAL, runs the schema migration and starts writer_
 * on the write connection. Writes go through writer_ (Write, or WriteAlone for Clean and
 * Optimize); reads run on readPool_ threads, each borrowing an idle read connection from
 * idleReaders_ or opening a new one on path_. Query results pass through ReadRows and a scan
 * function that maps columns by position, dropping rows that fail to convert.
 */
#include "services/storage/sqlite/accessor.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "common/embedded.h"
#include "common/json.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "common/tasks.h"

namespace talvex::storage::sqlite {

namespace asio = boost::asio;
namespace json = boost::json;
using common::Fail;
using common::Result;
using common::Status;

namespace {

// Statements. Parameters are always bound; the only text filled in is a
// LIMIT count or an IN list, and both are made of integers alone.
constexpr const char* kReadVersion = "SELECT Version FROM version ORDER BY Id DESC LIMIT 1";
constexpr const char* kInsertEvent =
    "INSERT INTO events (AccountId, Type, Message, Details, Source) VALUES (?, ?, ?, ?, ?);";
// LIMIT {} is filled by fmt::format with the count before preparing; rows come newest id first.
constexpr const char* kSelectEvents =
    "SELECT AccountId, Id, Type, Source, Message, Details, Created FROM events WHERE AccountId = ? "
    "ORDER BY Id DESC, Created DESC LIMIT {}";
constexpr const char* kSelectEventsByType =
    "SELECT AccountId, Id, Type, Source, Message, Details, Created FROM events WHERE AccountId = ? "
    "AND Type = ? ORDER BY Id DESC, Created DESC LIMIT {}";
constexpr const char* kDeleteEventsOlder = "DELETE FROM events WHERE Created <= ?";
constexpr const char* kInsertNotification =
    "INSERT INTO notifications (AgentId, Type, Level, Done, Message, Details) VALUES (?, ?, ?, ?, ?, ?);";
constexpr const char* kUpdateNotification =
    "UPDATE notifications SET Done = ?, Message = ?, Details = ? WHERE Id = ?;";
constexpr const char* kSelectNotification =
    "SELECT Id, AgentId, Type, Level, Message, Done, Details, Created FROM notifications WHERE Id = ? LIMIT "
    "1";
// The first {} takes the comma-joined agent ids, the second the count.
constexpr const char* kSelectLastNotifications =
    "SELECT Id, AgentId, Type, Level, Message, Done, Details, Created FROM notifications WHERE AgentId IN "
    "({}) "
    "ORDER BY Id DESC, Created DESC LIMIT {}";
// No LIMIT: every pending notification of the listed agents is returned.
constexpr const char* kSelectNotDoneNotifications =
    "SELECT Id, AgentId, Type, Level, Message, Done, Details, Created FROM notifications WHERE AgentId IN "
    "({}) "
    "AND Done = 0 ORDER BY Id DESC, Created DESC";
constexpr const char* kDeleteNotificationsOlder = "DELETE FROM notifications WHERE Created <= ?";
constexpr const char* kDeleteNotificationsByAgent = "DELETE FROM notifications WHERE AgentId = ?";
constexpr const char* kInsertStatistic = "INSERT INTO statistics (AgentId, Type, Details) VALUES (?, ?, ?);";
// Both date bounds are inclusive.
constexpr const char* kSelectStatistics =
    "SELECT Id, AgentId, Type, Details, Created FROM statistics WHERE AgentId = ? AND Created >= ? AND "
    "Created <= ? ORDER BY Id DESC, Created DESC";
constexpr const char* kDeleteStatisticsOlder = "DELETE FROM statistics WHERE Created <= ?";
constexpr const char* kDeleteStatisticsByAgent = "DELETE FROM statistics WHERE AgentId = ?";
// Compaction first, then the integrity check, in one Exec call.
constexpr const char* kOptimize = "VACUUM; PRAGMA integrity_check;";

// Names of embedded scripts, looked up with FindEmbedded.
constexpr const char* kScriptVersion1 = "sql/version_1.sql";
constexpr const char* kScriptVersion2 = "sql/version_2.sql";
constexpr const char* kScriptClean = "sql/clean.sql";

// Ids {3, 7, 12} give "3,7,12"; an empty list gives "IN ()", which SQLite accepts and which
// matches no row.
std::string InList(const AgentIds& ids) {
  return fmt::format("{}", fmt::join(ids, ","));
}

// Stored values outside the known kinds read back as 0.
std::int64_t EventType(std::int64_t stored) {
  // Event kinds are 1 to 3: a stored 5 reads back as 0.
  return stored >= 1 && stored <= 3 ? stored : 0;
}
std::int64_t NotificationType(std::int64_t stored) {
  return stored == 1 || stored == 2 ? stored : 0;
}
std::int64_t StatisticType(std::int64_t stored) {
  return stored == 1 || stored == 2 ? stored : 0;
}

// Column positions follow kSelectEvents and kSelectEventsByType; read failures collect in row and
// are judged by ReadRows. Details is kept as a JSON string holding the stored text, not parsed.
events::Event ScanEvent(RowReader& row) {
  events::Event event;
  event.AccountId = row.Text(0, "AccountId");
  event.Id = row.Int(1, "Id");
  event.Type = EventType(row.Int(2, "Type"));
  event.Source = row.Text(3, "Source");
  event.Message = row.Text(4, "Message");
  event.Details = json::string(row.Text(5, "Details"));
  event.CreatedDate = row.DbTime(6, "Created");
  return event;
}

notifications::Notification ScanNotification(RowReader& row) {
  notifications::Notification notification;
  notification.Id = row.Int(0, "Id");
  notification.AgentId = row.Int(1, "AgentId");
  notification.Type = NotificationType(row.Int(2, "Type"));
  notification.Level = row.Int(3, "Level");
  notification.Message = row.Text(4, "Message");
  // Only a stored 1 means done; any other stored value reads as not done.
  notification.Done = row.Int(5, "Done") == 1;
  notification.Details = json::string(row.Text(6, "Details"));
  notification.CreatedDate = row.DbTime(7, "Created");
  return notification;
}

// Unlike events and notifications, Details is parsed as JSON; a parse failure rejects the row, so
// ReadRows leaves the sample out.
statistics::Statistic ScanStatistic(RowReader& row) {
  statistics::Statistic statistic;
  statistic.Id = row.Int(0, "Id");
  statistic.AgentId = row.Int(1, "AgentId");
  statistic.Type = StatisticType(row.Int(2, "Type"));
  auto details = row.Text(3, "Details");
  statistic.CreatedDate = row.DbTime(4, "Created");
  // Parsing only runs when every column was read.
  if (row.Ok()) {
    auto parsed = common::ParseJson(details);
    if (parsed) {
      statistic.Details = std::move(*parsed);
    } else {
      row.Reject("Details", parsed.error());
    }
  }
  return statistic;
}

// Reads every row of a query; a row that does not convert is logged and left out.
template <class Scan>
auto ReadRows(Statement& statement, Scan scan)
    -> Result<std::vector<std::invoke_result_t<Scan, RowReader&>>> {
  // A failed Next fails the whole query, dropping rows already read; Next yielding false ends it.
  std::vector<std::invoke_result_t<Scan, RowReader&>> rows;
  for (;;) {
    auto more = statement.Next();
    if (!more) return Fail(more.error());
    if (!*more) return rows;
    RowReader row(statement);
    auto record = scan(row);
    if (!row.Ok()) {
      common::LogWarning("sql scan: {}", row.Error());
      continue;
    }
    rows.push_back(std::move(record));
  }
}

// A script as one transaction: a failure half-way leaves no partial schema
// (for instance a version row without its tables).
Status RunScript(Connection& connection, const char* name, bool inTransaction) {
  // With inTransaction false the caller owns any transaction; Clean uses this form.
  const auto* script = common::FindEmbedded(name);
  if (script == nullptr) return Fail(fmt::format("missing script {}", name));
  if (!inTransaction) return connection.Exec(script->data);
  // BEGIN IMMEDIATE takes the database write lock up front, before any script statement runs.
  if (auto begin = connection.Exec("BEGIN IMMEDIATE"); !begin) return begin;
  auto status = connection.Exec(script->data);
  if (status) status = connection.Exec("COMMIT");
  // A failed COMMIT, or an error SQLite has already rolled back, may leave no transaction;
  // ROLLBACK is sent only when one is open.
  if (!status && connection.InTransaction()) (void)connection.Exec("ROLLBACK");
  return status;
}

// A failed query, no row or a value that is not an integer all count as 0.
std::int64_t ReadVersion(Connection& connection) {
  // A one-off statement; on a database without a version table, preparing fails and the version is
  // 0.
  auto statement = connection.PrepareOnce(kReadVersion);
  if (!statement) return 0;
  auto row = statement->Next();
  if (!row || !*row) return 0;
  RowReader reader(*statement);
  auto version = reader.Int(0, "Version");
  return reader.Ok() ? version : 0;
}

}  // namespace

// Stored Details text: a JSON string is stored raw ("ok" becomes ok), null becomes empty text,
// anything else its serialized JSON ({"a":1} stays {"a":1}).
std::string StoredDetails(const json::value& details) {
  if (details.is_string()) return std::string(details.get_string());
  if (details.is_null()) return {};
  return common::Serialize(details);
}

// Re-reads the version after every script: at 0 it runs version_1, and if that leaves version 1
// the next pass runs version_2, stopping when the read version equals kSchemaVersion. Any other
// version, or a failed script, panics; the 0 and 1 checks come before the kSchemaVersion check.
void Migrate(Connection& connection) {
  for (;;) {
    std::int64_t version = ReadVersion(connection);
    common::LogInfo("current db version is {}", version);
    const char* script = nullptr;
    if (version == 0) {
      common::LogInfo("init db");
      script = kScriptVersion1;
    } else if (version == 1) {
      common::LogInfo("upgrade db");
      script = kScriptVersion2;
    } else if (version == kSchemaVersion) {
      return;
    } else {
      common::LogPanic("db scheme version is not supported: {}", version);
    }
    if (auto status = RunScript(connection, script, true); !status)
      common::LogPanic("sql: {}", status.error());
  }
}

// Only the reader threads start here; the database opens on the first operation.
SqliteAccessor::SqliteAccessor() : readPool_(common::limits::kStoreReaderThreads) {}

SqliteAccessor::~SqliteAccessor() {
  // Reads end first: they use connections that the members below own.
  readPool_.join();
}

// Double-checked: EnsureOpen tests opened_ without the lock, and this re-test under openMutex_
// keeps two blocking callers from opening twice.
void SqliteAccessor::Open() {
  std::lock_guard lock(openMutex_);
  if (opened_.load(std::memory_order_acquire)) return;

  auto options = common::GetOptions();
  const json::value* file = options->StorageConfig ? options->StorageConfig->if_contains("File") : nullptr;
  // The path comes from the "File" member of StorageConfig; a missing config, a missing member or
  // a non-text value panics.
  if (file == nullptr || !file->is_string()) common::LogPanic("storage config: entry \"File\" is not a text");
  std::string path(file->get_string());

  auto connection = Connection::Open(path, true, false);
  if (!connection) {
    common::LogError("connection: {}", connection.error());
    common::LogPanic("sql: {}", connection.error());
  }
  // WAL lets the readers go on while the writer commits. A file that is not
  // a database refuses it here and fails visibly in the migration.
  (void)(*connection)->Exec("PRAGMA journal_mode=WAL");
  // path_ is set before opened_ is released, so readers that see opened_ true with acquire also
  // see the path.
  path_ = path;
  writeConnection_ = std::move(*connection);

  // The handle is kept even when the migration fails: later operations use
  // the database as it is and report their own errors.
  auto keep = [this] {
    writer_.Start(*writeConnection_);
    opened_.store(true, std::memory_order_release);
  };
  // Because keep runs on failure too, opened_ becomes true and a failed migration is not retried;
  // the exception is still rethrown to Open's caller.
  try {
    Migrate(*writeConnection_);
  } catch (...) {
    keep();
    throw;
  }
  keep();
}

// The first callers run Open on the blocking pool; each later call returns at once on the atomic
// flag.
Task<void> SqliteAccessor::EnsureOpen() {
  if (opened_.load(std::memory_order_acquire)) co_return;
  // Opening may wait on a locked file: never on an event-loop thread.
  auto open = [this] { Open(); };
  co_await common::RunBlocking(open);
}

// Every insert, update and delete goes through writer_, which was started on the single write
// connection.
Task<Status> SqliteAccessor::Write(Writer::Work work) {
  co_await EnsureOpen();
  co_return co_await writer_.Write(std::move(work), asio::use_awaitable);
}

// Reuses the most recently returned idle connection, else opens a new one on path_; the number of
// read connections grows to the most reads that ran at once. An open failure is returned as the
// error.
Result<std::unique_ptr<Connection>> SqliteAccessor::TakeReader() {
  {
    std::lock_guard lock(readersMutex_);
    if (!idleReaders_.empty()) {
      auto connection = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return connection;
    }
  }
  return Connection::Open(path_, false, true);
}

void SqliteAccessor::ReturnReader(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(readersMutex_);
  idleReaders_.push_back(std::move(connection));
}

// The read function runs on a readPool_ thread with a borrowed connection; its result, success or
// error, is returned after the connection goes back to idleReaders_. A failure to get a connection
// becomes the result's error.
template <class F>
auto SqliteAccessor::Read(F read) -> Task<std::invoke_result_t<F, Connection&>> {
  using R = std::invoke_result_t<F, Connection&>;
  co_await EnsureOpen();
  auto onPool = [this, read = std::move(read)]() -> asio::awaitable<R> {
    auto connection = TakeReader();
    if (!connection) co_return R(Fail(connection.error()));
    R result = read(**connection);
    ReturnReader(std::move(*connection));
    co_return result;
  };
  co_return co_await asio::co_spawn(readPool_, std::move(onPool), asio::use_awaitable);
}

// Like Write, but through writer_.Exclusive; used by Clean and Optimize.
Task<Status> SqliteAccessor::WriteAlone(Writer::Work work) {
  co_await EnsureOpen();
  co_return co_await writer_.Exclusive(std::move(work), asio::use_awaitable);
}

Task<Status> SqliteAccessor::Init() {
  co_return common::Ok();
}

// The clean script runs without its own transaction; a failure may leave one open, which is rolled
// back before Migrate rebuilds the schema. The result is the clean script's status, even when
// migration then succeeds.
Task<Status> SqliteAccessor::Clean() {
  return WriteAlone([](Connection& connection) {
    auto status = RunScript(connection, kScriptClean, false);
    if (!status && connection.InTransaction()) (void)connection.Exec("ROLLBACK");
    // An empty database is still a usable one: set the schema up again.
    Migrate(connection);
    return status;
  });
}

Task<Status> SqliteAccessor::Optimize() {
  return WriteAlone([](Connection& connection) { return connection.Exec(kOptimize); });
}

// The cut-off is formatted on the caller's side and captured by value, since the work runs later
// on the writer.
Task<Status> SqliteAccessor::DeleteOlder(const char* sql, common::Time t) {
  // The database keeps UTC text; like forms compare correctly as text.
  return Write([sql, cutoff = common::FormatDbTime(t)](Connection& connection) -> Status {
    auto statement = connection.Prepare(sql);
    if (!statement) return Fail(statement.error());
    return statement->Bind(1, cutoff).Run();
  });
}

Task<Status> SqliteAccessor::DeleteByAgent(const char* sql, std::int64_t agentId) {
  return Write([sql, agentId](Connection& connection) -> Status {
    auto statement = connection.Prepare(sql);
    if (!statement) return Fail(statement.error());
    return statement->Bind(1, agentId).Run();
  });
}

Task<Status> SqliteAccessor::DeleteEventsOlderDate(common::Time t) {
  return DeleteOlder(kDeleteEventsOlder, t);
}
Task<Status> SqliteAccessor::DeleteNotificationsOlderDate(common::Time t) {
  return DeleteOlder(kDeleteNotificationsOlder, t);
}
Task<Status> SqliteAccessor::DeleteStatisticsOlderDate(common::Time t) {
  return DeleteOlder(kDeleteStatisticsOlder, t);
}
Task<Status> SqliteAccessor::DeleteNotificationsByAgentId(std::int64_t agentId) {
  return DeleteByAgent(kDeleteNotificationsByAgent, agentId);
}
Task<Status> SqliteAccessor::DeleteStatisticsByAgentId(std::int64_t agentId) {
  return DeleteByAgent(kDeleteStatisticsByAgent, agentId);
}

// Details is converted once here; the work captures the event and that text by value.
Task<Status> SqliteAccessor::SaveEvent(events::Event event) {
  auto details = StoredDetails(event.Details);
  return Write([event = std::move(event), details = std::move(details)](Connection& connection) -> Status {
    auto statement = connection.Prepare(kInsertEvent);
    if (!statement) return Fail(statement.error());
    return statement->Bind(1, event.AccountId)
        .Bind(2, event.Type)
        .Bind(3, event.Message)
        .Bind(4, details)
        .Bind(5, event.Source)
        .Run();
  });
}

// Id 0 inserts with all fields; any other id updates only Done, Message and Details, leaving
// AgentId, Type and Level of the row as stored. Done goes in as 1 or 0.
Task<Status> SqliteAccessor::SaveNotification(notifications::Notification n) {
  // An update binds the stored form too: the text read back stays that text,
  // and no value can turn into a NULL that later reads would skip.
  auto details = StoredDetails(n.Details);
  return Write([n = std::move(n), details = std::move(details)](Connection& connection) -> Status {
    if (n.Id == 0) {
      auto statement = connection.Prepare(kInsertNotification);
      if (!statement) return Fail(statement.error());
      return statement->Bind(1, n.AgentId)
          .Bind(2, n.Type)
          .Bind(3, n.Level)
          .Bind(4, std::int64_t{n.Done ? 1 : 0})
          .Bind(5, n.Message)
          .Bind(6, details)
          .Run();
    }
    auto statement = connection.Prepare(kUpdateNotification);
    if (!statement) return Fail(statement.error());
    return statement->Bind(1, std::int64_t{n.Done ? 1 : 0})
        .Bind(2, n.Message)
        .Bind(3, details)
        .Bind(4, n.Id)
        .Run();
  });
}

// Only AgentId, Type and the Details text are bound; the rest of the argument is not used.
Task<Status> SqliteAccessor::SaveStatistic(statistics::Statistic s) {
  auto details = StoredDetails(s.Details);
  return Write(
      [agentId = s.AgentId, type = s.Type, details = std::move(details)](Connection& connection) -> Status {
        auto statement = connection.Prepare(kInsertStatistic);
        if (!statement) return Fail(statement.error());
        return statement->Bind(1, agentId).Bind(2, type).Bind(3, details).Run();
      });
}

Task<Result<std::vector<events::Event>>> SqliteAccessor::GetLastEvents(std::string accountId,
                                                                       std::int64_t count) {
  return Read([accountId = std::move(accountId), count](Connection& connection) {
    using R = Result<std::vector<events::Event>>;
    // Prepare, not PrepareOnce: the text varies only with count, so a repeated count can reuse a
    // kept statement.
    auto statement = connection.Prepare(fmt::format(kSelectEvents, count));
    if (!statement) return R(Fail(statement.error()));
    statement->Bind(1, accountId);
    return ReadRows(*statement, ScanEvent);
  });
}

Task<Result<std::vector<events::Event>>> SqliteAccessor::GetLastEventsByType(std::string accountId,
                                                                             std::int64_t type,
                                                                             std::int64_t count) {
  return Read([accountId = std::move(accountId), type, count](Connection& connection) {
    using R = Result<std::vector<events::Event>>;
    auto statement = connection.Prepare(fmt::format(kSelectEventsByType, count));
    if (!statement) return R(Fail(statement.error()));
    statement->Bind(1, accountId).Bind(2, type);
    return ReadRows(*statement, ScanEvent);
  });
}

Task<Result<std::vector<notifications::Notification>>> SqliteAccessor::GetLastNotifications(
    AgentIds agentIds, std::int64_t count) {
  return Read([agentIds = std::move(agentIds), count](Connection& connection) {
    using R = Result<std::vector<notifications::Notification>>;
    // The IN list differs from call to call: not worth keeping prepared.
    auto statement = connection.PrepareOnce(fmt::format(kSelectLastNotifications, InList(agentIds), count));
    if (!statement) return R(Fail(statement.error()));
    return ReadRows(*statement, ScanNotification);
  });
}

Task<Result<std::vector<notifications::Notification>>> SqliteAccessor::GeNotDoneNotifications(
    AgentIds agentIds) {
  return Read([agentIds = std::move(agentIds)](Connection& connection) {
    using R = Result<std::vector<notifications::Notification>>;
    auto statement = connection.PrepareOnce(fmt::format(kSelectNotDoneNotifications, InList(agentIds)));
    if (!statement) return R(Fail(statement.error()));
    return ReadRows(*statement, ScanNotification);
  });
}

// LIMIT 1 and the id key give at most one row; front() is only reached when the list is not empty.
Task<Result<notifications::Notification>> SqliteAccessor::GetNotification(std::int64_t id) {
  return Read([id](Connection& connection) -> Result<notifications::Notification> {
    auto statement = connection.Prepare(kSelectNotification);
    if (!statement) return Fail(statement.error());
    statement->Bind(1, id);
    auto rows = ReadRows(*statement, ScanNotification);
    if (!rows) return Fail(rows.error());
    if (rows->empty()) return Fail("not found");
    return std::move(rows->front());
  });
}

Task<Result<std::vector<statistics::Statistic>>> SqliteAccessor::GetStatistics(std::int64_t agentId,
                                                                               common::Time start,
                                                                               common::Time end) {
  // Both bounds become database time text and compare as text; a start of 10:00 and an end of
  // 11:00 UTC on one day keep samples created from 10:00 through 11:00 inclusive.
  return Read(
      [agentId, from = common::FormatDbTime(start), to = common::FormatDbTime(end)](Connection& connection) {
        using R = Result<std::vector<statistics::Statistic>>;
        auto statement = connection.Prepare(kSelectStatistics);
        if (!statement) return R(Fail(statement.error()));
        statement->Bind(1, agentId).Bind(2, from).Bind(3, to);
        return ReadRows(*statement, ScanStatistic);
      });
}

}  // namespace talvex::storage::sqlite
