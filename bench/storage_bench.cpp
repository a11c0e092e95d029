// The store under the load of many agents: sustained SaveStatistic rows per
// second from concurrent producers, the latency of SaveEvent and the time of
// one agent's hour of statistics while that load runs, and Optimize on a
// database of one million rows. Prints figures; asserts nothing.
//
//   storage_bench [seconds=10] [producers=4] [callers-per-producer=256] [optimize-rows=1000000]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/options.h"
#include "services/storage/sqlite/accessor.h"
#include "services/storage/sqlite/database.h"

namespace asio = boost::asio;
namespace json = boost::json;
using namespace talvex;
using Clock = std::chrono::steady_clock;

namespace {

// Callers produce agent ids from 0 to 19 999 only. The watched agent 20 001 therefore has just the
// 1 800 rows inserted before the load.
constexpr std::int64_t kAgents = 20'000;
constexpr std::int64_t kWatchedAgent = 20'001;  // has one hour of samples before the load starts

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// An agent status record of the usual size.
json::value Sample(std::int64_t agent, std::int64_t n) {
  // Cpu, MemoryUsed and Uptime vary with n, so consecutive rows are not identical.
  return json::object{{"AgentId", agent},           {"Cpu", n % 100},
                      {"MemoryTotal", 17179869184}, {"MemoryUsed", 8589934592 + n},
                      {"DiskTotal", 512110190592},  {"DiskUsed", 256055095296},
                      {"Uptime", 86400 + n},        {"Processes", 212},
                      {"User", "operator"},         {"Ip", "192.0.2.17"},
                      {"Version", "1.0.9"},         {"Locked", false}};
}

// Calls the store in a loop until the deadline; one outstanding row per caller.
asio::awaitable<void> Caller(storage::sqlite::SqliteAccessor& store, std::int64_t first,
                             Clock::time_point until, std::atomic<std::int64_t>& rows,
                             std::atomic<std::int64_t>& failures) {
  // Each call is awaited before the next starts. The deadline is checked only between calls, so a
  // call in flight at `until` still completes and is counted. Agent ids step by 7919 modulo 20
  // 000; for example, first = 5 and n = 2 give 15 843.
  std::int64_t n = 0;
  while (Clock::now() < until) {
    statistics::Statistic row{
        .AgentId = (first + n * 7919) % kAgents, .Type = 1, .Details = Sample(first, n)};
    auto status = co_await store.SaveStatistic(std::move(row));
    (status ? rows : failures).fetch_add(1, std::memory_order_relaxed);
    ++n;
  }
}

// CPU seconds of each thread of this process (user + system), busiest first.
// The machine is shared: CPU time shows the cost of a row when wall-clock
// figures are stretched by other work.
std::vector<double> ThreadCpuSeconds() {
  // Reads /proc/self/task/<tid>/stat for each thread. The name field is in parentheses and may
  // contain spaces, so parsing starts two characters after the last ')', at field 3. Fields 14 and
  // 15 are user and system time in clock ticks, divided by _SC_CLK_TCK. A thread that ends while
  // the directory is read yields an empty text and is skipped.
  std::vector<double> out;
  double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) {
        stime = std::stod(field);
        break;
      }
    }
    out.push_back((utime + stime) / tick);
  }
  std::sort(out.rbegin(), out.rend());
  return out;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  // The newline is kept so the line ends the CPU report that prints it.
  return line + "\n";
}

