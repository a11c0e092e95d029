/*
 * Tests the agents registry together with its link to the connections registry; both are loaded
 * over a freshly reset archive before each test. Agents are registered by serial through NewAgent.
 * The tests then check id assignment, what a returning serial keeps, online and offline state
 * through SetOnline and SetOffline with a fake sender, and derived system names. They also cover
 * settings, groups, linked and reported connections, public copies, loading stored records and the
 * JSON form. Calls on an unknown id are shown to change nothing and to read as empty.
 */
#include "components/agents/agents.h"

#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "components/connections/connections.h"
#include "registry_test_support.h"

namespace talvex::agents {
namespace {

class AgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archive is reset first so that both registries load from an empty store.
    testing::ResetArchive();
    loadAgents();
    connections::loadConnections();
  }

  // The mac and name are built from the serial, so each call with a new serial gives a distinct
  // record.
  Agent Register(const std::string& serial, const std::string& account = "acc") {
    return NewAgent(serial, "mac-" + serial, "name-" + serial, "1.0", account).first;
  }

  static bool HasKey(const boost::json::object& object, std::string_view key) { return object.contains(key); }

  testing::LogCapture logs;
};

// Ids start at 100000, and each new id is the highest id present plus one, so only deleting the
// highest agent frees an id.
TEST_F(AgentsTest, IdsStartAt100000AndFollowTheHighest) {
  auto a = Register("s1");
  auto b = Register("s2");
  auto c = Register("s3");
  EXPECT_EQ(a.Id, 100000);
  EXPECT_EQ(b.Id, 100001);
  EXPECT_EQ(c.Id, 100002);
  // Deleting one below the highest frees nothing.
  ASSERT_TRUE(Delete(b));
  EXPECT_EQ(Register("s4").Id, 100003);
  // Deleting the highest gives its id to the next agent.
  ASSERT_TRUE(Delete(Agent{.Id = 100003}));
  EXPECT_EQ(Register("s5").Id, 100003);
}

TEST_F(AgentsTest, NewRecordIsOnlineInTheUnassignedGroup) {
  // A new record comes back already marked online but without a sender; SetOnline supplies the
  // sender.
  auto [agent, created] = NewAgent("serial", "mac", "name", "2.0", "acc");
  EXPECT_TRUE(created);
  EXPECT_TRUE(agent.Online);
  EXPECT_EQ(agent.Group, "unassigned");
  EXPECT_EQ(agent.AccountId, "acc");
  EXPECT_EQ(agent.Serial, "serial");
  EXPECT_EQ(agent.MacAddress, "mac");
  EXPECT_EQ(agent.Version, "2.0");
  EXPECT_FALSE(agent.Settings);
  EXPECT_TRUE(agent.Connections.empty());
  EXPECT_FALSE(GetSender(agent));
  EXPECT_FALSE(common::IsZero(agent.CreatedDate));
}

TEST_F(AgentsTest, ReturningSerialKeepsItsRecord) {
  auto agent = Register("s1", "first-account");
  SetGroup(agent, "a|b");
  SetNote(agent, "note");
  SetSettings(agent, boost::json::object{{"k", 1}});
  auto connection = connections::NewConnection("first-account", {.Name = "c", .Type = "rdp"});
  ASSERT_TRUE(connection);
  AddConnection(agent, connection->Id);
  auto before = *GetAgentById(agent.Id);

  // A returning serial updates name, version and mac but keeps the first account, group, note,
  // settings and links, and its UpdatedDate stays unchanged.
  auto [again, created] = NewAgent("s1", "new-mac", "new-name", "9.9", "other-account");
  EXPECT_FALSE(created);
  EXPECT_EQ(again.Id, agent.Id);
  EXPECT_EQ(again.Name, "new-name");
  EXPECT_EQ(again.Version, "9.9");
  EXPECT_EQ(again.MacAddress, "new-mac");
  EXPECT_EQ(again.AccountId, "first-account");
  EXPECT_EQ(again.Group, "a|b");
  EXPECT_EQ(again.Note, "note");
  EXPECT_EQ(again.UpdatedDate, before.UpdatedDate);
  ASSERT_TRUE(again.Settings);
  EXPECT_EQ(again.Settings->at("k"), 1);
  EXPECT_EQ(again.Connections, std::vector<std::int64_t>{connection->Id});
}

