/*
 * Tests the read-only listing views over users, agents and connections, and the agent group tree
 * built from "|"-separated group paths. Each test starts from a fresh archive with six stored
 * users and reloaded user, agent and connection registries. Agents are added per test through
 * AddAgent. Results are then checked for order, filtering, masking, paging counts and account
 * scoping. The Count checks show where each list is clamped to the page size: user and connection
 * lists are clamped before the search is applied, and agent lists after it.
 */
#include "components/users/views.h"

#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "common/security.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "components/users/users.h"
#include "registry_test_support.h"

namespace talvex::users {
namespace {

// Differs from the stored "admin" login only by case, yet every view answers it, while kStranger
// matches no stored user and so gets empty results everywhere.
const User kViewer{.Login = "Admin"};
const User kStranger{.Login = "nobody"};

class ViewsTest : public ::testing::Test {
 protected:
  // The users file must be written before loadUsers reads it, and the agent and connection
  // registries are reloaded so that nothing carries over from an earlier test.
  void SetUp() override {
    testing::ResetArchive();
    // Users are stored directly so that no password has to be hashed.
    boost::json::object stored;
    // Every user gets level 10. Three share the name "Same" so that ties fall back to the login.
    // Two roles differ only in case to test exact matching, and eve sits in another account to
    // test scoping.
    auto add = [&stored](const char* login, const char* account, const char* name, const char* role,
                         const char* phone) {
      stored[login] = UserToJson(
          {.Login = login, .AccountId = account, .Phone = phone, .Name = name, .Role = role, .Level = 10});
    };
    add("admin", "acc", "Zed", "", "");
    add("carl", "acc", "Same", "operators", "555-0100");
    add("bert", "acc", "Same", "Operators", "");
    add("anna", "acc", "Same", "operators", "");
    add("dora", "acc", "Ann", "", "");
    add("eve", "other", "Aaa", "operators", "");
    common::SaveInternalFile(kUsersFile, stored);
    loadUsers();
    agents::loadAgents();
    connections::loadConnections();
  }

  // NewAgent returns a pair whose first member is the agent. The account defaults to "acc", the
  // account every view in these tests is asked for.
  static agents::Agent AddAgent(const std::string& serial, const std::string& name, const std::string& group,
                                const std::string& account = "acc") {
    auto agent = agents::NewAgent(serial, "mac", name, "1", account).first;
    agents::SetGroup(agent, group);
    return agent;
  }

  // Collects one string member of each item through a pointer-to-member, so one helper serves both
  // User and Connection lists.
  template <class T>
  static std::vector<std::string> Field(const std::vector<T>& list, std::string T::*field) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.*field);
    return out;
  }

  static std::vector<std::int64_t> Ids(const std::vector<agents::Agent>& list) {
    std::vector<std::int64_t> out;
    for (const auto& agent : list) out.push_back(agent.Id);
    return out;
  }

  testing::LogCapture logs;
};

// The default order ranks names first, so Ann (dora) < Same (anna, bert, carl, by login) < Zed
// (admin).
TEST_F(ViewsTest, UsersDefaultOrderIsByNameThenLogin) {
  auto list = GetPublicUsers(kViewer, "acc", 1, 10, "", "", "");
  EXPECT_EQ(Field(list.Data, &User::Login),
            (std::vector<std::string>{"dora", "anna", "bert", "carl", "admin"}));
  EXPECT_EQ(list.Total, 5);
  EXPECT_EQ(list.Count, 5);
  for (const auto& user : list.Data) {
    EXPECT_EQ(user.Password, "***");
    EXPECT_TRUE(user.Digest.empty());
    EXPECT_TRUE(user.AccountId.empty());
  }
  // "!name" reverses only the name: Zed comes first, but the three "Same" users keep ascending
  // logins.
  auto descending = GetPublicUsers(kViewer, "acc", 1, 10, "", "!name", "");
  EXPECT_EQ(Field(descending.Data, &User::Login),
            (std::vector<std::string>{"admin", "anna", "bert", "carl", "dora"}));
  // Any other order is used as given.
  auto byName = GetPublicUsers(kViewer, "acc", 1, 10, "", "Name", "");
  EXPECT_EQ(byName.Data.front().Login, "dora");
  EXPECT_EQ(byName.Data.back().Login, "admin");
  // With "!login", logins run descending: dora, carl, bert, anna, admin.
  auto byLogin = GetPublicUsers(kViewer, "acc", 1, 10, "", "!login", "");
  EXPECT_EQ(Field(byLogin.Data, &User::Login),
            (std::vector<std::string>{"dora", "carl", "bert", "anna", "admin"}));
}

