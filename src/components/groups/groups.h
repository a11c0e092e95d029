#pragma once
// The groups registry: listGroups behind mutexGroups, stored as
// "groups.json" in the internal archive. A group is identified by
// (AccountId, Name), both compared exactly.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/groups/group.h"

namespace talvex::groups {

inline constexpr const char* kGroupsFile = "groups.json";

// Start-up: the stored list, or an empty one.
void loadGroups();
// Hands a snapshot of the list to the internal archive.
void Close();

// The prefixes of a path from the top level down: A|B|C gives A, A|B,
// A|B|C; |B gives "" and B; A||C gives A, A| and A||C; "" gives "".
std::vector<std::string> ExpandGroupPath(std::string_view path);

// The record's ids (none when the record has no list); empty without a record.
std::optional<std::vector<std::int64_t>> GetGroupConnections(std::string_view accountId,
                                                             std::string_view group);
void addGroupConnection(std::string_view accountId, std::string_view group, std::int64_t id);
void delGroupConnection(std::string_view accountId, std::string_view group, std::int64_t id);
void SetGroupConnections(std::string_view accountId, std::string_view group, std::vector<std::int64_t> ids);
// The record's settings (none when the record has none); an empty map without a record.
std::optional<boost::json::object> GetGroupSettings(std::string_view accountId, std::string_view group);
void SetGroupSettings(std::string_view accountId, std::string_view group, boost::json::object settings);

// The same for every prefix of the path, one lock hold per prefix.
void AddGroupsConnection(std::string_view accountId, std::string_view groups, std::int64_t id);
void DelGroupsConnection(std::string_view accountId, std::string_view groups, std::int64_t id);
void SetGroupsConnections(std::string_view accountId, std::string_view groups,
                          const std::vector<std::int64_t>& ids);
void SetGroupsSettings(std::string_view accountId, std::string_view groups,
                       const boost::json::object& settings);

}  // namespace talvex::groups
