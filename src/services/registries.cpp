#include "services/registries.h"

#include "common/log.h"
#include "common/tasks.h"
#include "services/tcp/tcp.h"

namespace talvex::services {

void LoadRegistries() {
  // agents::loadAgents();
  // users::loadUsers();
  // groups::loadGroups();
  // connections::loadConnections();
  // accounts::loadAccounts();
}

void CloseRegistries() {
  // agents::Close();
  // connections::Close();
  // groups::Close();
  // accounts::Close();
  // users::Close();
}

void PurgeStorage(common::Time cutoff) {
  (void)cutoff;
  // auto& store = storage::GetAccessor();
  // DeleteNotificationsOlderDate, DeleteEventsOlderDate, DeleteStatisticsOlderDate, Optimize
}

}  // namespace talvex::services

namespace talvex::services {

void InitStorage() {
  // auto status = storage::GetAccessor().Init();
  // if (!status) common::LogPanic("storage init: {}", status.error());
}

void StartListeners() {
  // common::Spawn(web::Thread());
  common::Spawn(tcp::Thread());
}

}  // namespace talvex::services
