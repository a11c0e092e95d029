/*
 * Keeps the in-memory agent registry. listAgent owns the records, and the byId and bySerial
 * indexes and highestId are kept in step with it, all under mutexAgent. loadAgents reads the
 * stored list, fills defaults, resets live state and rebuilds the indexes, and Close saves a copy.
 * NewAgent registers agents by serial. The other functions look a record up by the Id of the Agent
 * passed in, and do nothing (or return empty) for an unknown Id. Functions that return Agent
 * values hand out copies, some of them reduced by MakePublic. The connection-link functions call
 * into the connections registry while mutexAgent is held.
 */
#include "components/agents/agents.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "components/accounts/account.h"
#include "components/connections/connections.h"
#include "components/registry_io.h"

namespace talvex::agents {

namespace {

// A transparent hash, paired with std::equal_to<> in the map type, lets bySerial be searched with
// a string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Guards the list, the indexes and every field of every record.
std::mutex mutexAgent;
// Registry order. Records stay at their address while the indexes point at them.
std::vector<std::unique_ptr<Agent>> listAgent;
// Id and serial to the first record that has it.
std::unordered_map<std::int64_t, Agent*> byId;
// Heterogeneous lookup lets NewAgent find a serial directly from its string_view argument.
std::unordered_map<std::string, Agent*, TextHash, std::equal_to<>> bySerial;
// Largest Id in listAgent, or 0 when it is empty; new Ids are allocated above it.
std::int64_t highestId = 0;

// try_emplace keeps the first record for a duplicate Id or serial, in registry order. This must
// run whenever listAgent is replaced as a whole.
void RebuildIndexes() {
  byId.clear();
  bySerial.clear();
  highestId = 0;
  byId.reserve(listAgent.size());
  bySerial.reserve(listAgent.size());
  for (const auto& record : listAgent) {
    byId.try_emplace(record->Id, record.get());
    bySerial.try_emplace(record->Serial, record.get());
    highestId = std::max(highestId, record->Id);
  }
}

// Returns a pointer into a record owned by listAgent. It is usable only while mutexAgent is held
// and the record is not removed.
Agent* Find(std::int64_t id) {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

// Removes one record and repairs the indexes in one pass over the rest.
void Remove(Agent* record) {
  // The Id and serial are copied first so they can still be compared against the remaining records
  // after the erase.
  std::int64_t id = record->Id;
  std::string serial = record->Serial;
  auto position = std::find_if(listAgent.begin(), listAgent.end(),
                               [record](const auto& stored) { return stored.get() == record; });
  // owned keeps the record alive until this function returns, so the record pointer stays valid
  // for the index checks below.
  auto owned = std::move(*position);
  listAgent.erase(position);
  // An index entry is dropped only when it points at this record. If a duplicate held the entry,
  // that entry is kept.
  bool idIndexed = byId[id] == record;
  auto serialIt = bySerial.find(serial);
  bool serialIndexed = serialIt != bySerial.end() && serialIt->second == record;
  if (idIndexed) byId.erase(id);
  if (serialIndexed) bySerial.erase(serialIt);
  // The maximum is recomputed only when the removed record held it; otherwise highestId is still
  // correct.
  bool recomputeHighest = id == highestId;
  if (recomputeHighest) highestId = 0;
  // A single scan points each dropped index at the next record in list order with the same key,
  // following the first-wins rule of RebuildIndexes, and recomputes the maximum when needed.
  for (const auto& stored : listAgent) {
    if (idIndexed && stored->Id == id) {
      byId.try_emplace(id, stored.get());
      idIndexed = false;
    }
    if (serialIndexed && stored->Serial == serial) {
      bySerial.try_emplace(serial, stored.get());
      serialIndexed = false;
    }
    if (recomputeHighest) highestId = std::max(highestId, stored->Id);
  }
}

// Deletes the linked definition when it came from the agent's own report.
void DeleteIfCustom(std::int64_t connectionId) {
  // A Custom definition is one created by SetConnections from the agent's own list; other
  // definitions are left in place.
  auto definition = connections::GetConnection(connectionId);
  if (definition && definition->Custom) connections::Delete(*definition);
}

}  // namespace

// Copies only the descriptive fields, so Settings, Connections and communicator stay empty in the
// copy.
Agent MakePublic(const Agent& agent) {
  Agent copy;
  copy.Id = agent.Id;
  copy.AccountId = agent.AccountId;
  copy.Name = agent.Name;
  copy.Note = agent.Note;
  copy.Serial = agent.Serial;
  copy.MacAddress = agent.MacAddress;
  copy.Version = agent.Version;
  copy.Online = agent.Online;
  copy.CreatedDate = agent.CreatedDate;
  copy.UpdatedDate = agent.UpdatedDate;
  copy.Stats = agent.Stats;
  copy.Group = agent.Group;
  return copy;
}

void loadAgents() {
  auto loaded = components::LoadRecordList<Agent>(kAgentsFile, DecodeAgent);
  std::lock_guard lock(mutexAgent);
  listAgent.clear();
  if (loaded) {
    listAgent.reserve(loaded->size());
    for (auto& record : *loaded) {
      // Records stored without an account, group or name get the default account, the unassigned
      // group and their serial as the name.
      if (record.AccountId.empty()) record.AccountId = accounts::kDefaultAccountId;
      if (record.Group.empty()) record.Group = kUnassignedGroup;
      if (record.Name.empty()) record.Name = record.Serial;
      // Live state is not carried across a restart: every agent starts offline, with zero CPU and
      // memory and no sender, until it reports again.
      record.Stats.CPU = 0;
      record.Stats.Mem = 0;
      record.Online = false;
      record.communicator.reset();
      listAgent.push_back(std::make_unique<Agent>(std::move(record)));
    }
  }
  RebuildIndexes();
}

// Records are copied under the lock and written after it is released. AgentToJson never writes
// communicator.
void Close() {
  std::vector<Agent> snapshot;
  {
    std::lock_guard lock(mutexAgent);
    snapshot.reserve(listAgent.size());
    for (const auto& record : listAgent) snapshot.push_back(*record);
  }
  components::SaveRecordList(kAgentsFile, snapshot, AgentToJson);
}

std::pair<Agent, bool> NewAgent(std::string_view serial, std::string_view mac, std::string_view name,
                                std::string_view version, std::string_view accountId) {
  std::lock_guard lock(mutexAgent);
  // A known serial reuses its record. Name, version and MAC are refreshed from the new report, and
  // false means nothing was created. Online and the dates are left unchanged.
  if (auto it = bySerial.find(serial); it != bySerial.end()) {
    Agent& record = *it->second;
    if (record.Name != name) record.Name = name;
    if (record.Version != version) record.Version = version;
    if (record.MacAddress != mac) record.MacAddress = mac;
    return {record, false};
  }
  auto record = std::make_unique<Agent>();
  record->Online = true;
  record->Group = kUnassignedGroup;
  // The new Id is one above the current highest but never below kFirstId. With highestId 100007 it
  // is 100008, and on an empty registry it is 100000.
  record->Id = std::max(kFirstId, highestId + 1);
  record->Name = name;
  record->Serial = serial;
  record->MacAddress = mac;
  record->Version = version;
  record->CreatedDate = common::Now();
  record->UpdatedDate = common::Now();
  record->AccountId = accountId;
  // The indexes take the pointer before the unique_ptr is moved into the list, because record is
  // null after the move.
  byId.try_emplace(record->Id, record.get());
  bySerial.try_emplace(record->Serial, record.get());
  highestId = record->Id;
  listAgent.push_back(std::move(record));
  // Returns a copy of the stored record together with true for a newly created agent.
  return {*listAgent.back(), true};
}

std::optional<Agent> GetAgentById(std::int64_t id) {
  std::lock_guard lock(mutexAgent);
  if (auto* record = Find(id)) return *record;
  return std::nullopt;
}

std::vector<Agent> GetPublicAgents(std::string_view accountId) {
  std::lock_guard lock(mutexAgent);
  std::vector<Agent> out;
  out.reserve(static_cast<std::size_t>(
      std::count_if(listAgent.begin(), listAgent.end(),
                    [accountId](const auto& record) { return record->AccountId == accountId; })));
  for (const auto& record : listAgent) {
    if (record->AccountId == accountId) out.push_back(MakePublic(*record));
  }
  return out;
}

std::vector<AgentRow> GetAgentRows(std::string_view accountId, std::string_view group) {
  std::lock_guard lock(mutexAgent);
  std::vector<AgentRow> rows;
  rows.reserve(listAgent.size());
  for (const auto& record : listAgent) {
    // An empty group selects every group of the account.
    if (record->AccountId != accountId || (!group.empty() && record->Group != group)) continue;
    rows.push_back(
        {record->Id, record->Name, record->Serial, record->CreatedDate, record->UpdatedDate, record->Online});
  }
  return rows;
}

std::vector<Agent> GetPublicAgentByConnectionId(std::int64_t connectionId) {
  std::lock_guard lock(mutexAgent);
  std::vector<Agent> out;
  for (const auto& record : listAgent) {
    // An agent that lists the same connection Id twice is returned twice.
    for (auto id : record->Connections) {
      if (id == connectionId) out.push_back(MakePublic(*record));
    }
  }
  return out;
}

bool Delete(const Agent& agent) {
  // released is declared before the lock guard, so it is destroyed after the guard and the Sender
  // is released outside mutexAgent.
  std::shared_ptr<Sender> released;  // dropped after the lock is given back
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return false;
  released = std::move(record->communicator);
  // The result of Disconnect is ignored, and the record is removed either way.
  if (released) (void)released->Disconnect();
  Remove(record);
  return true;
}

std::optional<boost::json::object> SetSettings(const Agent& agent,
                                               std::optional<boost::json::object> settings) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return std::nullopt;
  // Passing nullopt clears the settings. The stored value is returned, and nullopt is also
  // returned for an unknown agent.
  record->Settings = std::move(settings);
  record->UpdatedDate = common::Now();
  return record->Settings;
}

boost::json::object GetSettings(const Agent& agent) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  // An unknown agent and absent settings both give an empty object.
  if (!record || !record->Settings) return {};
  return *record->Settings;
}

