// Registry figures over 20 000 agents: one page of the agent list with a
// search and a two-key order, the group tree, and the rate of registrations
// and status reports. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/archive.h"
#include "common/json.h"
#include "common/log.h"
#include "common/options.h"
#include "components/agents/agents.h"
#include "components/users/user.h"
#include "components/users/users.h"
#include "components/users/views.h"

using namespace talvex;
using Clock = std::chrono::steady_clock;

namespace {

// Every agent is created under kAccount and listed for it. kGroups sets the number of distinct
// group paths that Group produces.
constexpr int kAgents = 20000;
constexpr int kGroups = 200;
constexpr const char* kAccount = "083f8b06-f039-11ee-9c95-0205857feb80";

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread: on a machine shared with other work the wall
// clock mostly measures the wait for a core.
double CpuMilliseconds() {
  // CLOCK_THREAD_CPUTIME_ID counts only the calling thread. Work done on other threads during a
  // measured call is not included.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Each field is taken from its own sorted list, so cpuMedian may come from a different run than
// median.
struct Summary {
  double median = 0;  // wall clock
  double p90 = 0;
  double cpuMedian = 0;  // CPU time of the calling thread
};

void Print(const char* what, const Summary& summary) {
  std::printf("%-75s median %8.2f ms wall, %8.2f ms CPU; p90 %8.2f ms wall\n", what, summary.median,
              summary.cpuMedian, summary.p90);
}

// Runs f `runs` times and sorts wall and CPU times separately. The median is element size/2 and
// p90 is element size*9/10. With 31 runs these are elements 15 and 27. runs must be at least 1, or
// the indexing reads an empty vector.
template <class F>
Summary Measure(int runs, F&& f) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpuStart = CpuMilliseconds();
    f();
    cpu.push_back(CpuMilliseconds() - cpuStart);
    wall.push_back(Milliseconds(Clock::now() - start));
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], wall[wall.size() * 9 / 10], cpu[cpu.size() / 2]};
}

std::string Group(int i) {
  // 200 groups on three levels: 5 regions x 8 sites x 5 floors.
  int g = i % kGroups;
  // Example: i = 137 gives g = 137, so region 137/40 = 3, site 137/5 % 8 = 27 % 8 = 3, floor 137 %
  // 5 = 2, which yields "region3|site3|floor2".
  return "region" + std::to_string(g / 40) + "|site" + std::to_string(g / 5 % 8) + "|floor" +
         std::to_string(g % 5);
}

}  // namespace

