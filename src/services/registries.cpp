/*
 * Wires the registries and the store into start-up, the save cycle and the purge task.
 * PurgeStorage deletes old notifications, events and statistics with one cut-off and then
 * compacts, logging each failure and going on; StartListeners spawns the web task, installs the
 * tunnel-restart hook and spawns the tunnel task.
 */
#include "services/registries.h"

#include "common/log.h"
#include "common/tasks.h"
#include "components/accounts/accounts.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "components/groups/groups.h"
#include "components/users/users.h"
#include "services/storage/accessor.h"
#include "services/tcp/tcp.h"
#include "services/web/server.h"

namespace talvex::services {

void LoadRegistries() {
  agents::loadAgents();
  users::loadUsers();
  groups::loadGroups();
  connections::loadConnections();
  accounts::loadAccounts();
}

void CloseRegistries() {
  agents::Close();
  connections::Close();
  groups::Close();
  accounts::Close();
  users::Close();
}

boost::asio::awaitable<void> PurgeStorage(common::Time cutoff) {
  auto& store = storage::GetAccessor();
  if (auto s = co_await store.DeleteNotificationsOlderDate(cutoff); !s)
    common::LogWarning("deleting old notifications failed: {}", s.error());
  if (auto s = co_await store.DeleteEventsOlderDate(cutoff); !s)
    common::LogWarning("deleting old events failed: {}", s.error());
  if (auto s = co_await store.DeleteStatisticsOlderDate(cutoff); !s)
    common::LogWarning("deleting old statistics failed: {}", s.error());
  if (auto s = co_await store.Optimize(); !s) common::LogWarning("optimization failed: {}", s.error());
}

}  // namespace talvex::services

namespace talvex::services {

// A failed Init panics; the SQLite accessor's Init returns Ok at once, and opening waits for the
// first operation.
boost::asio::awaitable<void> InitStorage() {
  auto status = co_await storage::GetAccessor().Init();
  if (!status) common::LogPanic("storage init: {}", status.error());
}

void StartListeners() {
  common::Spawn(web::Thread());
  // The hook restarts the tunnel listener synchronously and completes without suspending.
  web::SetTunnelRestart([]() -> boost::asio::awaitable<void> {
    tcp::Restart();
    co_return;
  });
  common::Spawn(tcp::Thread());
}

}  // namespace talvex::services
