/*
 * Reads the command line into a SimConfig; RunSim then builds the event loop and a TLS client
 * context and hands them to Run. Run resolves the server once and starts agents at the ramp rate,
 * each on its own strand. With more than one agent, and unless quiet, it prints figures each
 * second. A signal or the duration deadline triggers StopAll, which stops every agent, waits
 * briefly for their tasks to end and then stops the loop. RunSim prints the summary line once all
 * threads have returned.
 */
#include "sim.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/security.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace talvex::agentsim {

using namespace std::chrono_literals;

namespace {

constexpr const char* kUsage =
    "Usage: talvex-agent-sim --url ws://HOST:PORT/api/v1/ws [options]\n"
    "  Simulated agents for a Talvex server: each registers, answers pings, status\n"
    "  requests and commands, and keeps and reports its settings and connections.\n"
    "Options:\n"
    "  --url URL              ws:// or wss:// address of the agent WebSocket (required)\n"
    "  --agents N             number of agents (default 1); above 1, figures are printed once a second\n"
    "  --ramp PER_SECOND      agents started per second (default 200)\n"
    "  --duration SECONDS     stop after this time and print the summary line\n"
    "  --serial-prefix TEXT   serials are TEXT followed by a six-digit number (default SIM-)\n"
    "  --serial TEXT          exact serial of a single agent\n"
    "  --name TEXT            name of a single agent (default sim-SERIAL)\n"
    "  --mac TEXT             MAC address of a single agent (default derived from the serial)\n"
    "  --version TEXT         agent version reported at registration (default 1.0.0-sim)\n"
    "  --threads N            event-loop threads (default 1)\n"
    "  --quiet                neither message lines nor figures; only the summary line\n"
    "  --vnc HOST:PORT        on \"remote\", open the TLS tunnel and join it to this VNC server\n"
    "  --remote-status TEXT   answer \"remote\" with this status and open no tunnel (tests)\n"
    "The last line is: agents=N registered=N disconnects=N sent=N received=N\n";

// Accepts only when the whole text is a number: "12" parses, while "12x" and "" fail.
template <class T>
bool ParseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Gives the text reported as "system" in status data; if uname fails, a fixed text is used
// instead.
std::string SystemDescription() {
#ifdef _WIN32
  return "Windows 10 x86_64";
#else
  utsname name{};
  if (uname(&name) != 0) return "Linux x86_64";
  return fmt::format("{} {} {}", name.sysname, name.release, name.machine);
#endif
}

// A locally administered address derived from the serial, so that it stays
// the same across runs.
std::string MacFor(std::string_view serial) {
  // Folds each byte of the serial into a 64-bit hash with xor then multiply, and prints the low
  // five bytes after a fixed first octet, so one serial always gives one address.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : serial) hash = (hash ^ c) * 1099511628211ull;
  return fmt::format("02:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (hash >> 32) & 0xff, (hash >> 24) & 0xff,
                     (hash >> 16) & 0xff, (hash >> 8) & 0xff, hash & 0xff);
}

// The serial, name and MAC options apply only when there is a single agent. Otherwise index 0 with
// the default prefix gives serial SIM-000001, name sim-SIM-000001 and a MAC from MacFor. Every
// agent starts with the same settings and one connection entry.
AgentState MakeState(const SimConfig& config, int index) {
  AgentState state;
  bool single = config.agents == 1;
  state.serial = single && !config.serial.empty() ? config.serial
                                                  : fmt::format("{}{:06d}", config.serialPrefix, index + 1);
  state.name = single && !config.name.empty() ? config.name : "sim-" + state.serial;
  state.mac = single && !config.mac.empty() ? config.mac : MacFor(state.serial);
  state.version = config.version;
  state.settings = json::object{{"language", "en"}, {"statusInterval", 2}, {"allowRemote", true}};
  state.connections = json::array{json::object{{"Name", "Local desktop"},
                                               {"Type", "vnc"},
                                               {"Address", "127.0.0.1:5900"},
                                               {"Enabled", true},
                                               {"AutoConnect", false}}};
  return state;
}

// The whole run: agents, the ramp, the figures, the end.
class Run {
 public:
  Run(const SimConfig& config, asio::io_context& io, asio::ssl::context& tls)
      : config_(config), io_(io), tls_(tls), signals_(io, SIGINT, SIGTERM), deadline_(io) {}

