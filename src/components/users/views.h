#pragma once
// What a signed-in user sees of the registries: paged lists of one
// account's users, agents and connections, and the group tree of its agents.
// A user that is not registered sees empty results.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/agents/agent.h"
#include "components/connections/connection.h"
#include "components/listing.h"
#include "components/users/user.h"

namespace talvex::users {

// One node of the group tree.
struct GroupBody {
  std::string Name;                                                     // the node's segment
  std::optional<std::map<std::string, GroupBody, std::less<>>> Groups;  // absent when the node has none
  std::vector<agents::Agent> Agents;                                    // public copies, registry order
};
// Top-level segment to node.
using GroupTree = std::map<std::string, GroupBody, std::less<>>;

boost::json::object GroupBodyToJson(const GroupBody& body);
// An absent tree is null; otherwise one member per top-level group.
boost::json::value GroupTreeToJson(const std::optional<GroupTree>& tree);

// The account's users; group is a role name. Search Name, Phone, Login,
// Email; keys "login", "name", "createddate", "email"; default order "name"
// (an empty, "name" or "!name" order is sorted as "login," + order).
components::ListResult<User> GetPublicUsers(const User& user, std::string_view accountId, std::int64_t page,
                                            std::int64_t count, std::string_view search,
                                            std::string_view order, std::string_view group);
// The account's agents; group is a whole group path. Search Name, Serial,
// Id; keys "name", "serial", "id", "createddate", "updateddate", "online";
// default order "serial"; the count is clamped after the search.
components::ListResult<agents::Agent> GetPublicAgents(const User& user, std::string_view accountId,
                                                      std::int64_t page, std::int64_t count,
                                                      std::string_view search, std::string_view order,
                                                      std::string_view group);
// The account's connections, passwords masked. Search Name, Address, Note,
// Id; keys "name", "type", "address", "createddate", "updateddate"; default
// order "name".
components::ListResult<connections::Connection> GetPublicConnections(const User& user,
                                                                     std::string_view accountId,
                                                                     std::int64_t page, std::int64_t count,
                                                                     std::string_view search,
                                                                     std::string_view order);
// Absent when the account has no agent; empty when the user is not registered.
std::optional<GroupTree> GetGroupedAgents(const User& user, std::string_view accountId);
// The node at the path parent as a one-member tree keyed by parent; the
// whole tree for an empty parent; empty when the path is not in the tree.
std::optional<GroupTree> GetGroupedAgentsFromParent(const User& user, std::string_view accountId,
                                                    std::string_view parent);
// Appends every agent of the tree to list (a node's own agents, then its
// subgroups') and returns the longer list.
std::vector<agents::Agent> FlatGroupedAgents(const std::optional<GroupTree>& tree,
                                             std::vector<agents::Agent> list);

// The tree of a list of agents (the views' own building step).
std::optional<GroupTree> BuildGroupTree(std::vector<agents::Agent> agents);

}  // namespace talvex::users
