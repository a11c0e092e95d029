#pragma once
// The periodic service: the 60-second save cycle and the daily purge.
#include <boost/asio/awaitable.hpp>

namespace talvex::services {

// One save cycle: memory release, log rotation, registry hand-over,
// options.json, storage.dat. Never runs twice at once (a second caller waits).
void handle();

// The periodic service task: returns after Stop() once its loop has ended.
boost::asio::awaitable<void> HelperService();
// Asks the periodic service to leave its loop and waits until it has.
boost::asio::awaitable<void> StopHelperService();

// The daily purge of old rows and the database compaction.
boost::asio::awaitable<void> PurgeTask();
// One purge with the cut-off one calendar month before now (local time).
boost::asio::awaitable<void> PurgeOnce();

}  // namespace talvex::services
