/*
 * Keeps the connection definitions in memory as heap records in creation order, with an Id index
 * and the highest Id kept alongside them; every function takes mutexConnections before touching
 * these. loadConnections and Close move the list to and from the archive, and only whole copies
 * leave the lock. NewConnection allocates Ids from highestId, and Delete and loadConnections
 * rebuild the index so that it matches the list again.
 */
#include "components/connections/connections.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "components/accounts/account.h"
#include "components/agents/agent.h"
#include "components/registry_io.h"

namespace talvex::connections {

namespace {

std::mutex mutexConnections;
// Creation order; the records stay in place while the index points at them.
std::vector<std::unique_ptr<Connection>> listConnections;
// Id to the first record with that Id.
std::unordered_map<std::int64_t, Connection*> byId;
// The highest stored Id (below kFirstId when the list is empty).
std::int64_t highestId = 0;

// try_emplace keeps the earliest record when two share an Id, so a duplicate loaded from the
// archive stays in the list but Find never reaches it.
void RebuildIndex() {
  byId.clear();
  highestId = 0;
  for (const auto& record : listConnections) {
    byId.try_emplace(record->Id, record.get());
    highestId = std::max(highestId, record->Id);
  }
}

Connection* Find(std::int64_t id) {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

}  // namespace

// The archive is read before the lock is taken, so the file work does not block other callers; the
// lock covers only the replacement of the list.
void loadConnections() {
  auto loaded = components::LoadRecordList<Connection>(kConnectionsFile, DecodeConnection);
  std::lock_guard lock(mutexConnections);
  listConnections.clear();
  if (loaded) {
    listConnections.reserve(loaded->size());
    for (auto& record : *loaded) {
      if (record.AccountId.empty()) record.AccountId = accounts::kDefaultAccountId;
      listConnections.push_back(std::make_unique<Connection>(std::move(record)));
    }
  }
  RebuildIndex();
}

void Close() {
  std::vector<Connection> snapshot;
  {
    std::lock_guard lock(mutexConnections);
    snapshot.reserve(listConnections.size());
    for (const auto& record : listConnections) snapshot.push_back(*record);
  }
  // Saving works on the snapshot outside the lock, so slow archive writes do not hold up other
  // callers.
  components::SaveRecordList(kConnectionsFile, snapshot, ConnectionToJson);
}

std::vector<Connection> GetConnections(std::string_view accountId) {
  std::lock_guard lock(mutexConnections);
  std::vector<Connection> out;
  for (const auto& record : listConnections) {
    if (record->AccountId == accountId) out.push_back(*record);
  }
  return out;
}

std::optional<Connection> GetConnection(std::int64_t id) {
  std::lock_guard lock(mutexConnections);
  if (auto* record = Find(id)) return *record;
  return std::nullopt;
}

common::Result<Connection> NewConnection(std::string_view accountId, Connection c) {
  if (c.Name.empty()) return common::Fail("name cannot be empty");
  if (c.Type.empty()) return common::Fail("type cannot be empty");
  auto now = common::Now();
  c.CreatedDate = now;
  c.UpdatedDate = now;
  c.AccountId = std::string(accountId);
  if (!c.Extra) c.Extra.emplace();
  std::lock_guard lock(mutexConnections);
  // Ids grow from the highest stored one: with highestId 41 the new record gets 42, unless
  // kFirstId is larger.
  c.Id = std::max(agents::kFirstId, highestId + 1);
  auto record = std::make_unique<Connection>(std::move(c));
  byId.try_emplace(record->Id, record.get());
  highestId = record->Id;
  listConnections.push_back(std::move(record));
  return *listConnections.back();
}

bool Delete(const Connection& connection) {
  std::lock_guard lock(mutexConnections);
  auto* record = Find(connection.Id);
  if (!record) return false;
  // The record is matched by address rather than Id, so only the indexed record is removed even
  // when another shares its Id. The index is then rebuilt because highestId may fall and a
  // duplicate may become the indexed record.
  std::erase_if(listConnections, [record](const auto& stored) { return stored.get() == record; });
  RebuildIndex();
  return true;
}

void SetAccountId(const Connection& connection, std::string accountId) {
  std::lock_guard lock(mutexConnections);
  if (auto* record = Find(connection.Id)) record->AccountId = std::move(accountId);
}

bool TestAccountId(const Connection& connection, std::string_view accountId) {
  std::lock_guard lock(mutexConnections);
  auto* record = Find(connection.Id);
  return record && record->AccountId == accountId;
}

void Save(const Connection& connection) {
  std::lock_guard lock(mutexConnections);
  auto* record = Find(connection.Id);
  if (!record) return;
  // Every other field comes from the caller's value, so fields the caller left at their defaults
  // overwrite the stored ones.
  Connection merged = connection;
  if (merged.AccountPassword == kMaskedPassword) merged.AccountPassword = record->AccountPassword;
  merged.Id = record->Id;
  merged.CreatedDate = record->CreatedDate;
  merged.AccountId = record->AccountId;
  merged.UpdatedDate = common::Now();
  *record = std::move(merged);
}

std::optional<Connection> GetPublic(const Connection& connection) {
  std::lock_guard lock(mutexConnections);
  if (auto* record = Find(connection.Id)) return MakePublic(*record);
  return std::nullopt;
}

Connection MakePublic(Connection connection) {
  connection.AccountPassword = kMaskedPassword;
  return connection;
}

}  // namespace talvex::connections