TEST_F(AgentsTest, DeleteDisconnectsAndForgetsTheSerial) {
  auto agent = Register("s1");
  auto sender = std::make_shared<testing::FakeSender>();
  SetOnline(agent, sender);
  EXPECT_EQ(GetSender(agent), sender);
  // Deleting an online agent calls the sender's Disconnect once and then removes the record.
  EXPECT_TRUE(Delete(agent));
  // A failing Disconnect does not stop the removal.
  EXPECT_EQ(sender->disconnects, 1);
  EXPECT_FALSE(GetAgentById(agent.Id));
  EXPECT_FALSE(Delete(agent));
  // The serial is forgotten, so it registers as a new record, and it gets the same id back because
  // that id was the highest.
  auto [back, created] = NewAgent("s1", "m", "n", "v", "acc");
  EXPECT_TRUE(created);
  EXPECT_EQ(back.Id, agent.Id);  // it was the highest id
}

TEST_F(AgentsTest, SystemIsDerivedFromTheRawDescription) {
  // These cases show that words match without regard to case or position. Linux wins over android
  // when both appear. An architecture word is added in brackets only for the words listed here, so
  // aarch64 adds nothing. An unrecognised system gives "Unknown" even when an architecture word is
  // present.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Linux 5.15.0 x86_64", "Linux (x64)"},
      {"Android 13 armv8l", "Android (arm)"},
      {"Windows 10 i686", "Windows (x32)"},
      {"Linux aarch64", "Linux"},
      {"x86_64 Windows", "Windows (x64)"},
      {"FreeBSD amd64", "Unknown"},
      {"", "Unknown"},
      {"WINDOWS server I586", "Windows (x32)"},
      {"linux android x86_64", "Linux (x64)"},
  };
  auto agent = Register("s1");
  for (const auto& [raw, system] : cases) {
    EXPECT_EQ(NormaliseSystem(raw), system) << raw;
    // When System is empty, SetStats stores the name derived from Raw and keeps Raw itself.
    SetStats(agent, {.Mem = 10, .CPU = 20, .System = "", .Raw = raw});
    auto stored = GetAgentById(agent.Id);
    EXPECT_EQ(stored->Stats.System, system) << raw;
    EXPECT_EQ(stored->Stats.Raw, raw);
  }
  // A non-empty System is stored as given, not derived from Raw.
  SetStats(agent, {.Mem = 1, .CPU = 2, .System = "Given", .Raw = "Linux x86_64"});
  EXPECT_EQ(GetAgentById(agent.Id)->Stats.System, "Given");
}

TEST_F(AgentsTest, StatsJsonLeavesOutEmptyTexts) {
  auto agent = Register("s1");
  auto before = GetAgentById(agent.Id)->UpdatedDate;
  SetStats(agent, {.Mem = 5, .CPU = 7, .System = "", .Raw = ""});
  auto stored = *GetAgentById(agent.Id);
  EXPECT_GE(stored.UpdatedDate, before);
  // The JSON leaves out an empty Raw, while System, derived from that empty text, appears as
  // "Unknown".
  auto json = AgentToJson(stored).at("Stats").as_object();
  EXPECT_EQ(json.at("System"), "Unknown");
  EXPECT_FALSE(HasKey(json, "Raw"));
  EXPECT_EQ(json.at("Mem"), 5);
  EXPECT_EQ(json.at("CPU"), 7);
}

