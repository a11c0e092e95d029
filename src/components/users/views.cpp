/*
 * Builds the per-user views: paged lists of an account's users, agents and connections, and the
 * tree of its agents grouped by path. Each view first checks that the requesting user is
 * registered and returns an empty result otherwise. The lists run through ApplyListing with
 * per-type search fields and sort keys held in function-local statics; agents are listed on light
 * rows and only the page's entries are fetched in public form, while users and connections are
 * listed whole and masked afterwards. Group trees come from the agents' Group paths split on the
 * groups separator, and can be cut to one subtree or flattened back into a list.
 */
#include "components/users/views.h"

#include <charconv>
#include <mutex>
#include <unordered_map>

#include "common/json.h"
#include "common/log.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "components/groups/group.h"
#include "components/users/registry.h"
#include "components/users/users.h"

namespace talvex::users {

namespace {

// The registration check is made under mutexUsers; the agents and
// connections registries are then read through their own locks, so a slow
// view never holds up sign-ins and session checks.
bool Registered(const User& user) {
  std::lock_guard lock(detail::mutexUsers);
  return detail::IsRegistered(user.Login);
}

// Matches the decimal form of the Id, so the needle "12" finds Ids 12, 112 and 1203; a needle
// holding letters never matches.
bool IdContains(std::int64_t id, std::string_view needle) {
  // The longest int64 in decimal, sign included, takes 20 characters, so 24 always fits the
  // result.
  char buffer[24];
  auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), id);
  return std::string_view(buffer, static_cast<std::size_t>(end - buffer)).find(needle) !=
         std::string_view::npos;
}

const components::ListingRules<User>& UserRules() {
  using components::ContainsFolded;
  static const components::ListingRules<User> rules{
      .matches =
          [](const User& u, std::string_view needle) {
            // Sort keys compare bytes through std::string's operator<, so capital letters sort
            // before small ones in names and emails.
            return ContainsFolded(u.Name, needle) || ContainsFolded(u.Phone, needle) ||
                   ContainsFolded(u.Login, needle) || ContainsFolded(u.Email, needle);
          },
      .keys =
          {
              {"login", [](const User& a, const User& b) { return a.Login < b.Login; }},
              {"name", [](const User& a, const User& b) { return a.Name < b.Name; }},
              {"createddate", [](const User& a, const User& b) { return a.CreatedDate < b.CreatedDate; }},
              {"email", [](const User& a, const User& b) { return a.Email < b.Email; }},
          },
      .defaultOrder = "name",
  };
  return rules;
}

const components::ListingRules<agents::AgentRow>& AgentRules() {
  using Agent = agents::AgentRow;
  using components::ContainsFolded;
  // Searches Name, Serial and the Id digits; with clampAfterSearch a count of 20 over 50 rows of
  // which 7 match becomes 7, where the other lists would keep 20.
  static const components::ListingRules<Agent> rules{
      .matches =
          [](const Agent& a, std::string_view needle) {
            return ContainsFolded(a.Name, needle) || ContainsFolded(a.Serial, needle) ||
                   IdContains(a.Id, needle);
          },
      .keys =
          {
              {"name", [](const Agent& a, const Agent& b) { return a.Name < b.Name; }},
              {"serial", [](const Agent& a, const Agent& b) { return a.Serial < b.Serial; }},
              {"id", [](const Agent& a, const Agent& b) { return a.Id < b.Id; }},
              {"createddate", [](const Agent& a, const Agent& b) { return a.CreatedDate < b.CreatedDate; }},
              {"updateddate", [](const Agent& a, const Agent& b) { return a.UpdatedDate < b.UpdatedDate; }},
              // Online agents first.
              {"online", [](const Agent& a, const Agent& b) { return a.Online && !b.Online; }},
          },
      .defaultOrder = "serial",
      .clampAfterSearch = true,
  };
  return rules;
}