int main() {
  // The defaults are installed and the in-memory documents cleared before anything is stored.
  // loadUsers then finds only the admin entry written below.
  common::SetConsoleLogging(false);
  common::SetOptions(common::DefaultOptions());
  common::ResetInternals();
  // The viewer is stored directly so that start-up hashes nothing.
  boost::json::object stored;
  stored["admin"] = users::UserToJson({.Login = "admin", .Password = "", .Level = 90});
  common::SaveInternalFile(users::kUsersFile, stored);
  users::loadUsers();
  agents::loadAgents();
  // All queries below are made as this login.
  const users::User viewer{.Login = "admin"};

  std::vector<agents::Agent> all;
  all.reserve(kAgents);
  auto start = Clock::now();
  // Serials run from SER-00000 to SER-19999. 7919 shares no factor with 20 000, so i * 7919 %
  // 20000 gives every agent a distinct "Host N". The alphabetical order of names then differs from
  // creation order; for example, i = 3 gives "Host 3757".
  for (int i = 0; i < kAgents; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "SER-%05d", i);
    all.push_back(agents::NewAgent(serial, "00:11:22:33:44:55", "Host " + std::to_string(i * 7919 % kAgents),
                                   "1.0.9", kAccount)
                      .first);
  }
  double created = Milliseconds(Clock::now() - start);
  std::printf("NewAgent, new serials:        %8.0f ops/s (%d in %.1f ms)\n", kAgents / created * 1000,
              kAgents, created);
  start = Clock::now();
  // The same serials are registered again with a newer version. This times the path for agents
  // that are already known.
  for (int i = 0; i < kAgents; ++i) {
    const auto& agent = all[static_cast<std::size_t>(i)];
    agents::NewAgent(agent.Serial, agent.MacAddress, agent.Name, "1.1.0", kAccount);
  }
  double known = Milliseconds(Clock::now() - start);
  std::printf("NewAgent, returning serials:  %8.0f ops/s\n", kAgents / known * 1000);

  // The fixed seed makes the offline set and the report order the same on every run.
  std::mt19937 random(42);
  // Every agent gets a group, about half are set offline, and each gets stats. The page and tree
  // queries then work on mixed data.
  for (int i = 0; i < kAgents; ++i) {
    const auto& agent = all[static_cast<std::size_t>(i)];
    agents::SetGroup(agent, Group(i));
    if (random() % 2 == 0) agents::SetOffline(agent);
    agents::SetStats(agent, {.Mem = i % 100, .CPU = i % 50, .System = "", .Raw = "Linux 6.1 x86_64"});
  }

  // The 200 000 target agents are drawn before timing starts, so drawing random numbers is not
  // measured.
  constexpr int kReports = 200000;
  std::vector<std::size_t> order(kReports);
  for (auto& index : order) index = random() % kAgents;
  start = Clock::now();
  for (int i = 0; i < kReports; ++i) {
    agents::SetStats(all[order[static_cast<std::size_t>(i)]],
                     {.Mem = i % 100, .CPU = i % 100, .System = "", .Raw = "Linux 6.1 x86_64"});
  }
  double reports = Milliseconds(Clock::now() - start);
  std::printf("SetStats, one thread:         %8.0f ops/s\n", kReports / reports * 1000);
  start = Clock::now();
  {
    std::vector<std::thread> threads;
    // Both threads walk the same order list and split it by parity of i. Together they make the
    // same 200 000 calls as the single-thread pass, now concurrently.
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t; i < kReports; i += 2) {
          agents::SetStats(all[order[static_cast<std::size_t>(i)]],
                           {.Mem = 1, .CPU = 2, .System = "", .Raw = "Windows 10 x86_64"});
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  reports = Milliseconds(Clock::now() - start);
  std::printf("SetStats, two threads:        %8.0f ops/s\n", kReports / reports * 1000);

  std::size_t listed = 0;
  // Requests page 3 of 50 rows, filtered by "ser-1" and ordered by name and then, with "!", by
  // updateddate. The counts go into `listed`, which is printed at the end.
  auto page = Measure(31, [&] {
    auto result = users::GetPublicAgents(viewer, kAccount, 3, 50, "ser-1", "name,!updateddate", "");
    listed = result.Data.size() + static_cast<std::size_t>(result.Total);
  });
  Print("Agent page: 50 of 20 000, search + two order keys (target: median <= 20 ms)", page);
  auto plain =
      Measure(31, [&] { listed += users::GetPublicAgents(viewer, kAccount, 1, 50, "", "", "").Data.size(); });
  Print("Agent page: 50 of 20 000, default order, no search", plain);

  std::size_t flat = 0;
  auto tree = Measure(15, [&] {
    auto grouped = users::GetGroupedAgents(viewer, kAccount);
    flat = users::FlatGroupedAgents(grouped, {}).size();
  });
  Print("Group tree: 20 000 agents in 200 groups, built and flattened", tree);
  auto cut = Measure(15, [&] {
    // "region1|site3" covers g = 55..59 (g / 40 = 1 and g / 5 % 8 = 3). That is 5 groups of 100
    // agents each, so 500 agents.
    flat = users::FlatGroupedAgents(users::GetGroupedAgentsFromParent(viewer, kAccount, "region1|site3"), {})
               .size();
  });
  Print("Group tree cut at region1|site3 (500 agents), flattened", cut);
  auto json = Measure(5, [&] {
    flat = common::Serialize(users::GroupTreeToJson(users::GetGroupedAgents(viewer, kAccount))).size();
  });
  Print("Group tree as JSON text", json);
  // Close is timed last, because nothing else is called on the agents after it.
  auto close = Measure(5, [] { agents::Close(); });
  Print("agents Close: snapshot and encoding of 20 000 agents", close);
  std::printf("(%zu listed, %zu last count)\n", listed, flat);
  return 0;
}
