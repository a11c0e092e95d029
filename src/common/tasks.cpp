/*
 * Owns the shared event loop and the blocking pool and starts coroutines on them, routing any
 * exception that escapes a task to Recovery, which logs it.
 */
#include "common/tasks.h"

#include <boost/asio/detached.hpp>
#include <boost/stacktrace.hpp>
#include <sstream>

#include "common/errors.h"
#include "common/log.h"

namespace talvex::common {

asio::io_context& IoContext() {
  // Never destroyed: listeners, tunnels and agent sockets kept in namespace-
  // scope tables are destroyed at exit and still need the context's services.
  static auto& context = *new asio::io_context;
  return context;
}

asio::thread_pool& BlockingPool() {
  // Four threads, created on first use.
  static asio::thread_pool pool(4);
  return pool;
}

void Recovery(std::exception_ptr failure) {
  if (!failure) return;
  try {
    // Rethrown to dispatch on type: PanicError brings the stack it carries, and other failures get
    // a trace taken here in the completion handler.
    std::rethrow_exception(failure);
  } catch (const PanicError& panic) {
    LogError("{}: {}", panic.what(), panic.Stack());
  } catch (const std::exception& other) {
    std::ostringstream trace;
    trace << boost::stacktrace::stacktrace();
    LogError("{}: {}", other.what(), trace.str());
  } catch (...) {
    std::ostringstream trace;
    trace << boost::stacktrace::stacktrace();
    LogError("{}: {}", "unknown failure", trace.str());
  }
}

void Spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  // co_spawn passes a null exception_ptr when the task ends normally, which Recovery ignores.
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr failure) { Recovery(failure); });
}

void Spawn(asio::awaitable<void> task) {
  Spawn(IoContext().get_executor(), std::move(task));
}

}  // namespace talvex::common