  // Resolves the host once, blocking, so every agent connects to the same endpoint list; a failure
  // here ends the program before any agent starts.
  common::Status Start() {
    asio::ip::tcp::resolver resolver(io_);
    boost::system::error_code ec;
    auto endpoints = resolver.resolve(config_.target.host, config_.target.port, ec);
    if (ec) return common::Fail(fmt::format("resolve {}: {}", config_.target.host, ec.message()));
    // shared_ is filled before any agent exists because each Agent keeps a reference to it for its
    // whole life.
    shared_.emplace(SimShared{config_, counters_, endpoints, tls_, SystemDescription(), verbose()});

    signals_.async_wait([this](const boost::system::error_code& error, int) {
      if (!error) StopAll();
    });
    // Fractional seconds are kept: --duration 2.5 gives a 2.5-second deadline.
    if (config_.duration) {
      deadline_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(*config_.duration)));
      deadline_.async_wait([this](const boost::system::error_code& error) {
        if (!error) StopAll();
      });
    }
    asio::co_spawn(io_, Ramp(), asio::detached);
    if (!config_.quiet && config_.agents > 1) asio::co_spawn(io_, Figures(), asio::detached);
    return common::Ok();
  }

  // Uses the registered count saved by StopAll, because each agent deregisters as its connection
  // closes and the live count falls towards zero by the end.
  void PrintSummary() const {
    std::printf(
        "agents=%d registered=%lld disconnects=%lld sent=%lld received=%lld\n", config_.agents,
        static_cast<long long>(registeredAtEnd_), static_cast<long long>(counters_.disconnects.load()),
        static_cast<long long>(counters_.sent.load()), static_cast<long long>(counters_.received.load()));
    std::fflush(stdout);
  }

 private:
  bool verbose() const { return config_.agents == 1 && !config_.quiet; }

  // Starts agents in 10 ms ticks and carries the fraction over. At ramp 200 each tick owes 2
  // agents; at ramp 50 it owes 0.5, so one agent starts every second tick.
  asio::awaitable<void> Ramp() {
    constexpr auto kTick = 10ms;
    asio::steady_timer timer(io_);
    double owed = 0;
    int index = 0;
    while (!stopping_ && index < config_.agents) {
      owed += config_.ramp * std::chrono::duration<double>(kTick).count();
      for (; owed >= 1 && index < config_.agents; owed -= 1, ++index) {
        auto strand = asio::make_strand(io_);
        // Each agent gets its own strand and a seed taken from its index, so runs with the same
        // options give each agent the same random sequence.
        auto agent = std::make_shared<Agent>(*shared_, strand, MakeState(config_, index),
                                             static_cast<std::uint32_t>(index + 1));
        agents_.push_back(agent);
        asio::co_spawn(strand, agent->Run(), asio::detached);
      }
      // Leaves as soon as the last agent has started rather than waiting one more tick.
      if (index == config_.agents) break;
      timer.expires_after(kTick);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!config_.quiet && config_.agents > 1) std::printf("all %d agents started\n", index);
  }

  asio::awaitable<void> Figures() {
    asio::steady_timer timer(io_);
    auto start = std::chrono::steady_clock::now();
    std::int64_t lastSent = 0, lastReceived = 0;
    while (!stopping_) {
      timer.expires_after(1s);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (stopping_) break;
      // Each rate is the difference between the running totals one tick apart.
      std::int64_t sent = counters_.sent.load(), received = counters_.received.load();
      auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      std::printf(
          "t=%llds connected=%lld registered=%lld sent/s=%lld received/s=%lld disconnects=%lld "
          "failures=%lld\n",
          static_cast<long long>(elapsed.count()), static_cast<long long>(counters_.connected.load()),
          static_cast<long long>(counters_.registered.load()), static_cast<long long>(sent - lastSent),
          static_cast<long long>(received - lastReceived),
          static_cast<long long>(counters_.disconnects.load()),
          static_cast<long long>(counters_.failures.load()));
      std::fflush(stdout);
      lastSent = sent;
      lastReceived = received;
    }
  }

  // Acts only once. The signal and deadline handlers both call it, and cancelling each makes the
  // other's wait end with an error that its handler ignores.
  void StopAll() {
    if (stopping_) return;
    stopping_ = true;
    registeredAtEnd_ = counters_.registered.load();
    signals_.cancel();
    deadline_.cancel();
    for (auto& agent : agents_) agent->Stop();
    asio::co_spawn(io_, WaitForAgents(), asio::detached);
  }

  // Agents end on their own strands; give them a moment, then end the loop.
  asio::awaitable<void> WaitForAgents() {
    asio::steady_timer timer(io_);
    // Waits at most 300 ticks of 10 ms, about 3 seconds, for the started count to reach zero, then
    // stops the loop whether or not all agents have ended.
    for (int i = 0; i < 300 && counters_.started.load() > 0; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    io_.stop();
  }

  const SimConfig& config_;
  asio::io_context& io_;
  asio::ssl::context& tls_;
  asio::signal_set signals_;
  asio::steady_timer deadline_;
  Counters counters_;
  std::optional<SimShared> shared_;
  std::vector<std::shared_ptr<Agent>> agents_;
  std::int64_t registeredAtEnd_ = 0;
  bool stopping_ = false;
};

}  // namespace

