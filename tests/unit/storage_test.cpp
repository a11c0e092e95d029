/*
 * Exercises the SQLite accessor of the storage layer through a fixture. The fixture points the
 * options at a database file, builds the accessor lazily, and keeps a second raw connection for
 * reading and changing rows behind the accessor. Every accessor operation is a coroutine, run to
 * its end by Await on a fresh event loop. The exception is the concurrency tests, which share one
 * loop between two threads. The tests cover schema creation and upgrade, failures while opening,
 * conversion of rows read back, the events, notifications and statistics queries, purging by date,
 * and the process-wide accessor.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/embedded.h"
#include "common/json.h"
#include "common/options.h"
#include "services/registries.h"
#include "services/storage/accessor.h"
#include "services/storage/sqlite/accessor.h"
#include "services/storage/sqlite/database.h"
#include "test_support.h"

namespace talvex::storage {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using common::PanicError;
using sqlite::Connection;
using sqlite::SqliteAccessor;
using testing::LogCapture;
using testing::TempDirTest;
using testing::ZoneGuard;

// Runs one coroutine to its end on a fresh event loop and returns its value;
// an escaping exception is rethrown here.
template <class T>
T Await(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  // The completion handler records the outcome. The value is kept only when no exception escaped,
  // so the dereference below is reached only on success.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Overload for coroutines without a result, whose completion handler takes only the exception.
void Await(asio::awaitable<void> task) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Each test gets its own temporary directory, an info log level and a storage config naming
// db.sqlite3. TearDown restores the options and the level.
class StoreTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Saved so TearDown can put the previous level back.
    savedLevel_ = common::GetLevel();
    common::SetLevel(common::Level::Info);  // the store's own lines are at info
    UseFile(json::value("db.sqlite3"));
  }
  void TearDown() override {
    // The accessor is destroyed before the options are reset, so it closes while its own file
    // entry is still set.
    store_.reset();
    common::SetOptions(common::DefaultOptions());
    common::SetLevel(savedLevel_);
    TempDirTest::TearDown();
  }

  // Takes a json::value rather than a string, so tests can also set entries that are not text.
  static void UseFile(json::value file) {
    auto options = common::DefaultOptions();
    options.StorageConfig = json::object{{"File", std::move(file)}};
    common::SetOptions(options);
  }

  SqliteAccessor& Store() {
    // Created on first use. After Reopen, the next call builds a new accessor on the same file.
    if (!store_) store_ = std::make_unique<SqliteAccessor>();
    return *store_;
  }
  // A fresh accessor on the same file, as after a restart.
  SqliteAccessor& Reopen() {
    store_.reset();
    return Store();
  }

  // A second connection on the file, to look at and change rows behind the store.
  Connection& Raw() {
    // Opened on first use and kept until the fixture is destroyed.
    if (!raw_) raw_ = std::move(*Connection::Open("db.sqlite3", true, false));
    return *raw_;
  }
  // Fails the test with both the statement and the connection's error text.
  void Exec(const std::string& sql) { ASSERT_TRUE(Raw().Exec(sql)) << sql << ": " << Raw().ErrorText(); }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    auto statement = Raw().PrepareOnce(sql);
    // A statement that fails to prepare fails the test and yields an empty list.
    EXPECT_TRUE(statement) << sql;
    if (!statement) return values;
    while (statement->Next().value_or(false)) values.emplace_back(statement->ColumnText(0));
    return values;
  }
  std::int64_t Count(const std::string& table) {
    // Expects exactly one row. An empty result would index past the vector.
    return std::stoll(Column("SELECT count(*) FROM " + table)[0]);
  }

  // Opens and migrates the store through a harmless operation.
  void Ready() { ASSERT_TRUE(Await(Store().GetLastEvents("none", 1))); }

  std::unique_ptr<SqliteAccessor> store_;
  std::unique_ptr<Connection> raw_;
  common::Level savedLevel_ = common::Level::Info;
};

// Collects, in log order, each matched text up to the end of its line, without the trailing
// newline. A line holding two texts adds two entries. For example, "... msg=current db version is
// 0\n" gives "current db version is 0".
std::vector<std::string> Matching(const LogCapture& log, std::initializer_list<std::string_view> texts) {
  std::vector<std::string> found;
  for (const auto& line : log.Lines()) {
    for (auto text : texts) {
      auto pos = line.find(text);
      if (pos == std::string::npos) continue;
      auto end = line.find_last_not_of('\n');
      found.emplace_back(line.substr(pos, end + 1 - pos));
    }
  }
  return found;
}

// An empty file is first initialised to version 1 and then upgraded to version 2 within the same
// open. A second open only reports the version.
TEST_F(StoreTest, EmptyFileIsMigratedToTheNewestVersionInOneOpen) {
  LogCapture log;
  Ready();
  EXPECT_EQ(Matching(log, {"current db version is", "init db", "upgrade db"}),
            (std::vector<std::string>{"current db version is 0", "init db", "current db version is 1",
                                      "upgrade db", "current db version is 2"}));
  // One version row per applied script.
  EXPECT_EQ(Column("SELECT Version FROM version ORDER BY Id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"events", "notifications", "statistics", "version"}));
  EXPECT_EQ(Column("SELECT count(*) FROM sqlite_master WHERE type = 'index'")[0], "15");
  // The store switches the file to write-ahead logging.
  EXPECT_EQ(Column("PRAGMA journal_mode")[0], "wal");

  LogCapture again;
  Reopen();
  Ready();
  EXPECT_EQ(Matching(again, {"current db version is", "init db", "upgrade db"}),
            (std::vector<std::string>{"current db version is 2"}));
  // Reopening adds no version row.
  EXPECT_EQ(Count("version"), 2);
}

TEST_F(StoreTest, VersionOneIsUpgraded) {
  const auto* script = common::FindEmbedded("sql/version_1.sql");
  ASSERT_NE(script, nullptr);
  // The embedded version 1 script builds the old schema, and the row inserted next must survive
  // the upgrade.
  Exec(std::string(script->data));
  Exec("INSERT INTO events (AccountId, Type, Source, Message, Details) VALUES ('a', 2, 'admin', 'kept', '')");
  LogCapture log;
  Ready();
  EXPECT_EQ(Matching(log, {"current db version is", "init db", "upgrade db"}),
            (std::vector<std::string>{"current db version is 1", "upgrade db", "current db version is 2"}));
  auto events = Await(Store().GetLastEvents("a", 10));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].Message, "kept");
}

// Version rows 1 and 3 make opening panic with the number 3. The panic reaches the first awaiting
// caller as PanicError.
TEST_F(StoreTest, UnknownVersionPanicsInTheFirstCallerAndTheHandleStays) {
  Exec("CREATE TABLE version (Id INTEGER PRIMARY KEY NOT NULL, Version INTEGER NOT NULL, Created DATETIME)");
  Exec("INSERT INTO version (Version) VALUES (1), (3)");
  LogCapture log;
  // Opening runs on the blocking pool; the panic reaches the awaiting caller.
  EXPECT_THROW(Await(Store().SaveEvent(events::Event{.AccountId = "a", .Type = 2})), PanicError);
  EXPECT_TRUE(log.Contains("level=panic msg=db scheme version is not supported: 3"));
  // No second check: later operations run against the database as it is.
  auto status = Await(Store().SaveEvent(events::Event{.AccountId = "a", .Type = 2}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no such table: events");
  // The failed open added no version row.
  EXPECT_EQ(Count("version"), 2);
}

TEST_F(StoreTest, FailedScriptLeavesNoPartialSchema) {
  // A table in the place of the script's last index makes it fail after the
  // version row and the events table were made.
  Exec("CREATE TABLE events_Type_Created (x)");
  LogCapture log;
  // The panic surfaces from the first operation that opens the store.
  EXPECT_THROW(Ready(), PanicError);
  EXPECT_TRUE(log.Contains("level=panic msg=sql: there is already a table named events_Type_Created"));
  // Only the pre-existing table is left, so the version row and events table the script had made
  // were rolled back with it.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master ORDER BY name"),
            std::vector<std::string>{"events_Type_Created"});
}

TEST_F(StoreTest, FileThatIsNotADatabase) {
  // 8192 bytes of 'x' are not a valid database header.
  std::ofstream("db.sqlite3") << std::string(8192, 'x');
  LogCapture log;
  EXPECT_THROW(Ready(), PanicError);
  EXPECT_TRUE(log.Contains("sql: file is not a database"));
  // The store answers with errors from then on; nothing else is raised.
  auto saved = Await(Store().SaveStatistic(statistics::Statistic{.AgentId = 1, .Type = 1}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "file is not a database");
  auto read = Await(Store().GetStatistics(1, common::ZeroTime(), common::Now()));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "file is not a database");
}

TEST_F(StoreTest, FileThatCannotBeOpened) {
  UseFile(json::value("missing-directory/db.sqlite3"));
  LogCapture log;
  EXPECT_THROW(Ready(), PanicError);
  // The failure is logged twice: at error level by the connection and at panic level by the store.
  EXPECT_TRUE(log.Contains("level=error msg=connection: unable to open database file"));
  EXPECT_TRUE(log.Contains("level=panic msg=sql: unable to open database file"));
}

TEST_F(StoreTest, FileEntryMustBeTextAndIsReadAgainAfterAFailure) {
  // A number, null and an array are each refused for File, and so is a missing storage config.
  for (json::value bad : {json::value(5), json::value(nullptr), json::value(json::array{"db"})}) {
    UseFile(bad);
    EXPECT_THROW(Ready(), PanicError) << common::Serialize(bad);
  }
  common::Options options = common::DefaultOptions();
  options.StorageConfig.reset();
  common::SetOptions(options);
  EXPECT_THROW(Ready(), PanicError);
  // Nothing was kept: once the entry is right the same accessor opens.
  UseFile(json::value("db.sqlite3"));
  Ready();
  // The same store_ accessor that failed five times now opens and migrates normally.
  EXPECT_EQ(Count("version"), 2);
}

TEST_F(StoreTest, EventsKeepDetailsAsTextAndMapTypes) {
  Ready();
  json::value connection = json::object{{"Id", 7}, {"Name", "office"}, {"Port", 5900}};
  // The argument's Id of 99 is ignored, because the table assigns its own ids.
  ASSERT_TRUE(Await(Store().SaveEvent(events::Event{.AccountId = "acc",
                                                    .Id = 99,
                                                    .Type = 2,
                                                    .Source = "admin",
                                                    .Message = "added",
                                                    .Details = connection})));
  ASSERT_TRUE(Await(Store().SaveEvent(
      events::Event{.AccountId = "acc", .Type = 1, .Source = "12", .Message = "text", .Details = "plain"})));
  ASSERT_TRUE(Await(Store().SaveEvent(events::Event{.AccountId = "acc", .Type = 2, .Message = "none"})));
  ASSERT_TRUE(
      Await(Store().SaveEvent(events::Event{.AccountId = "ACC", .Type = 2, .Message = "other account"})));
  // A JSON object is stored as its serialized text and a string as is. Events without Details get
  // an empty text.
  EXPECT_EQ(Column("SELECT Details FROM events ORDER BY Id"),
            (std::vector<std::string>{R"({"Id":7,"Name":"office","Port":5900})", "plain", "", ""}));
  EXPECT_EQ(Column("SELECT Id FROM events ORDER BY Id")[0], "1");  // the argument's Id is not used

  auto events = Await(Store().GetLastEvents("acc", 10));
  ASSERT_TRUE(events);
  // The event stored under "ACC" is left out, so the account match is case-sensitive.
  ASSERT_EQ(events->size(), 3u);  // exact account match
  // Newest first: the last event saved for "acc" comes back at index 0.
  EXPECT_EQ((*events)[0].Message, "none");
  EXPECT_EQ((*events)[2].Message, "added");
  // Details come back as a JSON string holding the stored text, not as a parsed object.
  EXPECT_EQ((*events)[2].Details, json::value(R"({"Id":7,"Name":"office","Port":5900})"));
  EXPECT_EQ((*events)[1].Details, json::value("plain"));
  EXPECT_EQ((*events)[1].Source, "12");
  auto created = (*events)[0].CreatedDate;
  EXPECT_LE(std::chrono::abs(created - common::Now()), std::chrono::seconds(5));
  // The creation time is stored to whole seconds.
  EXPECT_EQ(created, std::chrono::floor<std::chrono::seconds>(created));

  auto limited = Await(Store().GetLastEvents("acc", 2));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);

  Exec("DELETE FROM events");
  // Types 1, 2 and 3 are kept when read. Stored values 5, -1 and 0 all read as type 0.
  for (int type : {1, 2, 3, 5, -1, 0}) {
    Exec("INSERT INTO events (AccountId, Type, Source, Message, Details) VALUES ('t', " +
         std::to_string(type) + ", 's', '" + std::to_string(type) + "', '')");
  }
  auto typed = Await(Store().GetLastEvents("t", 10));
  ASSERT_TRUE(typed);
  std::map<std::string, std::int64_t> types;
  for (const auto& event : *typed) types[event.Message] = event.Type;
  EXPECT_EQ(types, (std::map<std::string, std::int64_t>{
                       {"1", 1}, {"2", 2}, {"3", 3}, {"5", 0}, {"-1", 0}, {"0", 0}}));

  // Only rows whose stored type is 3 are returned.
  auto byType = Await(Store().GetLastEventsByType("t", 3, 10));
  ASSERT_TRUE(byType);
  ASSERT_EQ(byType->size(), 1u);
  EXPECT_EQ((*byType)[0].Message, "3");
}

// Each of the three bad rows has one defect: a text Type, a NULL Message, or a Created value that
// is not a time.
TEST_F(StoreTest, RowsThatDoNotConvertAreSkipped) {
  Ready();
  Exec("INSERT INTO events (AccountId, Type, Source, Message, Details) VALUES ('a', 2, 's', 'good', '')");
  Exec(
      "INSERT INTO events (AccountId, Type, Source, Message, Details) VALUES ('a', 'two', 's', 'bad type', "
      "'')");
  Exec("INSERT INTO events (AccountId, Type, Source, Message, Details) VALUES ('a', 2, 's', NULL, '')");
  Exec(
      "INSERT INTO events (AccountId, Type, Source, Message, Details, Created) VALUES ('a', 2, 's', 'bad "
      "time', "
      "'', 'yesterday')");
  LogCapture log;
  auto events = Await(Store().GetLastEvents("a", 10));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].Message, "good");
  // Each skipped row writes one "sql scan: " line, and the good row still comes back.
  EXPECT_EQ(Matching(log, {"sql scan: "}).size(), 3u);
}

TEST_F(StoreTest, Notifications) {
  Ready();
  // A missing id is reported with the error text "not found".
  auto notFound = Await(Store().GetNotification(42));
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error(), "not found");

  json::value details = json::object{{"Reason", "printer"}};
  ASSERT_TRUE(Await(Store().SaveNotification(
      {.AgentId = 1, .Type = 1, .Level = 3, .Message = "help", .Details = details})));
  ASSERT_TRUE(Await(Store().SaveNotification({.AgentId = 2, .Type = 2, .Message = "alert"})));
  ASSERT_TRUE(
      Await(Store().SaveNotification({.AgentId = 3, .Type = 5, .Message = "odd type", .Done = true})));

  auto first = Await(Store().GetNotification(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->AgentId, 1);
  EXPECT_EQ(first->Level, 3);
  EXPECT_FALSE(first->Done);
  EXPECT_EQ(first->Details, json::value(R"({"Reason":"printer"})"));
  auto odd = Await(Store().GetNotification(3));
  ASSERT_TRUE(odd);
  // A stored type of 5 reads back as 0.
  EXPECT_EQ(odd->Type, 0);
  EXPECT_TRUE(odd->Done);

  // An update changes Done, Message and Details only; the text read back stays as it was.
  first->Done = true;
  first->Message = "handled";
  first->Level = 9;
  // Saving a notification that already has an Id updates the existing row instead of adding a new
  // one, as the count of 3 below shows.
  ASSERT_TRUE(Await(Store().SaveNotification(*first)));
  auto updated = Await(Store().GetNotification(1));
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->Done);
  EXPECT_EQ(updated->Message, "handled");
  EXPECT_EQ(updated->Level, 3);
  // Details was a JSON string holding the text, and it is written back as that same text, not
  // quoted again.
  EXPECT_EQ(Column("SELECT Details FROM notifications WHERE Id = 1")[0], R"({"Reason":"printer"})");
  EXPECT_EQ(Count("notifications"), 3);

  Exec("UPDATE notifications SET Done = 2 WHERE Id = 2");  // only 1 reads as done
  auto notDone = Await(Store().GeNotDoneNotifications({1, 2, 3}));
  ASSERT_TRUE(notDone);
  ASSERT_EQ(notDone->size(), 0u);  // Done = 2 is not 0 either
  Exec("UPDATE notifications SET Done = 0 WHERE Id = 2");
  notDone = Await(Store().GeNotDoneNotifications({1, 2, 3}));
  ASSERT_TRUE(notDone);
  ASSERT_EQ(notDone->size(), 1u);
  EXPECT_EQ((*notDone)[0].Id, 2);

  // Newest first, limited to 2: ids 3 and 2 out of the three agents.
  auto last = Await(Store().GetLastNotifications({1, 2, 3}, 2));
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 2u);
  EXPECT_EQ((*last)[0].Id, 3);
  EXPECT_EQ((*last)[1].Id, 2);
  // Only agent 1 has rows among agents 1 and 9.
  auto someAgents = Await(Store().GetLastNotifications({1, 9}, 10));
  ASSERT_TRUE(someAgents);
  ASSERT_EQ(someAgents->size(), 1u);

  // An empty agent list gives an empty result, not an error.
  auto none = Await(Store().GetLastNotifications({}, 10));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto noneOpen = Await(Store().GeNotDoneNotifications({}));
  ASSERT_TRUE(noneOpen) << noneOpen.error();
  EXPECT_TRUE(noneOpen->empty());

  ASSERT_TRUE(Await(Store().DeleteNotificationsByAgentId(1)));
  // Only agent 1's row is removed.
  EXPECT_EQ(Column("SELECT AgentId FROM notifications ORDER BY Id"), (std::vector<std::string>{"2", "3"}));
}

TEST_F(StoreTest, Statistics) {
  Ready();
  json::value status = json::object{{"Cpu", 12}, {"Memory", json::array{1, 2}}};
  ASSERT_TRUE(Await(Store().SaveStatistic({.AgentId = 5, .Type = 1, .Details = status})));
  ASSERT_TRUE(Await(Store().SaveStatistic({.AgentId = 5, .Type = 1, .Details = json::object{{"Cpu", 13}}})));
  ASSERT_TRUE(Await(Store().SaveStatistic({.AgentId = 5, .Type = 1, .Details = json::object{{"Cpu", 14}}})));
  ASSERT_TRUE(Await(Store().SaveStatistic({.AgentId = 6, .Type = 2, .Details = json::object{{"Cpu", 99}}})));
  // Row 2 no longer parses as JSON, and the directly inserted row has type 7.
  Exec("UPDATE statistics SET Details = '{broken' WHERE Id = 2");
  Exec("INSERT INTO statistics (AgentId, Type, Details) VALUES (5, 7, '[1]')");

  LogCapture log;
  auto all = Await(
      Store().GetStatistics(5, common::Now() - std::chrono::hours(1), common::Now() + std::chrono::hours(1)));
  ASSERT_TRUE(all);
  // Agent 5 has rows 1, 2, 3 and 5. Row 2 is skipped, leaving 5, 3 and 1 in that order.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Id, 5);
  // Type 7 reads back as 0, while its details are kept.
  EXPECT_EQ((*all)[0].Type, 0);
  EXPECT_EQ((*all)[0].Details, json::value(json::array{1}));
  EXPECT_EQ((*all)[1].Details, json::value(json::object{{"Cpu", 14}}));
  EXPECT_EQ((*all)[2].Details, status);
  EXPECT_EQ(Matching(log, {"sql scan: "}).size(), 1u);

  // The range compares the database's UTC text, both ends included.
  Exec("UPDATE statistics SET Created = '2024-06-01 07:00:00' WHERE Id = 1");
  Exec("UPDATE statistics SET Created = '2024-06-01 08:00:00' WHERE Id = 3");
  // 10:00 at +03:00 is 07:00 UTC, so the window runs from 07:00 to 08:00 UTC and includes rows 1
  // and 3. Row 5 was created now, which is outside the window.
  auto start = *common::ParseTime("2024-06-01T10:00:00+03:00");
  auto range = Await(Store().GetStatistics(5, start, start + std::chrono::hours(1)));
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 2u);
  EXPECT_EQ((*range)[0].Id, 3);
  EXPECT_EQ((*range)[0].CreatedDate, *common::ParseTime("2024-06-01T08:00:00Z"));
  auto inner =
      Await(Store().GetStatistics(5, start + std::chrono::seconds(1), start + std::chrono::hours(1)));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->size(), 1u);

  ASSERT_TRUE(Await(Store().DeleteStatisticsByAgentId(5)));
  // Only agent 6's row remains.
  EXPECT_EQ(Column("SELECT AgentId FROM statistics"), (std::vector<std::string>{"6"}));
}

TEST_F(StoreTest, PurgeCutOffIsOneCalendarMonthBackInLocalTime) {
  // Sets the local time zone for this test only.
  ZoneGuard zone("MSK-3");  // UTC+3 all year
  Ready();
  const std::map<std::string, std::string> inserts = {
      {"events", "INSERT INTO events (Type, Created) VALUES (2, "},
      {"notifications",
       "INSERT INTO notifications (AgentId, Type, Done, Level, Created) VALUES (1, 1, 0, 0, "},
      {"statistics", "INSERT INTO statistics (AgentId, Type, Created) VALUES (1, 1, "}};
  for (const auto& [table, insert] : inserts) {
    for (const char* created : {"2024-06-01 06:59:59", "2024-06-01 07:00:00", "2024-06-01 07:00:01"}) {
      Exec(insert + "'" + created + "')");
    }
  }
  // Now is 1 July 10:00 local: the cut-off is 1 June 10:00 local, 07:00:00 UTC.
  auto cutoff = common::OneMonthBefore(*common::ParseTime("2024-07-01T10:00:00+03:00"));
  ASSERT_TRUE(Await(Store().DeleteEventsOlderDate(cutoff)));
  ASSERT_TRUE(Await(Store().DeleteNotificationsOlderDate(cutoff)));
  ASSERT_TRUE(Await(Store().DeleteStatisticsOlderDate(cutoff)));
  for (const char* table : {"events", "notifications", "statistics"}) {
    // Rows at exactly the cut-off are deleted too: 06:59:59 and 07:00:00 UTC go, and only 07:00:01
    // survives in each table.
    EXPECT_EQ(Column(std::string("SELECT Created FROM ") + table),
              (std::vector<std::string>{"2024-06-01 07:00:01"}))
        << table;
  }
}

// The statement of one caller can fail while the others of its transaction
// are stored; a failure that rolls the whole transaction back reaches every
// caller whose row went with it. Either way: ok <=> the row is in the table.
TEST_F(StoreTest, EachConcurrentWriterLearnsTheFateOfItsOwnRow) {
  // The refuse trigger aborts a single insert. The undo trigger rolls back the whole transaction
  // the insert was in, so rows saved in that transaction are lost too. Ids that match 77 modulo
  // 250 always give 27 modulo 50, so no id fires both triggers.
  Ready();
  Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON statistics WHEN NEW.AgentId % 50 = 13 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Exec(
      "CREATE TRIGGER undo BEFORE INSERT ON statistics WHEN NEW.AgentId % 250 = 77 "
      "BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END");
  constexpr int kRows = 2000;
  // One slot per row, filled by its coroutine. An empty slot means the save never finished.
  std::vector<std::optional<common::Status>> results(kRows);
  asio::io_context io;
  for (int i = 0; i < kRows; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          statistics::Statistic row{.AgentId = i, .Type = 1, .Details = json::object{{"n", i}}};
          results[i] = co_await Store().SaveStatistic(std::move(row));
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  // Two threads run the same loop, so saves from both overlap at the store.
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();

  std::set<std::int64_t> stored;
  for (const auto& id : Column("SELECT AgentId FROM statistics")) stored.insert(std::stoll(id));
  int refused = 0, rolledBack = 0, lostWithOthers = 0;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    // The core rule: a save reports success exactly when its row is in the table.
    EXPECT_EQ(results[i]->has_value(), stored.contains(i)) << i;
    if (*results[i]) continue;
    const auto& error = results[i]->error();
    if (i % 50 == 13) {
      EXPECT_EQ(error, "refused");
      ++refused;
    } else if (i % 250 == 77) {
      EXPECT_EQ(error, "rolled back");
      ++rolledBack;
    } else {
      EXPECT_EQ(error, "rolled back");
      ++lostWithOthers;
    }
  }
  // 2000 rows give 40 refused and 8 rolled back by their own trigger.
  EXPECT_EQ(refused, kRows / 50);
  EXPECT_EQ(rolledBack, kRows / 250);
  EXPECT_EQ(static_cast<std::int64_t>(stored.size()), kRows - refused - rolledBack - lostWithOthers);
}

TEST_F(StoreTest, OptimizeAndCleanWaitForQueuedWrites) {
  Ready();
  asio::io_context io;
  std::vector<common::Status> saves;
  std::optional<common::Status> optimized;
  std::mutex mutex;
  // 300 saves are queued, with Optimize spawned after the 151st, so it has to wait for writes
  // already queued.
  for (int i = 0; i < 300; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          statistics::Statistic row{.AgentId = i, .Type = 1, .Details = json::object{}};
          auto status = co_await Store().SaveStatistic(std::move(row));
          // Both threads push into saves, so the vector is guarded.
          std::lock_guard lock(mutex);
          saves.push_back(status);
        },
        asio::detached);
    if (i == 150) {
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { optimized = co_await Store().Optimize(); }, asio::detached);
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(optimized.has_value());
  EXPECT_TRUE(*optimized) << optimized->error();
  ASSERT_EQ(saves.size(), 300u);
  for (const auto& status : saves) EXPECT_TRUE(status);
  EXPECT_EQ(Count("statistics"), 300);

  LogCapture log;
  // Clean empties the tables and runs the initialisation again: version rows 1 and 2 are back, and
  // the store takes new writes.
  ASSERT_TRUE(Await(Store().Clean()));
  EXPECT_EQ(Count("statistics"), 0);
  EXPECT_EQ(Column("SELECT Version FROM version ORDER BY Id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(log.Contains("init db"));
  ASSERT_TRUE(Await(Store().SaveStatistic({.AgentId = 1, .Type = 1, .Details = json::object{}})));
  EXPECT_EQ(Count("statistics"), 1);
}

// The only test that uses the process-wide instance (created once per process).
TEST_F(StoreTest, ProcessWideAccessorAndDailyPurge) {
  {
    auto options = *common::GetOptions();
    options.StorageDriver = "mysql";
    common::SetOptions(options);
    LogCapture log;
    // An unknown driver name panics. The failed attempt leaves no instance behind, since a later
    // call succeeds.
    EXPECT_THROW(GetAccessor(), PanicError);
    EXPECT_TRUE(log.Contains("unknown storage driver"));
  }
  UseFile(json::value("db.sqlite3"));
  LogCapture log;
  Await(services::InitStorage());
  auto& store = GetAccessor();
  // Every call returns the same instance.
  EXPECT_EQ(&store, &GetAccessor());
  EXPECT_EQ(store.GetDescription(), "sqlite");
  EXPECT_EQ(Matching(log, {"accessor loaded"}), std::vector<std::string>{"accessor loaded sqlite driver"});
  EXPECT_FALSE(log.Contains("current db version"));  // Init leaves the opening to the first operation

  ASSERT_TRUE(Await(store.SaveEvent({.AccountId = "a", .Type = 2, .Message = "old"})));
  ASSERT_TRUE(Await(store.SaveStatistic({.AgentId = 1, .Type = 1, .Details = json::object{}})));
  ASSERT_TRUE(Await(store.SaveNotification({.AgentId = 1, .Type = 1, .Message = "old"})));
  // A purge at two seconds past now removes the rows just written from all three tables.
  Await(services::PurgeStorage(common::Now() + std::chrono::seconds(2)));
  EXPECT_EQ(Count("events") + Count("statistics") + Count("notifications"), 0);

  // Each failed step is logged and the next one still runs.
  Exec("DROP TABLE notifications");
  Exec("DROP TABLE statistics");
  LogCapture purge;
  Await(services::PurgeStorage(common::Now()));
  // Each failing step logs its own error, and the events step between them still runs.
  EXPECT_EQ(Matching(purge, {"failed: "}), (std::vector<std::string>{"failed: no such table: notifications",
                                                                     "failed: no such table: statistics"}));
  EXPECT_TRUE(purge.Contains("deleting old notifications failed: no such table: notifications"));
  EXPECT_TRUE(purge.Contains("deleting old statistics failed: no such table: statistics"));
  // The optimization step that follows does not report a failure.
  EXPECT_FALSE(purge.Contains("optimization failed"));
}

}  // namespace
}  // namespace talvex::storage
