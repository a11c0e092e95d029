/*
 * Keeps group records in a plain vector behind mutexGroups, found by a linear scan on account and
 * exact name. Each single-group setter takes the lock and creates the record when it is missing;
 * otherwise it replaces or edits one part and bumps UpdatedDate. The plural functions split a path
 * into its prefixes and apply the single-group call to each, so a change to a path reaches every
 * ancestor group.
 */
#include "components/groups/groups.h"

#include <algorithm>
#include <mutex>

#include "components/registry_io.h"

namespace talvex::groups {

namespace {

std::mutex mutexGroups;
std::vector<Group> listGroups;  // creation order

// The scan is linear in the list size. Callers must already hold mutexGroups, and the pointer
// stays valid only until the next push_back.
Group* Find(std::string_view accountId, std::string_view name) {
  for (auto& group : listGroups) {
    if (group.AccountId == accountId && group.Name == name) return &group;
  }
  return nullptr;
}

// Called only with mutexGroups held. An empty settings map or id list is still stored as present,
// and GroupToJson then leaves it out.
void Create(std::string_view accountId, std::string_view name, boost::json::object settings,
            std::vector<std::int64_t> connections) {
  auto now = common::Now();
  listGroups.push_back(Group{.Name = std::string(name),
                             .AccountId = std::string(accountId),
                             .CreatedDate = now,
                             .UpdatedDate = now,
                             .Settings = std::move(settings),
                             .Connections = std::move(connections)});
}

}  // namespace

void loadGroups() {
  auto loaded = components::LoadRecordList<Group>(kGroupsFile, DecodeGroup);
  std::lock_guard lock(mutexGroups);
  listGroups = loaded ? std::move(*loaded) : std::vector<Group>{};
}

void Close() {
  std::vector<Group> snapshot;
  {
    std::lock_guard lock(mutexGroups);
    snapshot = listGroups;
  }
  components::SaveRecordList(kGroupsFile, snapshot, GroupToJson);
}

std::vector<std::string> ExpandGroupPath(std::string_view path) {
  std::vector<std::string> prefixes;
  std::string prefix;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    std::size_t end = path.find(kPathSeparator, start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // When the running prefix is empty, the next part replaces it instead of being appended, so a
    // leading separator drops out: "|B|C" gives "", "B" and "B|C".
    if (first || prefix.empty()) {
      prefix = part;
    } else {
      prefix += kPathSeparator;
      prefix += part;
    }
    prefixes.push_back(prefix);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return prefixes;
}

std::optional<std::vector<std::int64_t>> GetGroupConnections(std::string_view accountId,
                                                             std::string_view group) {
  std::lock_guard lock(mutexGroups);
  // A record with no list yields none, which callers can tell apart from the empty list returned
  // when no record exists.
  if (auto* record = Find(accountId, group)) return record->Connections;
  return std::vector<std::int64_t>{};
}

void addGroupConnection(std::string_view accountId, std::string_view group, std::int64_t id) {
  std::lock_guard lock(mutexGroups);
  auto* record = Find(accountId, group);
  if (!record) {
    // A missing group is created holding just this id, with empty settings.
    Create(accountId, group, {}, {id});
    return;
  }
  auto& list = record->Connections;
  // An id already in the list changes nothing, not even UpdatedDate.
  if (list && std::find(list->begin(), list->end(), id) != list->end()) return;
  if (!list) list.emplace();
  list->push_back(id);
  record->UpdatedDate = common::Now();
}

void delGroupConnection(std::string_view accountId, std::string_view group, std::int64_t id) {
  std::lock_guard lock(mutexGroups);
  auto* record = Find(accountId, group);
  if (!record) return;
  std::vector<std::int64_t> kept;
  if (record->Connections) {
    for (auto stored : *record->Connections) {
      if (stored != id) kept.push_back(stored);
    }
  }
  // The list is rebuilt even when the id was absent, so a missing list becomes an empty one and
  // UpdatedDate still moves.
  record->Connections = std::move(kept);
  record->UpdatedDate = common::Now();
}

void SetGroupConnections(std::string_view accountId, std::string_view group, std::vector<std::int64_t> ids) {
  std::lock_guard lock(mutexGroups);
  auto* record = Find(accountId, group);
  if (!record) {
    Create(accountId, group, {}, std::move(ids));
    return;
  }
  record->Connections = std::move(ids);
  record->UpdatedDate = common::Now();
}

std::optional<boost::json::object> GetGroupSettings(std::string_view accountId, std::string_view group) {
  std::lock_guard lock(mutexGroups);
  if (auto* record = Find(accountId, group)) return record->Settings;
  return boost::json::object{};
}

void SetGroupSettings(std::string_view accountId, std::string_view group, boost::json::object settings) {
  std::lock_guard lock(mutexGroups);
  auto* record = Find(accountId, group);
  if (!record) {
    Create(accountId, group, std::move(settings), {});
    return;
  }
  record->Settings = std::move(settings);
  record->UpdatedDate = common::Now();
}

void AddGroupsConnection(std::string_view accountId, std::string_view groups, std::int64_t id) {
  // Each prefix takes and releases the lock in turn, so another caller can act between two
  // prefixes.
  for (const auto& prefix : ExpandGroupPath(groups)) addGroupConnection(accountId, prefix, id);
}

void DelGroupsConnection(std::string_view accountId, std::string_view groups, std::int64_t id) {
  for (const auto& prefix : ExpandGroupPath(groups)) delGroupConnection(accountId, prefix, id);
}

void SetGroupsConnections(std::string_view accountId, std::string_view groups,
                          const std::vector<std::int64_t>& ids) {
  for (const auto& prefix : ExpandGroupPath(groups)) SetGroupConnections(accountId, prefix, ids);
}

void SetGroupsSettings(std::string_view accountId, std::string_view groups,
                       const boost::json::object& settings) {
  for (const auto& prefix : ExpandGroupPath(groups)) SetGroupSettings(accountId, prefix, settings);
}

}  // namespace talvex::groups