const components::ListingRules<connections::Connection>& ConnectionRules() {
  using components::ContainsFolded;
  using connections::Connection;
  // Searches Name, Address, Note and the Id digits; the count is clamped against the list before
  // the search.
  static const components::ListingRules<Connection> rules{
      .matches =
          [](const Connection& c, std::string_view needle) {
            return ContainsFolded(c.Name, needle) || ContainsFolded(c.Address, needle) ||
                   ContainsFolded(c.Note, needle) || IdContains(c.Id, needle);
          },
      .keys =
          {
              {"name", [](const Connection& a, const Connection& b) { return a.Name < b.Name; }},
              {"type", [](const Connection& a, const Connection& b) { return a.Type < b.Type; }},
              {"address", [](const Connection& a, const Connection& b) { return a.Address < b.Address; }},
              {"createddate",
               [](const Connection& a, const Connection& b) { return a.CreatedDate < b.CreatedDate; }},
              {"updateddate",
               [](const Connection& a, const Connection& b) { return a.UpdatedDate < b.UpdatedDate; }},
          },
      .defaultOrder = "name",
  };
  return rules;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(groups::kPathSeparator, start);
    // Returns at least one segment: an empty path gives one empty segment, and two separators in a
    // row give an empty one between them.
    segments.push_back(path.substr(start, end == std::string_view::npos ? path.npos : end - start));
    if (end == std::string_view::npos) return segments;
    // The segments point into path, so path must outlive them.
    start = end + 1;
  }
}

void Flatten(const GroupTree& tree, std::vector<agents::Agent>& list) {
  for (const auto& [name, node] : tree) {
    list.insert(list.end(), node.Agents.begin(), node.Agents.end());
    // Depth first in name order: a node's own agents come before those of its subgroups.
    if (node.Groups) Flatten(*node.Groups, list);
  }
}

}  // namespace

boost::json::object GroupBodyToJson(const GroupBody& body) {
  boost::json::object out;
  out["Name"] = body.Name;
  // Groups is written whenever the subgroup map exists, even empty, while Agents is written only
  // when non-empty.
  if (body.Groups) {
    boost::json::object groups;
    for (const auto& [name, child] : *body.Groups) groups[name] = GroupBodyToJson(child);
    out["Groups"] = std::move(groups);
  }
  if (!body.Agents.empty()) {
    boost::json::array agents;
    agents.reserve(body.Agents.size());
    for (const auto& agent : body.Agents) agents.emplace_back(agents::AgentToJson(agent));
    out["Agents"] = std::move(agents);
  }
  return out;
}

boost::json::value GroupTreeToJson(const std::optional<GroupTree>& tree) {
  // No tree becomes JSON null, an empty tree an empty object.
  if (!tree) return nullptr;
  boost::json::object out;
  for (const auto& [name, node] : *tree) out[name] = GroupBodyToJson(node);
  return out;
}

components::ListResult<User> GetPublicUsers(const User& user, std::string_view accountId, std::int64_t page,
                                            std::int64_t count, std::string_view search,
                                            std::string_view order, std::string_view group) {
  std::vector<User> base;
  {
    std::lock_guard lock(detail::mutexUsers);
    // Copies are taken under the lock, filtered by exact AccountId and, when group is set, by
    // exact Role; listing then runs with the lock released.
    if (!detail::IsRegistered(user.Login)) return {};
    for (const auto& [login, stored] : detail::users) {
      if (stored.AccountId != accountId) continue;
      if (!group.empty() && stored.Role != group) continue;
      base.push_back(stored);
    }
  }
  // Users with equal names come out in login order.
  std::string effectiveOrder(order.empty() ? "name" : order);
  // login is put before name so that, with its pass made first, the stable name pass keeps login
  // order among equal names; "!name" becomes "login,!name" and any other order is left as given.
  if (effectiveOrder == "name" || effectiveOrder == "!name") effectiveOrder = "login," + effectiveOrder;
  auto result = components::ApplyListing(std::move(base), page, count, search, effectiveOrder, UserRules());
  // Masking comes after the listing; none of the fields it changes is searched or sorted on.
  for (auto& listed : result.Data) listed = MakePublic(std::move(listed));
  return result;
}

