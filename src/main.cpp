// Talvex server: the loading step and the main task.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/init.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/tasks.h"
#include "common/version.h"
#include "services/helper_service.h"
#include "services/registries.h"

namespace asio = boost::asio;
using namespace talvex;

namespace {

// Printed to standard output for a help flag and to standard error for any other argument that
// starts with a dash.
constexpr const char* kUsage =
    "Usage: talvex-server\n"
    "  Runs the Talvex management server in the current directory, which holds\n"
    "  options.json, storage.dat, db.sqlite3 and log.txt. The server has no\n"
    "  command-line options: every setting is a key of options.json.\n";

// Returns an exit status when the command line asks for one.
std::optional<int> HandleCommandLine(int argc, char** argv) {
  // Arguments without a leading dash are skipped, and the first one with a dash decides: for "a -x
  // --help" the -x gives exit status 2 before --help is seen.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("-")) continue;
    bool help = arg == "-h" || arg == "-help" || arg == "--help";
    (help ? std::cout : std::cerr) << kUsage;
    return help ? 0 : 2;
  }
  return std::nullopt;
}

// Host id, then storage, then the long-running tasks; the coroutine then waits for SIGINT or
// SIGTERM and shuts down.
asio::awaitable<void> MainTask(asio::signal_set& signals) {
  auto host = common::HostId();
  if (!host) common::LogPanic("host: {}", host.error());
  common::LogInfo("starting server {} {} version {}", *host, common::kBuildType, common::kVersion);

  co_await services::InitStorage();

  // Long-running tasks, in this order: web service, tunnel listener, periodic service.
  services::StartListeners();
  common::Spawn(services::HelperService());

  auto [ec, signalNumber] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // Only the two signals of the set can arrive, so anything but SIGINT is SIGTERM.
  common::LogInfo("{}", signalNumber == SIGINT ? "got SIGINT..." : "got SIGTERM...");
  // The periodic loop is stopped before the last save cycle, so no timed cycle follows it.
  co_await services::StopHelperService();
  co_await common::RunBlocking([] { services::handle(); });
  common::LogInfo("stopped server");
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = HandleCommandLine(argc, argv)) return *status;
  common::RaiseOpenFileLimit();

  auto& io = common::IoContext();
  asio::signal_set signals(io, SIGINT, SIGTERM);
  int exitCode = 0;
  try {
    common::Init();
    services::LoadRegistries();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "start-up failed: %s\n", failure.what());
    return 1;
  }

  // Runs on an io thread when the main task ends; io.stop() makes every io.run() below return.
  asio::co_spawn(io, MainTask(signals), [&](std::exception_ptr failure) {
    if (failure) {
      // The main task has no recovery step: a panic ends the process.
      exitCode = 1;
      // PanicError is swallowed without a log line; any other exception is logged with the "main:"
      // prefix.
      try {
        std::rethrow_exception(failure);
      } catch (const common::PanicError&) {
      } catch (const std::exception& other) {
        common::LogError("main: {}", other.what());
      }
    }
    io.stop();
  });

  // hardware_concurrency may report 0; the main thread counts as one runner, so the loop starts
  // workers from 1.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  // std::_Exit runs no destructors or atexit handlers, so buffered standard output is flushed by
  // hand first.
  std::fflush(nullptr);
  // Open connections and the store are closed by the process end.
  std::_Exit(exitCode);
}
