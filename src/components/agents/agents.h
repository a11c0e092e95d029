#pragma once
// The agents registry: listAgent behind mutexAgent, stored as "agents.json"
// in the internal archive. Lists keep registry order; look-ups by id and by
// serial go through indexes.
//
// Every operation on a record takes an Agent (a copy is a valid handle) and
// acts on the stored record with the same Id; an Id that is no longer stored
// makes it do nothing. Callers only ever get copies.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/agents/agent.h"
#include "components/agents/sender.h"
#include "components/connections/connection.h"

namespace talvex::agents {

inline constexpr const char* kAgentsFile = "agents.json";

// Start-up: the stored list with its defaults (account, group, name), every
// agent offline with zero CPU and memory.
void loadAgents();
// Hands a snapshot of the list to the internal archive.
void Close();

// The record with this serial (updated with the new name, version and
// address), or a new online record; true when it was created.
std::pair<Agent, bool> NewAgent(std::string_view serial, std::string_view mac, std::string_view name,
                                std::string_view version, std::string_view accountId);
// A full copy of the stored record (settings, connections and sender included).
std::optional<Agent> GetAgentById(std::int64_t id);
// Public copies of the account's agents, in registry order.
std::vector<Agent> GetPublicAgents(std::string_view accountId);
// One public copy per place where the id stands in an agent's Connections.
std::vector<Agent> GetPublicAgentByConnectionId(std::int64_t connectionId);

// Removes the record, closing its live WebSocket first; true when found.
bool Delete(const Agent& agent);
// Stores the map as given (none included); returns it, or none without a record.
std::optional<boost::json::object> SetSettings(const Agent& agent,
                                               std::optional<boost::json::object> settings);
// The stored map; an empty map when there is none.
boost::json::object GetSettings(const Agent& agent);
// Stores the report, deriving System from Raw when it is empty.
void SetStats(const Agent& agent, Stats stats);
void SetOnline(const Agent& agent, std::shared_ptr<Sender> sender);
void SetOffline(const Agent& agent);
// Copies of the linked definitions that still exist, in list order.
std::vector<connections::Connection> GetConnections(const Agent& agent);
// Replaces the agent's whole set by the list it reported (custom definitions).
void SetConnections(const Agent& agent, std::string_view accountId,
                    std::vector<connections::Connection> list);
void AddConnection(const Agent& agent, std::int64_t connectionId);
// Unlinks the id; a custom definition is also deleted from its registry.
void DelConnection(const Agent& agent, std::int64_t connectionId);
std::shared_ptr<Sender> GetSender(const Agent& agent);
// The stored Online flag; false without a record.
bool IsOnline(const Agent& agent);
// An empty group is stored as "unassigned".
void SetGroup(const Agent& agent, std::string group);
void SetNote(const Agent& agent, std::string note);
void SetAccountId(const Agent& agent, std::string accountId);
// A public copy: no settings, no connections, no sender.
std::optional<Agent> GetPublic(const Agent& agent);
bool TestAccountId(const Agent& agent, std::string_view accountId);

// The public form of a record (helper for copies already taken).
Agent MakePublic(const Agent& agent);

// What the paged agent list searches and sorts on, taken without copying
// whole records: the account's agents (only those whose Group equals group
// when it is not empty), in registry order.
struct AgentRow {
  std::int64_t Id = 0;
  std::string Name;
  std::string Serial;
  common::Time CreatedDate = common::ZeroTime();
  common::Time UpdatedDate = common::ZeroTime();
  bool Online = false;
};
std::vector<AgentRow> GetAgentRows(std::string_view accountId, std::string_view group);

}  // namespace talvex::agents