components::ListResult<agents::Agent> GetPublicAgents(const User& user, std::string_view accountId,
                                                      std::int64_t page, std::int64_t count,
                                                      std::string_view search, std::string_view order,
                                                      std::string_view group) {
  if (!Registered(user)) return {};
  // The search and the sort work on light rows; only the page's agents are
  // copied, in their public form as they are now.
  auto rows = components::ApplyListing(agents::GetAgentRows(accountId, group), page, count, search, order,
                                       AgentRules());
  // Page, Count and Total come from the row listing, so Data can fall short of Count when agents
  // vanish in between while Total still counts them.
  components::ListResult<agents::Agent> result{.Page = rows.Page, .Count = rows.Count, .Total = rows.Total};
  result.Data.reserve(rows.Data.size());
  for (const auto& row : rows.Data) {
    // An agent deleted since the rows were taken is left out.
    if (auto current = agents::GetPublic(agents::Agent{.Id = row.Id}))
      result.Data.push_back(std::move(*current));
  }
  return result;
}

components::ListResult<connections::Connection> GetPublicConnections(const User& user,
                                                                     std::string_view accountId,
                                                                     std::int64_t page, std::int64_t count,
                                                                     std::string_view search,
                                                                     std::string_view order) {
  if (!Registered(user)) return {};
  auto result = components::ApplyListing(connections::GetConnections(accountId), page, count, search, order,
                                         ConnectionRules());
  for (auto& listed : result.Data) {
    auto current = connections::GetPublic(listed);
    // A connection gone from the registry is not dropped as an agent would be; its listed copy is
    // masked locally instead.
    listed = current ? std::move(*current) : connections::MakePublic(std::move(listed));
  }
  return result;
}

std::optional<GroupTree> BuildGroupTree(std::vector<agents::Agent> list) {
  // No agents gives no tree, which becomes JSON null, unlike the empty tree an unregistered user
  // gets.
  if (list.empty()) return std::nullopt;
  GroupTree tree;
  // Agents of one group usually come in numbers: each path is walked once.
  std::unordered_map<std::string, GroupBody*> leaves;
  for (auto& agent : list) {
    auto& leaf = leaves[agent.Group];
    if (!leaf) {
      GroupTree* level = &tree;
      GroupBody* node = nullptr;
      for (auto segment : SplitPath(agent.Group)) {
        if (node) {
          // For each segment after the first the previous node's subgroup map is created on demand
          // and becomes the level searched, so segments a then b put b inside a's Groups.
          if (!node->Groups) node->Groups.emplace();
          level = &*node->Groups;
        }
        auto it = level->find(segment);
        if (it == level->end()) {
          // Name is set from the segment, so a node's key and Name always agree.
          it = level->emplace(std::string(segment), GroupBody{.Name = std::string(segment)}).first;
        }
        node = &it->second;
      }
      leaf = node;
    }
    // Agents are moved out of the by-value list, in input order within each group.
    leaf->Agents.push_back(std::move(agent));
  }
  return tree;
}

std::optional<GroupTree> GetGroupedAgents(const User& user, std::string_view accountId) {
  // An unregistered user gets an empty tree rather than none, so GroupTreeToJson writes an empty
  // object for it.
  if (!Registered(user)) return GroupTree{};
  return BuildGroupTree(agents::GetPublicAgents(accountId));
}

std::optional<GroupTree> GetGroupedAgentsFromParent(const User& user, std::string_view accountId,
                                                    std::string_view parent) {
  auto tree = GetGroupedAgents(user, accountId);
  if (parent.empty()) return tree;
  if (!tree) return GroupTree{};
  auto segments = SplitPath(parent);
  // The first segment must be a top-level group; missing it returns an empty tree without a
  // warning.
  auto it = tree->find(segments.front());
  if (it == tree->end()) return GroupTree{};
  GroupBody* node = &it->second;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    auto child = node->Groups ? node->Groups->find(segments[i]) : GroupTree::iterator{};
    if (!node->Groups || child == node->Groups->end()) {
      // Only a missing deeper segment is logged, naming that segment.
      common::LogWarning("not found internal map group: {}", segments[i]);
      return GroupTree{};
    }
    node = &child->second;
  }
  GroupTree cut;
  // The found subtree is moved into a one-entry tree keyed by parent as given, not by its last
  // segment, while the node's Name keeps that last segment.
  cut.emplace(std::string(parent), std::move(*node));
  return cut;
}

std::vector<agents::Agent> FlatGroupedAgents(const std::optional<GroupTree>& tree,
                                             std::vector<agents::Agent> list) {
  // The tree's agents are appended after any already in list; with no tree, list comes back
  // unchanged.
  if (tree) Flatten(*tree, list);
  return list;
}

}  // namespace talvex::users