void SetStats(const Agent& agent, Stats stats) {
  // When the report leaves System empty, it is derived from Raw before the lock is taken.
  if (stats.System.empty()) stats.System = NormaliseSystem(stats.Raw);
  auto now = common::Now();
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  record->Stats = std::move(stats);
  record->UpdatedDate = now;
}

void SetOnline(const Agent& agent, std::shared_ptr<Sender> sender) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  record->Online = true;
  record->communicator = std::move(sender);
  record->UpdatedDate = common::Now();
}

void SetOffline(const Agent& agent) {
  std::shared_ptr<Sender> released;  // dropped after the lock is given back
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  record->Stats.Mem = 0;
  record->Stats.CPU = 0;
  record->Online = false;
  // The sender moves into released, so it is released only after the lock guard, declared after
  // it, has given the lock back.
  released = std::move(record->communicator);
  record->UpdatedDate = common::Now();
}

std::vector<connections::Connection> GetConnections(const Agent& agent) {
  std::lock_guard lock(mutexAgent);
  std::vector<connections::Connection> out;
  auto* record = Find(agent.Id);
  if (!record) return out;
  for (auto id : record->Connections) {
    // Ids with no matching definition are skipped without notice.
    if (auto definition = connections::GetConnection(id)) out.push_back(std::move(*definition));
  }
  return out;
}

