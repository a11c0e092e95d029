#pragma once
// The store of events, notifications and statistics, behind one interface.
// Every operation that touches the database is a coroutine: the caller's
// event-loop thread never waits on SQLite. Failures come back as values with
// the database's error text; callers log them and go on.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/time.h"
#include "components/events/event.h"
#include "components/notifications/notification.h"
#include "components/statistics/statistic.h"

namespace talvex::storage {

template <class T>
using Task = boost::asio::awaitable<T>;
using AgentIds = std::vector<std::int64_t>;

class Accessor {
 public:
  virtual ~Accessor() = default;

  // Removes every row and the schema, then sets the schema up again.
  virtual Task<common::Status> Clean() = 0;
  // Rows created at or before the point in time.
  virtual Task<common::Status> DeleteEventsOlderDate(common::Time t) = 0;
  virtual Task<common::Status> DeleteNotificationsByAgentId(std::int64_t agentId) = 0;
  virtual Task<common::Status> DeleteNotificationsOlderDate(common::Time t) = 0;
  virtual Task<common::Status> DeleteStatisticsByAgentId(std::int64_t agentId) = 0;
  virtual Task<common::Status> DeleteStatisticsOlderDate(common::Time t) = 0;
  // Notifications of these agents not yet done, newest first. Empty list: none.
  virtual Task<common::Result<std::vector<notifications::Notification>>> GeNotDoneNotifications(
      AgentIds agentIds) = 0;
  virtual std::string GetDescription() const = 0;
  // The newest count events of one account.
  virtual Task<common::Result<std::vector<events::Event>>> GetLastEvents(std::string accountId,
                                                                         std::int64_t count) = 0;
  virtual Task<common::Result<std::vector<events::Event>>> GetLastEventsByType(std::string accountId,
                                                                               std::int64_t type,
                                                                               std::int64_t count) = 0;
  // The newest count notifications of these agents. Empty list: none.
  virtual Task<common::Result<std::vector<notifications::Notification>>> GetLastNotifications(
      AgentIds agentIds, std::int64_t count) = 0;
  // Error "not found" when no readable row has this id.
  virtual Task<common::Result<notifications::Notification>> GetNotification(std::int64_t id) = 0;
  // Samples of one agent created within [start, end], newest first.
  virtual Task<common::Result<std::vector<statistics::Statistic>>> GetStatistics(std::int64_t agentId,
                                                                                 common::Time start,
                                                                                 common::Time end) = 0;
  // Succeeds at once: the database is opened by the first operation that needs it.
  virtual Task<common::Status> Init() = 0;
  // Compacts the database and checks its integrity (blocking pool).
  virtual Task<common::Status> Optimize() = 0;
  // Id and CreatedDate of the argument are ignored; the database sets them.
  virtual Task<common::Status> SaveEvent(events::Event event) = 0;
  // Id 0 inserts; otherwise updates Done, Message and Details of that row.
  virtual Task<common::Status> SaveNotification(notifications::Notification notification) = 0;
  virtual Task<common::Status> SaveStatistic(statistics::Statistic statistic) = 0;
};

// The process-wide instance, created on the first call from the options'
// StorageDriver ("sqlite"); logs "accessor loaded %s driver". Any other driver
// is a panic ("unknown storage driver").
Accessor& GetAccessor();

}  // namespace talvex::storage
