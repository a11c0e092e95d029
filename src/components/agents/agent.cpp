/*
 * Converts agent records, their status reports and remote-control requests to and from JSON, and
 * derives a short system label from a raw description. The writers emit fixed keys and skip the
 * optional ones when they are empty. The decoders fill an existing record through a chained
 * FieldDecoder, return its status, and refuse input that is not an object. DecodeAgent decodes the
 * nested Stats object with DecodeStats and merges the two statuses.
 */
#include "components/agents/agent.h"

#include "common/json.h"
#include "components/listing.h"

namespace talvex::agents {

boost::json::object StatsToJson(const Stats& stats) {
  boost::json::object out;
  out["Mem"] = stats.Mem;
  out["CPU"] = stats.CPU;
  // System and Raw appear only when non-empty, while Mem and CPU are always written.
  if (!stats.System.empty()) out["System"] = stats.System;
  if (!stats.Raw.empty()) out["Raw"] = stats.Raw;
  return out;
}

common::Status DecodeStats(const boost::json::value& value, Stats& stats) {
  if (!value.is_object())
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into stats");
  common::FieldDecoder decoder(value.get_object());
  decoder.Int("Mem", stats.Mem).Int("CPU", stats.CPU).Text("System", stats.System).Text("Raw", stats.Raw);
  return decoder.Status();
}

boost::json::object AgentToJson(const Agent& agent) {
  boost::json::object out;
  out["Id"] = agent.Id;
  if (!agent.AccountId.empty()) out["AccountId"] = agent.AccountId;
  out["Name"] = agent.Name;
  out["Note"] = agent.Note;
  out["Serial"] = agent.Serial;
  out["MacAddress"] = agent.MacAddress;
  out["Version"] = agent.Version;
  out["Online"] = agent.Online;
  out["CreatedDate"] = common::TimeToJson(agent.CreatedDate);
  out["UpdatedDate"] = common::TimeToJson(agent.UpdatedDate);
  out["Stats"] = StatsToJson(agent.Stats);
  if (!agent.Group.empty()) out["Group"] = agent.Group;
  // Settings is written only when it is present and has at least one key, so an empty object and
  // an absent one produce the same output.
  if (agent.Settings && !agent.Settings->empty()) out["Settings"] = *agent.Settings;
  if (!agent.Connections.empty()) out["Connections"] = common::IntListToJson(agent.Connections);
  return out;
}

common::Status DecodeAgent(const boost::json::value& value, Agent& agent) {
  if (!value.is_object())
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into agent");
  const auto& object = value.get_object();
  common::FieldDecoder decoder(object);
  // The current list is seeded into an optional only when non-empty, decoded into, then written
  // back. An optional left empty becomes an empty list through value_or.
  std::optional<std::vector<std::int64_t>> connections;
  if (!agent.Connections.empty()) connections = agent.Connections;
  decoder.Int("Id", agent.Id)
      .Text("AccountId", agent.AccountId)
      .Text("Name", agent.Name)
      .Text("Note", agent.Note)
      .Text("Serial", agent.Serial)
      .Text("MacAddress", agent.MacAddress)
      .Text("Version", agent.Version)
      .Bool("Online", agent.Online)
      .Timestamp("CreatedDate", agent.CreatedDate)
      .Timestamp("UpdatedDate", agent.UpdatedDate)
      .Text("Group", agent.Group)
      .Object("Settings", agent.Settings)
      .IntList("Connections", connections);
  agent.Connections = connections.value_or(std::vector<std::int64_t>{});
  common::Status status = decoder.Status();
  // Stats is decoded separately because it is a nested object. A missing or null Stats keeps the
  // record's current report.
  if (const auto* stats = common::FindField(object, "Stats"); stats && !stats->is_null()) {
    auto statsStatus = DecodeStats(*stats, agent.Stats);
    // The first error wins: a Stats failure is reported only when the other fields decoded without
    // error.
    if (status && !statsStatus) status = statsStatus;
  }
  return status;
}

boost::json::object RemoteRequestToJson(const RemoteRequest& request) {
  boost::json::object out;
  out["Timeout"] = request.Timeout;
  out["Title"] = request.Title;
  out["Text"] = request.Text;
  out["Type"] = request.Type;
  return out;
}

common::Status DecodeRemoteRequest(const boost::json::value& value, RemoteRequest& request) {
  if (!value.is_object()) {
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into remote request");
  }
  common::FieldDecoder decoder(value.get_object());
  decoder.Int("Timeout", request.Timeout)
      .Text("Title", request.Title)
      .Text("Text", request.Text)
      .Int("Type", request.Type);
  return decoder.Status();
}

std::string NormaliseSystem(std::string_view raw) {
  // Matching is a case-insensitive substring search, and the system is tried in the order linux,
  // android, windows. For example, "Linux 5.10 x86_64" gives "Linux (x64)", and a text containing
  // none of these words gives "Unknown".
  std::string text = components::ToLower(raw);
  auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
  std::string system = has("linux")     ? "Linux"
                       : has("android") ? "Android"
                       : has("windows") ? "Windows"
                                        : "Unknown";
  // The architecture checks run in the order x86_64, arm, then i686 or i586, and only the first
  // match adds a suffix. When none matches, no suffix is added.
  if (has("x86_64")) {
    system += " (x64)";
  } else if (has("arm")) {
    system += " (arm)";
  } else if (has("i686") || has("i586")) {
    system += " (x32)";
  }
  return system;
}

}  // namespace talvex::agents