void SetConnections(const Agent& agent, std::string_view accountId,
                    std::vector<connections::Connection> list) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  // Every current link is dropped, and those marked Custom are deleted, before the new list is
  // linked. Each element is marked Custom and created under accountId, and an element whose
  // creation yields nothing is not linked.
  for (auto id : record->Connections) DeleteIfCustom(id);
  record->Connections.clear();
  for (auto& element : list) {
    element.Custom = true;
    if (auto created = connections::NewConnection(accountId, std::move(element))) {
      record->Connections.push_back(created->Id);
    }
  }
}

void AddConnection(const Agent& agent, std::int64_t connectionId) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  // A connection Id that is already linked is not added again.
  if (std::find(record->Connections.begin(), record->Connections.end(), connectionId) !=
      record->Connections.end()) {
    return;
  }
  record->Connections.push_back(connectionId);
}

void DelConnection(const Agent& agent, std::int64_t connectionId) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  if (!record) return;
  std::vector<std::int64_t> kept;
  kept.reserve(record->Connections.size());
  // Every occurrence of the Id is removed, and each occurrence calls DeleteIfCustom.
  for (auto id : record->Connections) {
    if (id == connectionId) {
      DeleteIfCustom(id);
    } else {
      kept.push_back(id);
    }
  }
  record->Connections = std::move(kept);
}

std::shared_ptr<Sender> GetSender(const Agent& agent) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  // Null when the agent is unknown, and also after SetOffline, which moves the sender out of the
  // record.
  return record ? record->communicator : nullptr;
}

bool IsOnline(const Agent& agent) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  return record && record->Online;
}

void SetGroup(const Agent& agent, std::string group) {
  // An empty group falls back to the unassigned group.
  if (group.empty()) group = kUnassignedGroup;
  std::lock_guard lock(mutexAgent);
  if (auto* record = Find(agent.Id)) record->Group = std::move(group);
}

// SetNote, SetGroup and SetAccountId leave UpdatedDate unchanged.
void SetNote(const Agent& agent, std::string note) {
  std::lock_guard lock(mutexAgent);
  if (auto* record = Find(agent.Id)) record->Note = std::move(note);
}

void SetAccountId(const Agent& agent, std::string accountId) {
  std::lock_guard lock(mutexAgent);
  if (auto* record = Find(agent.Id)) record->AccountId = std::move(accountId);
}

std::optional<Agent> GetPublic(const Agent& agent) {
  std::lock_guard lock(mutexAgent);
  if (auto* record = Find(agent.Id)) return MakePublic(*record);
  return std::nullopt;
}

// False for an unknown agent as well as for a different account.
bool TestAccountId(const Agent& agent, std::string_view accountId) {
  std::lock_guard lock(mutexAgent);
  auto* record = Find(agent.Id);
  return record && record->AccountId == accountId;
}

}  // namespace talvex::agents
