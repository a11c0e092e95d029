#pragma once
// The one place where the registries and the store plug into start-up and
// the periodic service. Adding a registry is one line in each function.
#include <boost/asio/awaitable.hpp>

#include "common/time.h"

namespace talvex::services {

// Loading step 2..6: agents, users and roles, groups, connections, accounts.
void LoadRegistries();
// Save cycle step 3: agents, connections, groups, accounts, users (+ roles).
void CloseRegistries();
// Purge task: rows created at or before the cut-off, then compaction. Each
// failure is logged at warning and the next step still runs.
boost::asio::awaitable<void> PurgeStorage(common::Time cutoff);

}  // namespace talvex::services

namespace talvex::services {

// Main task step 4: GetAccessor and Init; panics "storage init: %s".
boost::asio::awaitable<void> InitStorage();
// Main task step 5: the web service and the tunnel listener.
void StartListeners();

}  // namespace talvex::services