TEST_F(ViewsTest, UsersRoleFilterAndSearch) {
  // The role match is exact and case-sensitive: bert's "Operators" is left out, and eve is outside
  // the account.
  auto operators = GetPublicUsers(kViewer, "acc", 1, 10, "", "", "operators");
  EXPECT_EQ(Field(operators.Data, &User::Login), (std::vector<std::string>{"anna", "carl"}));
  EXPECT_EQ(operators.Count, 2);
  EXPECT_EQ(GetPublicUsers(kViewer, "acc", 1, 10, "", "", "Operators").Data.size(), 1u);
  EXPECT_TRUE(GetPublicUsers(kViewer, "acc", 1, 10, "", "", "OPERATORS").Data.empty());

  // The search looks at phone numbers too; "0100" hits only carl's 555-0100.
  auto byPhone = GetPublicUsers(kViewer, "acc", 1, 10, "0100", "", "");
  EXPECT_EQ(Field(byPhone.Data, &User::Login), std::vector<std::string>{"carl"});
  EXPECT_EQ(byPhone.Count, 5);  // clamped against the list before the search
  EXPECT_EQ(byPhone.Total, 1);
  // The search ignores case and covers names and logins: "ANN" matches dora's name "Ann" and
  // anna's login. The result keeps name order.
  auto byName = GetPublicUsers(kViewer, "acc", 1, 10, "ANN", "", "");
  EXPECT_EQ(Field(byName.Data, &User::Login), (std::vector<std::string>{"dora", "anna"}));
}

TEST_F(ViewsTest, UnregisteredUserSeesNothing) {
  AddAgent("s1", "n", "a");
  auto users = GetPublicUsers(kStranger, "acc", 1, 10, "", "", "");
  EXPECT_TRUE(users.Data.empty());
  EXPECT_EQ(users.Page, 1);
  EXPECT_EQ(users.Count, 0);
  EXPECT_EQ(users.Total, 0);
  EXPECT_TRUE(GetPublicAgents(kStranger, "acc", 1, 10, "", "", "").Data.empty());
  EXPECT_TRUE(GetPublicConnections(kStranger, "acc", 1, 10, "", "").Data.empty());
  // Every view of an unknown viewer is empty, and the group tree serializes as "{}", unlike the
  // "null" a known viewer gets for an empty tree.
  EXPECT_EQ(common::Serialize(GroupTreeToJson(GetGroupedAgents(kStranger, "acc"))), "{}");
  EXPECT_EQ(common::Serialize(GroupTreeToJson(GetGroupedAgentsFromParent(kStranger, "acc", ""))), "{}");
}

TEST_F(ViewsTest, AgentSearchAndClampAfterSearch) {
  auto a = AddAgent("SER-001", "Alpha", "g");
  AddAgent("ser-002", "beta", "g");
  AddAgent("x-3", "Gamma", "g");
  AddAgent("other-account", "Alpha", "g", "other");

  // The serial search ignores case, and the agent in the other account is never counted. Count is
  // 2 because the agent list is clamped after the search.
  auto bySerial = GetPublicAgents(kViewer, "acc", 1, 10, "ser-00", "", "");
  EXPECT_EQ(Field(bySerial.Data, &agents::Agent::Serial), (std::vector<std::string>{"SER-001", "ser-002"}));
  EXPECT_EQ(bySerial.Count, 2);
  EXPECT_EQ(GetPublicAgents(kViewer, "acc", 1, 10, "ALPHA", "", "").Total, 1);
  // A decimal id given as the search text finds that agent.
  auto byId = GetPublicAgents(kViewer, "acc", 1, 10, std::to_string(a.Id), "", "");
  ASSERT_EQ(byId.Data.size(), 1u);
  EXPECT_EQ(byId.Data[0].Id, a.Id);
  EXPECT_EQ(GetPublicAgents(kViewer, "acc", 1, 10, "10000", "", "").Total, 3);

  auto none = GetPublicAgents(kViewer, "acc", 1, 10, "nothing", "", "");
  EXPECT_TRUE(none.Data.empty());
  EXPECT_EQ(none.Count, 0);
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.Page, 1);
}

