#pragma once
// The event loop, the blocking pool and the task helper with its recovery step.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <type_traits>

namespace talvex::common {

namespace asio = boost::asio;

// The one event loop, run by as many threads as cores.
asio::io_context& IoContext();
// Separate pool for slow work: file writes, SQLite maintenance, hashing.
asio::thread_pool& BlockingPool();

// The recovery step: logs "%v: %s" with the failure and its stack trace.
void Recovery(std::exception_ptr failure);

// Starts a task on the event loop; an escaping failure is logged by the
// recovery step and ends only that task.
void Spawn(asio::awaitable<void> task);
void Spawn(asio::any_io_executor executor, asio::awaitable<void> task);

// Runs f on the blocking pool and resumes the caller on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> RunBlocking(F f) {
  using R = std::invoke_result_t<F>;
  // Named, not written inside the co_await: g++ 12 destroys a lambda built
  // inside a co_await expression twice (a double free when it captures a string).
  auto onPool = [fn = std::move(f)]() mutable -> asio::awaitable<R> { co_return fn(); };
  co_return co_await asio::co_spawn(BlockingPool(), std::move(onPool), asio::use_awaitable);
}

}  // namespace talvex::common
