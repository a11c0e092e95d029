#pragma once
// The simulator's settings, its shared counters and the run of N agents.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace talvex::agentsim {

// Where the agents connect: ws://HOST:PORT/PATH or wss://HOST:PORT/PATH.
struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;  // path and query, "/" at least
};

struct SimConfig {
  std::string url;
  Target target;
  int agents = 1;
  double ramp = 200;               // agents started per second
  std::optional<double> duration;  // seconds; none runs until a signal
  std::string serialPrefix = "SIM-";
  std::string serial;  // exact serial of a single agent
  std::string name;    // single agent's name; empty gives "sim-<serial>"
  std::string mac;     // single agent's MAC; empty gives one derived from the serial
  std::string version = "1.0.0-sim";
  int threads = 1;
  bool quiet = false;
  std::string vnc;           // HOST:PORT of the VNC server that "remote" tunnels to
  std::string remoteStatus;  // when set, "remote" is answered with this status and no tunnel
};

// Figures shared by every agent of the process.
struct Counters {
  std::atomic<std::int64_t> started{0};      // agents whose task runs
  std::atomic<std::int64_t> connected{0};    // live WebSockets
  std::atomic<std::int64_t> registered{0};   // agents whose registration the server confirmed
  std::atomic<std::int64_t> disconnects{0};  // WebSockets that the agent did not end itself
  std::atomic<std::int64_t> failures{0};     // connection attempts that failed
  std::atomic<std::int64_t> sent{0};         // messages written
  std::atomic<std::int64_t> received{0};     // messages read
};

common::Result<Target> ParseUrl(std::string_view url);

// Reads the command line. Returns an exit status when the program should end
// at once (help printed: 0; bad arguments: 2), otherwise fills config.
std::optional<int> ParseCommandLine(int argc, char** argv, SimConfig& config);

// Runs the agents until the duration ends or a signal arrives; returns the exit status.
int RunSim(const SimConfig& config);

}  // namespace talvex::agentsim
