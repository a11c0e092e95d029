// Save cycle and start-up load of the internal archive with 20 000 agent
// records: time to hand over and write storage.dat, its size, and the time
// to read it back. Prints figures; asserts nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/archive.h"
#include "common/json.h"
#include "common/log.h"
#include "common/options.h"
#include "common/time.h"

using namespace talvex::common;
using Clock = std::chrono::steady_clock;

namespace {

// Builds `count` agent objects as one JSON array. Id, Name and Serial carry the index, so each
// record differs from the others. The MAC bytes and the group path cycle with the index (i % 80, i
// % 89, i % 10, i % 200). Both date fields are stamped from Now() separately for each record.
json::value Agents(int count) {
  json::array agents;
  agents.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    agents.push_back(json::object{
        {"Id", 100000 + i},
        {"AccountId", "083f8b06-f039-11ee-9c95-0205857feb80"},
        {"Name", "workstation-" + std::to_string(i)},
        {"Note", ""},
        {"Serial", "SN-" + std::to_string(7340000 + i)},
        {"MacAddress", "02:42:ac:11:" + std::to_string(10 + i % 80) + ":" + std::to_string(10 + i % 89)},
        {"Version", "2.4.1"},
        {"Online", false},
        {"CreatedDate", FormatTime(Now())},
        {"UpdatedDate", FormatTime(Now())},
        {"Stats",
         json::object{{"Mem", 0}, {"CPU", 0}, {"System", "Linux (x64)"}, {"Raw", "Linux 6.1.0 x86_64"}}},
        {"Group", "region-" + std::to_string(i % 10) + "|site-" + std::to_string(i % 200)},
        {"Settings", json::object{{"interval", 30}, {"tray", true}}},
        {"Connections", json::array{100000 + i % 50}}});
  }
  return agents;
}

// Keeps fractions of a millisecond, so short phases still add up to a visible figure over the
// runs.
double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  SetConsoleLogging(false);
  // The process id in the name gives concurrent runs separate directories. Moving into the
  // directory makes the relative name storage.dat, used for the size at the end, resolve inside
  // it.
  auto dir = std::filesystem::temp_directory_path() / ("talvex-archive-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  const int kAgents = 20000;
  json::value agents = Agents(kAgents);
  const int kRuns = 5;
  double handOver = 0, write = 0, load = 0;
  // Each run times three phases: putting the document into the in-memory store, writing the
  // archive, and reading it back. The sums are divided by kRuns for the printed averages.
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    SaveInternalFile("agents.json", agents);
    auto t1 = Clock::now();
    SaveInternals();
    auto t2 = Clock::now();
    // Emptying the in-memory documents first means LoadInternalFile can only find what
    // LoadInternals read from disk.
    ResetInternals();
    LoadInternals();
    auto loaded = LoadInternalFile("agents.json");
    auto t3 = Clock::now();
    // A missing document or a wrong record count stops the bench with exit code 1, before any
    // figure is printed.
    if (!loaded || loaded->as_array().size() != static_cast<std::size_t>(kAgents)) {
      std::printf("load failed\n");
      return 1;
    }
    handOver += Millis(t1 - t0);
    write += Millis(t2 - t1);
    load += Millis(t3 - t2);
  }
  auto size = std::filesystem::file_size("storage.dat");
  std::printf("archive bench: %d agent records, JSON %zu bytes\n", kAgents, Serialize(agents).size());
  std::printf("  hand-over (snapshot)      %8.1f ms\n", handOver / kRuns);
  std::printf("  SaveInternals (write)     %8.1f ms\n", write / kRuns);
  std::printf("  storage.dat size          %8.1f KiB\n", static_cast<double>(size) / 1024.0);
  std::printf("  LoadInternals + document  %8.1f ms\n", load / kRuns);
  // The current directory is left before it is removed.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
