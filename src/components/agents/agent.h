#pragma once
// The agent record with its status report, and the operator's request that
// accompanies a remote-control command.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::agents {

class Sender;

// Agents (and connections) are numbered from here up.
inline constexpr std::int64_t kFirstId = 100000;
inline constexpr const char* kUnassignedGroup = "unassigned";

struct Stats {
  std::int64_t Mem = 0;
  std::int64_t CPU = 0;
  std::string System;  // omitted when empty
  std::string Raw;     // omitted when empty
};

struct RemoteRequest {
  std::int64_t Timeout = 0;
  std::string Title;
  std::string Text;
  std::int64_t Type = 0;
};

struct Agent {
  std::int64_t Id = 0;
  std::string AccountId;  // omitted when empty
  std::string Name;
  std::string Note;
  std::string Serial;
  std::string MacAddress;
  std::string Version;
  bool Online = false;
  common::Time CreatedDate = common::ZeroTime();
  common::Time UpdatedDate = common::ZeroTime();
  agents::Stats Stats;
  std::string Group;                            // omitted when empty
  std::optional<boost::json::object> Settings;  // omitted when absent or empty
  std::vector<std::int64_t> Connections;        // omitted when empty
  std::shared_ptr<Sender> communicator;         // never written
};

// Keys in declaration order; "communicator" is never written.
boost::json::object AgentToJson(const Agent& agent);
common::Status DecodeAgent(const boost::json::value& value, Agent& agent);

boost::json::object StatsToJson(const Stats& stats);
common::Status DecodeStats(const boost::json::value& value, Stats& stats);

boost::json::object RemoteRequestToJson(const RemoteRequest& request);
common::Status DecodeRemoteRequest(const boost::json::value& value, RemoteRequest& request);

// The System text derived from a raw system description ("Linux (x64)").
std::string NormaliseSystem(std::string_view raw);

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Agent& agent) {
  out = AgentToJson(agent);
}
inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Stats& stats) {
  out = StatsToJson(stats);
}
inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const RemoteRequest& request) {
  out = RemoteRequestToJson(request);
}

}  // namespace talvex::agents