TEST_F(AgentsTest, OfflineKeepsTheSystemAndZeroesTheFigures) {
  auto agent = Register("s1");
  SetOnline(agent, std::make_shared<testing::FakeSender>());
  SetStats(agent, {.Mem = 50, .CPU = 60, .System = "", .Raw = "Linux x86_64"});
  // Going offline drops the sender and zeroes Mem and CPU, but both system texts stay.
  SetOffline(agent);
  auto stored = *GetAgentById(agent.Id);
  EXPECT_FALSE(stored.Online);
  EXPECT_FALSE(IsOnline(agent));
  EXPECT_FALSE(stored.communicator);
  EXPECT_EQ(stored.Stats.Mem, 0);
  EXPECT_EQ(stored.Stats.CPU, 0);
  EXPECT_EQ(stored.Stats.System, "Linux (x64)");
  EXPECT_EQ(stored.Stats.Raw, "Linux x86_64");
}

TEST_F(AgentsTest, SettingsAndGroup) {
  auto agent = Register("s1");
  // An agent without settings reads as an empty object, and its JSON has no Settings key.
  EXPECT_TRUE(GetSettings(agent).empty());
  EXPECT_FALSE(GetAgentById(agent.Id)->Settings);
  EXPECT_FALSE(HasKey(AgentToJson(*GetAgentById(agent.Id)), "Settings"));

  auto stored = SetSettings(agent, boost::json::object{{"a", "b"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(GetSettings(agent).at("a"), "b");
  // Clearing with nullopt gives a false result even though the stored settings are removed. An
  // unknown id also gives false.
  EXPECT_FALSE(SetSettings(agent, std::nullopt));
  EXPECT_FALSE(GetAgentById(agent.Id)->Settings);
  EXPECT_FALSE(SetSettings(Agent{.Id = 5}, boost::json::object{}));

  // An empty group is stored as "unassigned".
  SetGroup(agent, "");
  EXPECT_EQ(GetAgentById(agent.Id)->Group, "unassigned");
  SetGroup(agent, "x|y");
  EXPECT_EQ(GetAgentById(agent.Id)->Group, "x|y");
}

TEST_F(AgentsTest, LinkingConnections) {
  auto agent = Register("s1");
  auto plain = connections::NewConnection("acc", {.Name = "plain", .Type = "vnc"});
  auto custom = connections::NewConnection("acc", {.Name = "own", .Type = "vnc", .Custom = true});
  ASSERT_TRUE(plain && custom);

  AddConnection(agent, plain->Id);
  // Adding the same id twice links it once. An id with no definition is linked, but GetConnections
  // skips it, so only two entries resolve.
  AddConnection(agent, plain->Id);
  AddConnection(agent, custom->Id);
  AddConnection(agent, 424242);  // no such definition: linked but never resolved
  EXPECT_EQ(GetAgentById(agent.Id)->Connections, (std::vector<std::int64_t>{plain->Id, custom->Id, 424242}));
  auto linked = GetConnections(agent);
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0].Name, "plain");

  // Unlinking a shared definition keeps that definition. Unlinking a Custom one deletes the
  // definition too. Unlinking an id that is not linked changes nothing.
  DelConnection(agent, plain->Id);
  EXPECT_TRUE(connections::GetConnection(plain->Id));
  DelConnection(agent, custom->Id);
  EXPECT_FALSE(connections::GetConnection(custom->Id));
  EXPECT_EQ(GetAgentById(agent.Id)->Connections, std::vector<std::int64_t>{424242});
  DelConnection(agent, 77);
  EXPECT_EQ(GetAgentById(agent.Id)->Connections, std::vector<std::int64_t>{424242});
}

TEST_F(AgentsTest, ReportedConnectionsReplaceTheAgentsOwn) {
  auto agent = Register("s1");
  auto shared = connections::NewConnection("acc", {.Name = "shared", .Type = "rdp"});
  AddConnection(agent, shared->Id);
  // Reported entries become Custom definitions in the given account. The entry with an empty name
  // is not stored, and the shared link added before is replaced.
  SetConnections(
      agent, "acc",
      {{.Name = "mine", .Type = "vnc"}, {.Name = "", .Type = "vnc"}, {.Name = "also", .Type = "ssh"}});
  auto linked = GetConnections(agent);
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0].Name, "mine");
  EXPECT_TRUE(linked[0].Custom);
  EXPECT_EQ(linked[0].AccountId, "acc");
  EXPECT_TRUE(linked[1].Custom);
  auto firstOwn = linked[0].Id;

  // An empty report unlinks everything and deletes only the agent's own definitions.
  SetConnections(agent, "acc", {});
  EXPECT_TRUE(GetAgentById(agent.Id)->Connections.empty());
  EXPECT_FALSE(connections::GetConnection(firstOwn));
  EXPECT_TRUE(connections::GetConnection(shared->Id));
}

