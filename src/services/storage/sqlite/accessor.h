#pragma once
// The SQLite store. One write connection owned by the writer thread takes
// every change; reads run on a small pool of their own with one connection
// per thread (WAL lets them read while the writer commits). The database is
// opened, and its schema brought to the newest version, by the first
// operation that needs it.
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "services/storage/accessor.h"
#include "services/storage/sqlite/database.h"
#include "services/storage/sqlite/writer.h"

namespace talvex::storage::sqlite {

// Newest schema version this server knows.
inline constexpr std::int64_t kSchemaVersion = 2;

class SqliteAccessor final : public Accessor {
 public:
  SqliteAccessor();
  ~SqliteAccessor() override;

  Task<common::Status> Clean() override;
  Task<common::Status> DeleteEventsOlderDate(common::Time t) override;
  Task<common::Status> DeleteNotificationsByAgentId(std::int64_t agentId) override;
  Task<common::Status> DeleteNotificationsOlderDate(common::Time t) override;
  Task<common::Status> DeleteStatisticsByAgentId(std::int64_t agentId) override;
  Task<common::Status> DeleteStatisticsOlderDate(common::Time t) override;
  Task<common::Result<std::vector<notifications::Notification>>> GeNotDoneNotifications(
      AgentIds agentIds) override;
  std::string GetDescription() const override { return "sqlite"; }
  Task<common::Result<std::vector<events::Event>>> GetLastEvents(std::string accountId,
                                                                 std::int64_t count) override;
  Task<common::Result<std::vector<events::Event>>> GetLastEventsByType(std::string accountId,
                                                                       std::int64_t type,
                                                                       std::int64_t count) override;
  Task<common::Result<std::vector<notifications::Notification>>> GetLastNotifications(
      AgentIds agentIds, std::int64_t count) override;
  Task<common::Result<notifications::Notification>> GetNotification(std::int64_t id) override;
  Task<common::Result<std::vector<statistics::Statistic>>> GetStatistics(std::int64_t agentId,
                                                                         common::Time start,
                                                                         common::Time end) override;
  Task<common::Status> Init() override;
  Task<common::Status> Optimize() override;
  Task<common::Status> SaveEvent(events::Event event) override;
  Task<common::Status> SaveNotification(notifications::Notification notification) override;
  Task<common::Status> SaveStatistic(statistics::Statistic statistic) override;

 private:
  Task<void> EnsureOpen();
  void Open();
  // The operations build their statement work in plain functions and hand it
  // to these coroutines. (g++ 12 destroys a lambda or a braced temporary
  // twice when it is built inside a co_await expression: keep them out.)
  Task<common::Status> Write(Writer::Work work);
  Task<common::Status> WriteAlone(Writer::Work work);
  Task<common::Status> DeleteOlder(const char* sql, common::Time t);
  Task<common::Status> DeleteByAgent(const char* sql, std::int64_t agentId);
  // Runs a read on the reader pool with a connection of its own.
  template <class F>
  auto Read(F read) -> Task<std::invoke_result_t<F, Connection&>>;
  common::Result<std::unique_ptr<Connection>> TakeReader();
  void ReturnReader(std::unique_ptr<Connection> connection);

  std::mutex openMutex_;  // guards the opening
  std::atomic<bool> opened_{false};
  std::string path_;
  std::unique_ptr<Connection> writeConnection_;

  std::mutex readersMutex_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;

  // Destroyed before the connections they use (members end in reverse order).
  Writer writer_;
  boost::asio::thread_pool readPool_;
};

// The stored form of Details: text as it is, any other value as its JSON
// encoding, nothing as the empty text.
std::string StoredDetails(const boost::json::value& details);

// Schema migration on an open connection: reads the version and runs the
// scripts until the newest version, logging each step. Panics on a script
// that fails and on a version it does not know.
void Migrate(Connection& connection);

}  // namespace talvex::storage::sqlite