TEST_F(ViewsTest, AgentOrdersAndGroupFilter) {
  // Group "a|b" holds a and c, and group "a" holds only b. Only b is online, and ids grow in
  // creation order (a < b < c).
  auto a = AddAgent("s-c", "same", "a|b");
  auto b = AddAgent("s-a", "same", "a");
  auto c = AddAgent("s-b", "first", "a|b");
  agents::SetOnline(b, std::make_shared<testing::FakeSender>());
  agents::SetOffline(a);
  agents::SetOffline(c);

  EXPECT_EQ(Ids(GetPublicAgents(kViewer, "acc", 1, 10, "", "", "").Data), (std::vector{b.Id, c.Id, a.Id}));
  // The name key decides first ("first" before "same"), then descending serial breaks the a/b tie:
  // s-c before s-a.
  EXPECT_EQ(Ids(GetPublicAgents(kViewer, "acc", 1, 10, "", "!serial,name", "").Data),
            (std::vector{c.Id, a.Id, b.Id}));
  EXPECT_EQ(Ids(GetPublicAgents(kViewer, "acc", 1, 10, "", "!id", "").Data), (std::vector{c.Id, b.Id, a.Id}));
  // An ascending "online" sort puts the online agent first, and "!online" puts it last.
  EXPECT_EQ(GetPublicAgents(kViewer, "acc", 1, 10, "", "online", "").Data.front().Id, b.Id);
  EXPECT_EQ(GetPublicAgents(kViewer, "acc", 1, 10, "", "!online", "").Data.back().Id, b.Id);

  // The group filter takes the whole path, without subgroups.
  EXPECT_EQ(Ids(GetPublicAgents(kViewer, "acc", 1, 10, "", "id", "a|b").Data), (std::vector{a.Id, c.Id}));
  EXPECT_EQ(Ids(GetPublicAgents(kViewer, "acc", 1, 10, "", "", "a").Data), (std::vector{b.Id}));

  // Items show the agent's current state, without settings.
  agents::SetSettings(a, boost::json::object{{"k", 1}});
  // Page size 1 still reports Total 3, and the listed copy drops the settings set just before.
  auto page = GetPublicAgents(kViewer, "acc", 1, 1, "", "id", "");
  ASSERT_EQ(page.Data.size(), 1u);
  EXPECT_FALSE(page.Data[0].Settings);
  EXPECT_EQ(page.Total, 3);
}

// With no search, connections are sorted by name. The account password is masked as "***", and the
// connection in account "other" is excluded.
TEST_F(ViewsTest, ConnectionsMaskedSearchedAndClampedBeforeSearch) {
  auto first = connections::NewConnection(
      "acc", {.Name = "b-rdp", .Type = "rdp", .Address = "10.0.0.1", .AccountPassword = "pw"});
  connections::NewConnection("acc", {.Name = "a-vnc", .Type = "vnc", .Address = "host", .Note = "Office"});
  connections::NewConnection("other", {.Name = "c", .Type = "vnc"});
  auto list = GetPublicConnections(kViewer, "acc", 1, 10, "", "");
  EXPECT_EQ(Field(list.Data, &connections::Connection::Name), (std::vector<std::string>{"a-vnc", "b-rdp"}));
  for (const auto& c : list.Data) EXPECT_EQ(c.AccountPassword, "***");
  EXPECT_EQ(list.Count, 2);

  EXPECT_EQ(GetPublicConnections(kViewer, "acc", 1, 10, "office", "").Total, 1);
  EXPECT_EQ(GetPublicConnections(kViewer, "acc", 1, 10, "10.0", "").Total, 1);
  EXPECT_EQ(GetPublicConnections(kViewer, "acc", 1, 10, std::to_string(first->Id), "").Total, 1);
  // A descending type sort puts vnc before rdp.
  EXPECT_EQ(
      Field(GetPublicConnections(kViewer, "acc", 1, 10, "", "!type").Data, &connections::Connection::Name),
      (std::vector<std::string>{"a-vnc", "b-rdp"}));

  auto none = GetPublicConnections(kViewer, "acc", 1, 10, "nothing", "");
  EXPECT_TRUE(none.Data.empty());
  // Count stays 2 because connection lists are clamped before the search; Total shows the empty
  // search result.
  EXPECT_EQ(none.Count, 2);
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.Page, 1);
}