TEST_F(AgentsTest, ConnectionIdLookUpGivesOnePublicCopyPerPlace) {
  auto a = Register("s1");
  auto b = Register("s2");
  Register("s3");
  // Id 7 has no definition here: the lookup matches against the agents' stored link lists.
  AddConnection(a, 7);
  SetSettings(a, boost::json::object{{"secret", true}});
  AddConnection(b, 7);
  auto users = GetPublicAgentByConnectionId(7);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Id, a.Id);
  // Each result is a public copy, so settings and the connection list are stripped even from an
  // agent that has them.
  EXPECT_FALSE(users[0].Settings);
  EXPECT_TRUE(users[0].Connections.empty());
  EXPECT_TRUE(GetPublicAgentByConnectionId(8).empty());
}

TEST_F(AgentsTest, PublicCopiesCarryNoSettingsOrConnections) {
  auto agent = Register("s1", "acc");
  Register("s2", "other");
  SetSettings(agent, boost::json::object{{"k", 1}});
  AddConnection(agent, 5);
  SetOnline(agent, std::make_shared<testing::FakeSender>());
  // Only agents of the given account are listed; an account with no agents serialises as an empty
  // array.
  auto list = GetPublicAgents("acc");
  ASSERT_EQ(list.size(), 1u);
  auto json = AgentToJson(list[0]);
  EXPECT_FALSE(HasKey(json, "Settings"));
  EXPECT_FALSE(HasKey(json, "Connections"));
  // Public copies never carry the sender set by SetOnline.
  EXPECT_FALSE(list[0].communicator);
  auto single = GetPublic(agent);
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->Settings);
  EXPECT_FALSE(single->communicator);
  EXPECT_EQ(common::Serialize(boost::json::value_from(GetPublicAgents("nobody"))), "[]");
}

TEST_F(AgentsTest, UnknownIdChangesNothing) {
  Agent ghost{.Id = 99};
  EXPECT_FALSE(Delete(ghost));
  EXPECT_TRUE(GetSettings(ghost).empty());
  EXPECT_FALSE(GetSender(ghost));
  EXPECT_FALSE(GetPublic(ghost));
  EXPECT_FALSE(TestAccountId(ghost, ""));
  EXPECT_TRUE(GetConnections(ghost).empty());
  // Writes to an unknown id, SetOnline with a null sender included, leave the registry without a
  // record for it.
  SetStats(ghost, {});
  SetOnline(ghost, nullptr);
  EXPECT_FALSE(GetAgentById(99));
}

TEST_F(AgentsTest, AccountTest) {
  auto agent = Register("s1", "acc");
  EXPECT_TRUE(TestAccountId(agent, "acc"));
  // Account ids are compared with regard to case.
  EXPECT_FALSE(TestAccountId(agent, "ACC"));
  SetAccountId(agent, "other");
  EXPECT_TRUE(TestAccountId(agent, "other"));
}