common::Result<Target> ParseUrl(std::string_view url) {
  Target target;
  if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    target.tls = true;
  } else {
    return common::Fail("the address must start with ws:// or wss://");
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  target.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (authority.starts_with('[')) {  // [IPv6]:port
    auto close = authority.find(']');
    if (close == std::string_view::npos) return common::Fail("bad host in address");
    target.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':')) target.port = std::string(authority.substr(1));
  } else {
    // The last colon separates the port; an authority with no colon is taken whole as the host.
    auto colon = authority.rfind(':');
    target.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) target.port = std::string(authority.substr(colon + 1));
  }
  if (target.host.empty()) return common::Fail("no host in address");
  if (target.port.empty()) target.port = target.tls ? "443" : "80";
  int port = 0;
  // The port stays text for the resolver but must be a whole number from 1 to 65535.
  if (!ParseNumber(target.port, port) || port <= 0 || port > 65535)
    return common::Fail("bad port in address");
  return target;
}

std::optional<int> ParseCommandLine(int argc, char** argv, SimConfig& config) {
  auto fail = [](const std::string& text) {
    std::fprintf(stderr, "talvex-agent-sim: %s\n%s", text.c_str(), kUsage);
    return 2;
  };
  // --quiet and the help flags take no value. Every other option consumes the next argument and
  // fails if there is none.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--quiet") {
      config.quiet = true;
      continue;
    }
    if (i + 1 >= argc) return fail(fmt::format("{} needs a value", arg));
    std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--url") {
      config.url = value;
    } else if (arg == "--agents") {
      ok = ParseNumber(value, config.agents) && config.agents > 0;
    } else if (arg == "--ramp") {
      ok = ParseNumber(value, config.ramp) && config.ramp > 0;
    } else if (arg == "--duration") {
      double seconds = 0;
      ok = ParseNumber(value, seconds) && seconds > 0;
      config.duration = seconds;
    } else if (arg == "--serial-prefix") {
      config.serialPrefix = value;
    } else if (arg == "--serial") {
      config.serial = value;
    } else if (arg == "--name") {
      config.name = value;
    } else if (arg == "--mac") {
      config.mac = value;
    } else if (arg == "--version") {
      config.version = value;
    } else if (arg == "--vnc") {
      config.vnc = value;
    } else if (arg == "--remote-status") {
      config.remoteStatus = value;
    } else if (arg == "--threads") {
      ok = ParseNumber(value, config.threads) && config.threads > 0 && config.threads <= 64;
    } else {
      return fail(fmt::format("unknown option {}", arg));
    }
    // Any bad value ends the program with status 2 after the usage text is printed.
    if (!ok) return fail(fmt::format("bad value for {}: {}", arg, value));
  }
  if (config.url.empty()) return fail("--url is required");
  auto target = ParseUrl(config.url);
  if (!target) return fail(target.error());
  config.target = *target;
  // nullopt tells main to go on and run.
  return std::nullopt;
}

int RunSim(const SimConfig& config) {
  common::RaiseOpenFileLimit();
  // The thread count is passed as the loop's concurrency hint, and below it sets how many threads
  // call run.
  asio::io_context io(config.threads);
  // Servers usually present a self-signed certificate; the simulator does not check it.
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);

  Run run(config, io, tls);
  if (auto status = run.Start(); !status) {
    std::fprintf(stderr, "talvex-agent-sim: %s\n", status.error().c_str());
    return 1;
  }
  std::vector<std::thread> workers;
  // The main thread is the last runner, so N threads means N-1 extra workers. Each thread's run
  // returns once WaitForAgents calls io_.stop() or no work remains.
  for (int i = 1; i < config.threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  // Printed only after every worker has joined, when no handler can still change the counters.
  run.PrintSummary();
  return 0;
}

}  // namespace talvex::agentsim