TEST_F(ViewsTest, GroupTree) {
  // With no agents, the tree is empty and serializes as "null".
  EXPECT_EQ(common::Serialize(GroupTreeToJson(GetGroupedAgents(kViewer, "acc"))), "null");
  auto top = AddAgent("s1", "top", "a");
  auto b1 = AddAgent("s2", "b1", "a|b");
  auto c1 = AddAgent("s3", "c1", "a|c");
  auto b2 = AddAgent("s4", "b2", "a|b");
  agents::SetSettings(b1, boost::json::object{{"hidden", true}});
  AddAgent("s5", "elsewhere", "a|b", "other");

  auto tree = GetGroupedAgents(kViewer, "acc");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 1u);
  // The top-level node is keyed by its segment. Agents of exactly "a" sit on the node, and deeper
  // paths sit in its Groups map.
  const auto& a = tree->at("a");
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(Ids(a.Agents), std::vector{top.Id});
  ASSERT_TRUE(a.Groups);
  EXPECT_EQ(Ids(a.Groups->at("b").Agents), (std::vector{b1.Id, b2.Id}));
  EXPECT_EQ(Ids(a.Groups->at("c").Agents), std::vector{c1.Id});

  // Leaf nodes carry no "Groups" key in JSON, and serialized agents drop "Settings", even b1,
  // which had settings set.
  auto json = GroupTreeToJson(tree);
  const auto& b = json.at("a").at("Groups").at("b").as_object();
  EXPECT_FALSE(b.contains("Groups"));
  EXPECT_EQ(b.at("Name"), "b");
  EXPECT_FALSE(b.at("Agents").at(0).as_object().contains("Settings"));
  EXPECT_FALSE(json.at("a").at("Groups").at("c").as_object().contains("Groups"));
}

TEST_F(ViewsTest, EmptySegmentsAreNodes) {
  // "|x||" splits into the segments "", "x", "", "", so empty segments become nodes keyed by "" at
  // the root and below x.
  auto agent = AddAgent("s1", "n", "|x||");
  auto tree = GetGroupedAgents(kViewer, "acc");
  ASSERT_TRUE(tree);
  const auto& root = tree->at("");
  const auto& x = root.Groups->at("x");
  const auto& leaf = x.Groups->at("").Groups->at("");
  EXPECT_EQ(Ids(leaf.Agents), std::vector{agent.Id});
  EXPECT_FALSE(leaf.Groups);
  EXPECT_EQ(Ids(FlatGroupedAgents(GetGroupedAgentsFromParent(kViewer, "acc", "|x"), {})),
            std::vector{agent.Id});
}

TEST_F(ViewsTest, TreeCutAtAParent) {
  AddAgent("s1", "top", "a");
  auto b = AddAgent("s2", "b", "a|b");
  auto deep = AddAgent("s3", "deep", "a|b|d");
  AddAgent("s4", "c", "a|c");
  AddAgent("s5", "x", "z");

  // The cut keeps one entry keyed by the full parent path, while its Name is just the last
  // segment. Subgroups such as "a|b|d" stay beneath it.
  auto cut = GetGroupedAgentsFromParent(kViewer, "acc", "a|b");
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ(cut->begin()->first, "a|b");
  EXPECT_EQ(cut->begin()->second.Name, "b");
  auto flat = FlatGroupedAgents(cut, {});
  EXPECT_EQ(Ids(flat), (std::vector{b.Id, deep.Id}));
  // Flattening appends to what the list already held.
  EXPECT_EQ(FlatGroupedAgents(cut, flat).size(), 4u);
  EXPECT_EQ(FlatGroupedAgents(std::nullopt, flat).size(), 2u);

  // An empty parent returns the whole tree (all five agents of acc), and no warning is logged.
  EXPECT_EQ(FlatGroupedAgents(GetGroupedAgentsFromParent(kViewer, "acc", ""), {}).size(), 5u);
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "not found internal map group"), 0);

  // An unknown segment under a known path logs one warning naming that segment and returns an
  // empty map.
  EXPECT_TRUE(GetGroupedAgentsFromParent(kViewer, "acc", "a|x")->empty());
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "not found internal map group: x"), 1);
  EXPECT_TRUE(GetGroupedAgentsFromParent(kViewer, "acc", "a|c|y")->empty());
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "not found internal map group: y"), 1);
  auto mark = logs.Lines().size();
  // An unknown top-level group and an account with no agents both give an empty map without any
  // warning.
  EXPECT_TRUE(GetGroupedAgentsFromParent(kViewer, "acc", "x")->empty());
  EXPECT_TRUE(GetGroupedAgentsFromParent(kViewer, "empty-account", "a")->empty());
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "not found internal map group", mark), 0);
}

}  // namespace
}  // namespace talvex::users