TEST_F(AgentsTest, LoadAppliesDefaults) {
  // The first record lacks most fields, the second uses lowercase keys, the third repeats the
  // second's serial, and the last is not an object.
  boost::json::array stored = {
      boost::json::parse(
          R"({"Id":100005,"Serial":"bare","Online":true,"Stats":{"Mem":9,"CPU":8,"Raw":"r"}})"),
      boost::json::parse(R"({"id":100002,"accountid":"acc","name":"named","serial":"s2","group":"g",
                             "Settings":{"x":1},"Connections":[3,4]})"),
      boost::json::parse(R"({"Id":100003,"Serial":"s2","Name":"duplicate serial"})"),
      boost::json::parse(R"(42)"),
  };
  common::SaveInternalFile(kAgentsFile, stored);
  loadAgents();
  // Exactly one error line is logged for the whole load, while the bare record and the lowercase
  // record still load.
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "error loading agents.json"), 1);

  auto bare = GetAgentById(100005);
  ASSERT_TRUE(bare);
  // Missing fields get defaults: the same default account id the accounts test expects, the
  // "unassigned" group and the serial as name. A stored Online true is not kept, and Mem and CPU
  // are zeroed while Raw is kept.
  EXPECT_EQ(bare->AccountId, "083f8b06-f039-11ee-9c95-0205857feb80");
  EXPECT_EQ(bare->Group, "unassigned");
  EXPECT_EQ(bare->Name, "bare");
  EXPECT_FALSE(bare->Online);
  EXPECT_EQ(bare->Stats.Mem, 0);
  EXPECT_EQ(bare->Stats.CPU, 0);
  EXPECT_EQ(bare->Stats.Raw, "r");

  auto named = GetAgentById(100002);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Name, "named");
  EXPECT_EQ(named->Group, "g");
  EXPECT_EQ(named->Connections, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(GetSettings(*named).at("x"), 1);

  // The first record with a serial is the one that a returning agent gets.
  auto [again, created] = NewAgent("s2", "m", "n", "v", "acc");
  EXPECT_FALSE(created);
  EXPECT_EQ(again.Id, 100002);
  // The next id follows the highest loaded id, 100005, not the number of records.
  EXPECT_EQ(Register("new").Id, 100006);
}

TEST_F(AgentsTest, JsonKeyOrderAndRoundTrip) {
  auto agent = Register("s1");
  SetSettings(agent, boost::json::object{{"k", "v"}});
  AddConnection(agent, 100001);
  SetStats(agent, {.Mem = 1, .CPU = 2, .System = "", .Raw = "Linux"});
  auto stored = *GetAgentById(agent.Id);
  auto json = AgentToJson(stored);
  std::vector<std::string> keys;
  for (const auto& member : json) keys.emplace_back(member.key());
  // Settings and Connections come last in the fixed order and appear here only because both were
  // set.
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "AccountId", "Name", "Note", "Serial", "MacAddress",
                                            "Version", "Online", "CreatedDate", "UpdatedDate", "Stats",
                                            "Group", "Settings", "Connections"}));
  Agent decoded;
  ASSERT_TRUE(DecodeAgent(json, decoded));
  // Decoding the JSON and encoding it again gives exactly the same text.
  EXPECT_EQ(common::Serialize(AgentToJson(decoded)), common::Serialize(json));
}

TEST_F(AgentsTest, RemoteRequestJson) {
  RemoteRequest request;
  // Keys decode without regard to case and are encoded with capitalised names in a fixed order.
  ASSERT_TRUE(
      DecodeRemoteRequest(boost::json::parse(R"({"timeout":30,"Title":"t","text":"x","Type":2})"), request));
  EXPECT_EQ(common::Serialize(RemoteRequestToJson(request)),
            R"({"Timeout":30,"Title":"t","Text":"x","Type":2})");
}

}  // namespace
}  // namespace talvex::agents