// `start` queues work on a fresh io_context. run() is then called on `threads` threads including
// the caller, and returns when no work is left. Every call here passes 1, so only the calling
// thread runs it.
template <class F>
void RunOnLoop(int threads, F start) {
  asio::io_context io;
  start(io);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  // Positional arguments go through atoi/atoll, so a non-numeric argument becomes 0.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int producers = argc > 2 ? std::atoi(argv[2]) : 4;
  int callers = argc > 3 ? std::atoi(argv[3]) : 256;
  std::int64_t optimizeRows = argc > 4 ? std::atoll(argv[4]) : 1'000'000;

  common::SetConsoleLogging(false);
  auto dir = std::filesystem::temp_directory_path() / ("talvex-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "db.sqlite3").string();
  auto options = common::DefaultOptions();
  // The store location is set in the options before the SqliteAccessor is created.
  options.StorageConfig = json::object{{"File", file}};
  common::SetOptions(options);

  auto store = std::make_unique<storage::sqlite::SqliteAccessor>();
  // This loop returns only after Init and GetLastEvents have both completed. The direct inserts
  // below run after that.
  RunOnLoop(1, [&](asio::io_context& io) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          (void)co_await store->Init();
          co_await store->GetLastEvents("", 1);
        },
        asio::detached);
  });
  {
    // One agent with an hour of samples every 2 seconds, as the report page asks for.
    auto raw = std::move(*storage::sqlite::Connection::Open(file, false, false));
    (void)raw->Exec("BEGIN");
    auto insert =
        raw->Prepare("INSERT INTO statistics (AgentId, Type, Details, Created) VALUES (?, 1, ?, ?)");
    auto now = common::Now();
    // 1 800 samples, 2 s apart, cover 3 600 s, one hour back from now. The surrounding
    // BEGIN/COMMIT makes them a single transaction.
    for (int i = 0; i < 1800; ++i) {
      auto text = common::Serialize(Sample(kWatchedAgent, i));
      (void)insert->Bind(1, kWatchedAgent)
          .Bind(2, text)
          .Bind(3, common::FormatDbTime(now - std::chrono::seconds(2 * i)))
          .Run();
    }
    (void)raw->Exec("COMMIT");
  }

  std::printf("store benchmark: %d s, %d producers x %d callers, %s\n", seconds, producers, callers,
              file.c_str());

  // Load: each producer is an event loop of its own with many callers, as
  // many agents' tasks are; beside them one loop for operators.
  std::atomic<std::int64_t> rows{0}, failures{0};
  // The two latency vectors are filled only by the operator loop's thread and read only after it
  // has been joined.
  std::vector<double> eventLatency, readLatency, cpuAtEnd;
  auto cpuAtStart = ThreadCpuSeconds();
  std::size_t readRows = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> loops;
  // Each producer thread runs its own io_context with `callers` coroutines. Caller p * callers + c
  // starts at that number; for example, p = 1, callers = 256, c = 3 starts at 259.
  for (int p = 0; p < producers; ++p) {
    loops.emplace_back([&, p] {
      RunOnLoop(1, [&](asio::io_context& io) {
        for (int c = 0; c < callers; ++c) {
          asio::co_spawn(io, Caller(*store, p * callers + c, until, rows, failures), asio::detached);
        }
      });
    });
  }
  // One SaveEvent roughly every 10 ms plus its own latency. Every tenth iteration also reads the
  // last hour of the watched agent.
  loops.emplace_back([&] {
    RunOnLoop(1, [&](asio::io_context& io) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            std::int64_t n = 0;
            while (Clock::now() < until) {
              events::Event event{.AccountId = "bench", .Type = 2, .Source = "admin", .Message = "changed"};
              auto begin = Clock::now();
              (void)co_await store->SaveEvent(std::move(event));
              eventLatency.push_back(Ms(Clock::now() - begin));
              if (++n % 10 == 0) {
                auto now = common::Now();
                begin = Clock::now();
                // The window moves with the clock while the inserted rows stay fixed. Samples near
                // the hour's edge therefore fall out of it as the load runs. readRows keeps the
                // last count seen.
                auto hour = co_await store->GetStatistics(kWatchedAgent, now - std::chrono::hours(1), now);
                readLatency.push_back(Ms(Clock::now() - begin));
                if (hour) readRows = hour->size();
              }
              timer.expires_after(std::chrono::milliseconds(10));
              co_await timer.async_wait(asio::use_awaitable);
            }
          },
          asio::detached);
    });
  });
  // Sampled before the loops end, while their threads still exist.
  std::thread sampler([&] {
    // Sampling 100 ms before the deadline, while the loop threads still exist, is needed to catch
    // their CPU times.
    std::this_thread::sleep_until(until - std::chrono::milliseconds(100));
    cpuAtEnd = ThreadCpuSeconds();
  });
  for (auto& t : loops) t.join();
  sampler.join();
  // Elapsed time runs until the last in-flight call after the deadline has finished.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("SaveStatistic: %lld rows in %.2f s = %.0f rows/s (%lld failed)\n",
              static_cast<long long>(rows.load()), elapsed, static_cast<double>(rows.load()) / elapsed,
              static_cast<long long>(failures.load()));
  // Totals are summed over all threads, end minus start. Threads created after the first sample
  // have no start entry, so all their time counts.
  double totalCpu = 0;
  for (double c : cpuAtEnd) totalCpu += c;
  for (double c : cpuAtStart) totalCpu -= c;
  // The largest figure of the final sample, which was sorted busiest first.
  double busiest = cpuAtEnd.empty() ? 0 : cpuAtEnd.front();
  std::printf(
      "  CPU during the load: %.2f s in all threads (%.0f rows per CPU second); busiest thread (the writer) "
      "%.2f s (%.0f rows per CPU second of the writer); load average %s",
      totalCpu, static_cast<double>(rows.load()) / totalCpu, busiest,
      static_cast<double>(rows.load()) / busiest, LoadAverage().c_str());
  std::printf("SaveEvent under load: %zu calls, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", eventLatency.size(),
              Percentile(eventLatency, 0.5), Percentile(eventLatency, 0.99), Percentile(eventLatency, 1.0));
  std::printf(
      "GetStatistics (one agent, one hour = %zu rows) under load: %zu calls, p50 %.2f ms, p99 %.2f ms\n",
      readRows, readLatency.size(), Percentile(readLatency, 0.5), Percentile(readLatency, 0.99));

  // Top the table up to one million rows, then compact.
  if (optimizeRows > 0) {
    {
      auto raw = std::move(*storage::sqlite::Connection::Open(file, false, false));
      // Only the missing rows are added. A table that already has optimizeRows or more gets none.
      // All added rows share one Details text.
      std::int64_t have = 0;
      if (auto count = raw->Prepare("SELECT count(*) FROM statistics");
          count && count->Next().value_or(false)) {
        have = count->ColumnInt(0);
      }
      auto text = common::Serialize(Sample(1, 1));
      (void)raw->Exec("BEGIN");
      auto insert = raw->Prepare("INSERT INTO statistics (AgentId, Type, Details) VALUES (?, 1, ?)");
      for (std::int64_t i = have; i < optimizeRows; ++i)
        (void)insert->Bind(1, i % kAgents).Bind(2, text).Run();
      (void)raw->Exec("COMMIT");
    }
    // The file size is taken before and after Optimize to show how much it shrank.
    auto before = std::filesystem::file_size(file);
    auto optimizeStart = Clock::now();
    common::Status optimized;
    RunOnLoop(1, [&](asio::io_context& io) {
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { optimized = co_await store->Optimize(); }, asio::detached);
    });
    std::printf(
        "Optimize (VACUUM + integrity_check) on %lld statistic rows: %.2f s (%s), file %.1f MiB -> %.1f "
        "MiB\n",
        static_cast<long long>(optimizeRows),
        std::chrono::duration<double>(Clock::now() - optimizeStart).count(),
        optimized ? "ok" : optimized.error().c_str(), static_cast<double>(before) / 1048576.0,
        static_cast<double>(std::filesystem::file_size(file)) / 1048576.0);
  }

  // The accessor is destroyed before the directory holding its database is removed.
  store.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
