/*
 * Runs the save cycle every kSaveCycle on the event loop, with each cycle's work on the blocking
 * pool, and starts the purge task. Two one-slot channels form a stop handshake: StopHelperService
 * posts on StopQueue, the loop breaks and posts on LoopEnded, and the stopper waits for that post.
 * saveMutex keeps a timed cycle and a direct handle() call from overlapping.
 */
#include "services/helper_service.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "common/archive.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "common/platform.h"
#include "common/tasks.h"
#include "common/time.h"
#include "services/registries.h"

namespace talvex::services {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

using StopChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

std::mutex saveMutex;  // one save cycle at a time

// Created on first use, on the event loop; capacity one each.
StopChannel& StopQueue() {
  // Function-local statics are built once, even when first calls come from several threads at the
  // same time.
  static StopChannel channel(common::IoContext(), 1);
  return channel;
}
StopChannel& LoopEnded() {
  static StopChannel channel(common::IoContext(), 1);
  return channel;
}

}  // namespace

void handle() {
  std::lock_guard lock(saveMutex);
  common::ReleaseFreeMemory();
  common::RotateLogFiles();
  CloseRegistries();
  (void)common::SaveOptions();
  common::SaveInternals();
}

asio::awaitable<void> HelperService() {
  auto executor = co_await asio::this_coro::executor;
  common::Spawn(executor, PurgeTask());
  for (;;) {
    asio::steady_timer timer(executor, common::limits::kSaveCycle);
    auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                          StopQueue().async_receive(asio::as_tuple(asio::use_awaitable)));
    // Index 1 is the stop message; a timer expiry goes on to a save cycle.
    if (woke.index() == 1) break;
    co_await common::RunBlocking([] { handle(); });
  }
  LoopEnded().try_send(boost::system::error_code{}, true);
}

asio::awaitable<void> StopHelperService() {
  StopQueue().try_send(boost::system::error_code{}, true);
  co_await LoopEnded().async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> PurgeOnce() {
  // The store runs its statements off the event loop (VACUUM on the blocking pool).
  co_await PurgeStorage(common::OneMonthBefore(common::Now()));
}

asio::awaitable<void> PurgeTask() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // The first purge comes after kPurgeDelay plus kPurgeInterval, then one every kPurgeInterval.
  timer.expires_after(common::limits::kPurgeDelay);
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    timer.expires_after(common::limits::kPurgeInterval);
    co_await timer.async_wait(asio::use_awaitable);
    co_await PurgeOnce();
  }
}

}  // namespace talvex::services
