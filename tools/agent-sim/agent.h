#pragma once
// One simulated agent: its lasting state and the WebSocket it keeps open,
// reconnecting as a real agent does.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "sim.h"

namespace talvex::agentsim {

namespace asio = boost::asio;
namespace json = boost::json;

// What a process-wide run hands to each of its agents.
struct SimShared {
  const SimConfig& config;
  Counters& counters;
  asio::ip::tcp::resolver::results_type endpoints;
  asio::ssl::context& tls;
  std::string systemDescription;  // the "system" text of status reports
  bool verbose = false;           // log every message (single-agent mode)
};

// What an agent keeps across reconnects.
struct AgentState {
  std::string serial;
  std::string name;
  std::string mac;
  std::string version;
  json::object settings;
  json::array connections;
  std::map<std::string, std::string> certificates;  // name -> PEM text
  double mem = 40;                                  // figures of the next status report
  double cpu = 5;
};

// One live WebSocket of an agent. Messages are queued and written by a
// single writer, so any task of the agent may send.
class Link {
 public:
  virtual ~Link() = default;
  // Queues {"id", "action"[, "data"]} followed by a line feed.
  virtual void Send(std::int64_t id, std::string_view action, std::optional<json::value> data) = 0;
  // Writes what is queued, then a WebSocket close; the read loop then finishes.
  virtual void End() = 0;
  // Ends the WebSocket at once; the read loop then finishes.
  virtual void Close() = 0;
  virtual asio::any_io_executor Executor() = 0;
};

// How the read loop goes on after a message.
enum class Next {
  Continue,
  Reconnect,  // close now and come back shortly (restart, update)
  Stop,       // close now and stay away (shutdown, replaced by a newer connection)
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  Agent(SimShared& shared, asio::any_io_executor strand, AgentState state, std::uint32_t seed);

  // Connects, serves and reconnects until Stop() or a command that ends it.
  asio::awaitable<void> Run();
  // Thread-safe: ends the agent's current WebSocket and its task.
  void Stop();

  // Used by the message dispatch (commands.cpp).
  AgentState& State() { return state_; }
  SimShared& Shared() { return shared_; }
  const std::shared_ptr<Link>& CurrentLink() const { return link_; }
  bool Registered() const { return registered_; }
  void SetRegistered(bool registered);
  // Numbers of the agent's own messages stay below the server's range (100000..999998).
  std::int64_t NextId();
  // The next status report's data: figures that drift like a real machine's.
  json::object StatusData();
  // Logs one line in verbose mode, prefixed with the agent's serial.
  void Note(std::string_view text) const;

 private:
  template <class Ws>
  asio::awaitable<Next> Serve();

  SimShared& shared_;
  asio::any_io_executor strand_;
  asio::steady_timer pause_;
  AgentState state_;
  std::minstd_rand random_;
  std::shared_ptr<Link> link_;
  std::int64_t lastId_ = 0;
  bool registered_ = false;
  bool stopping_ = false;
};

}  // namespace talvex::agentsim
