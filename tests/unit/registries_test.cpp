// A save cycle followed by a restart gives back the same registries.
#include "services/registries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/archive.h"
#include "common/json.h"
#include "common/security.h"
#include "components/accounts/accounts.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "components/groups/groups.h"
#include "components/users/users.h"
#include "components/users/views.h"
#include "registry_test_support.h"

namespace talvex {
namespace {

// Everything the registries hold, as JSON text.
std::string Dump() {
  // Builds one object with a key per registry, so a single string comparison covers accounts,
  // agents, connections, groups, users and roles at once.
  boost::json::object out;
  out["accounts"] = boost::json::value_from(accounts::GetAccounts(1, -1, "", "").Data);
  boost::json::array agentList;
  // Agents are found by probing ten ids from kFirstId on. Ids without an agent are skipped, so
  // only agents that exist at the time show up.
  for (std::int64_t id = agents::kFirstId; id < agents::kFirstId + 10; ++id) {
    if (auto agent = agents::GetAgentById(id)) agentList.push_back(agents::AgentToJson(*agent));
  }
  out["agents"] = std::move(agentList);
  out["connections"] = boost::json::value_from(connections::GetConnections("acc"));
  // Each group lookup runs twice, once to test and once to read. A missing entry is written as
  // null, so an entry lost on reload also changes the text.
  out["groups"] = groups::GetGroupConnections("acc", "g|h")
                      ? boost::json::value_from(*groups::GetGroupConnections("acc", "g|h"))
                      : nullptr;
  out["groupSettings"] = groups::GetGroupSettings("acc", "g")
                             ? boost::json::value(*groups::GetGroupSettings("acc", "g"))
                             : nullptr;
  boost::json::object userMap;
  // Only these two logins are looked up. Users under any other login would not appear in the dump.
  for (const auto& login : {"admin", "operator1"}) {
    if (auto user = users::GetUser(login)) userMap[login] = users::UserToJson(*user);
  }
  out["users"] = std::move(userMap);
  out["roles"] = users::RolesToJson(users::GetRoles("acc"));
  // Both dumps insert keys in the same order, so equal registries give equal text.
  return common::Serialize(out);
}

TEST(Registries, SaveCycleThenRestartGivesTheSameState) {
  testing::LogCapture logs;
  // Starts from default options with a fresh Key and an empty document map, so nothing left by an
  // earlier test reaches the archive.
  testing::ResetArchive();
  // The random suffix keeps separate runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("talvex-registries-" + common::RandomString(8));
  std::filesystem::create_directories(dir);
  auto archive = (dir / "storage.dat").string();

  // The registries are loaded from the empty map before anything is created.
  services::LoadRegistries();
  auto account = accounts::NewAccount({.Name = "tenant", .Note = "n"});
  ASSERT_TRUE(account);
  // The agent is the first member of the returned pair. The connections, group and settings below
  // are all attached to it.
  auto agent = agents::NewAgent("serial-1", "mac", "name", "1.0", "acc").first;
  agents::SetStats(agent, {.Mem = 3, .CPU = 4, .System = "", .Raw = "Linux x86_64"});
  agents::SetGroup(agent, "g|h");
  agents::SetSettings(agent, boost::json::object{{"interval", 5}});
  // This account password is read back directly after the restart, at the end of the test.
  agents::SetConnections(agent, "acc", {{.Name = "own", .Type = "vnc", .AccountPassword = "secret"}});
  agents::SetOnline(agent, std::make_shared<testing::FakeSender>());
  auto shared = connections::NewConnection(
      "acc", {.Name = "shared", .Type = "rdp", .Extra = boost::json::object{{"port", 3389}}});
  // The shared connection is linked to both the agent and group g|h, and both links are read back
  // by Dump.
  agents::AddConnection(agent, shared->Id);
  groups::AddGroupsConnection("acc", "g|h", shared->Id);
  groups::SetGroupsSettings("acc", "g", {{"a", true}});
  // NewUser is a coroutine, and RunSync drives it to its end on its own loop. The first User names
  // admin; the second is operator1 with the password checked after the restart.
  auto created = testing::RunSync(users::NewUser(users::User{.Login = "admin"}, "acc",
                                                 users::User{.Login = "operator1", .Password = "secret1"}));
  ASSERT_TRUE(created);
  users::SetLevel(*created, 10);
  users::SetRole(*created, "ops");
  users::SaveRole("acc", "ops", {1, 6});

  // What a restart must give back: the agent comes back offline with zero figures.
  agents::SetOffline(agent);
  std::string before = Dump();

  // Restart order: the registries are closed and the archive saved, then the in-memory map is
  // cleared and reloaded from the file, and only then are the registries loaded again.
  services::CloseRegistries();
  common::SaveInternals(archive);
  common::ResetInternals();
  // Log lines written before this point are skipped by the warning count below, so only lines from
  // the reload are counted.
  auto restart = logs.Lines().size();
  common::LoadInternals(archive);
  services::LoadRegistries();

  EXPECT_EQ(Dump(), before);
  // The stored password must still verify after the reload.
  EXPECT_TRUE(testing::RunSync(users::ValidatePassword(users::User{.Login = "operator1"}, "secret1")));
  EXPECT_EQ(agents::GetConnections(agent).front().AccountPassword, "secret");
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "data not found", restart), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvex
