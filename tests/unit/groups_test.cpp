/*
 * Tests the group registry, in which a path such as "A|B|C" stands for itself and all of its
 * ancestors. Settings and connections given for a path update one record per prefix, per account.
 * Stored calls Close so the records are handed to the archive, then reads them back; tests use it
 * to check what was persisted, in which order and with which keys. SetUp resets the archive and
 * loads, so each test starts with no groups.
 */
#include "components/groups/groups.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/archive.h"
#include "common/json.h"
#include "registry_test_support.h"

namespace talvex::groups {
namespace {

class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetArchive();
    loadGroups();
  }
  // The stored records, through the document that Close hands over.
  static boost::json::array Stored() {
    Close();
    auto document = common::LoadInternalFile(kGroupsFile);
    // Gives an empty array when Close wrote no document.
    return document ? document->as_array() : boost::json::array{};
  }
  testing::LogCapture logs;
};

TEST(GroupPath, Expansion) {
  // Each prefix is the previous one plus "|" and the next segment, or just the segment when the
  // previous prefix is empty: "||B" gives "", then "", then "B", while "A||C" gives "A", "A|",
  // "A||C".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"A|B|C", {"A", "A|B", "A|B|C"}},
      {"|B", {"", "B"}},
      {"A||C", {"A", "A|", "A||C"}},
      {"", {""}},
      {"A", {"A"}},
      {"A|", {"A", "A|"}},
      {"||B", {"", "", "B"}},
  };
  for (const auto& [path, prefixes] : cases) EXPECT_EQ(ExpandGroupPath(path), prefixes) << path;
}

TEST_F(GroupsTest, SettingsReachEveryLevel) {
  boost::json::object settings{{"k", 1}};
  // Stores one record per prefix, in order from the root, each holding the same settings and an
  // empty connection list.
  SetGroupsSettings("acc", "A|B|C", settings);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].at("Name"), "A");
  EXPECT_EQ(stored[1].at("Name"), "A|B");
  EXPECT_EQ(stored[2].at("Name"), "A|B|C");
  for (const auto& name : {"A", "A|B", "A|B|C"}) {
    EXPECT_EQ(GetGroupSettings("acc", name), std::optional<boost::json::object>(settings)) << name;
    auto connections = GetGroupConnections("acc", name);
    ASSERT_TRUE(connections);
    EXPECT_TRUE(connections->empty());
  }
}

TEST_F(GroupsTest, AddingTwiceKeepsOneAndTheDate) {
  AddGroupsConnection("acc", "A", 5);
  auto first = Stored()[0].at("UpdatedDate");
  // The pause ensures that a rewrite would have produced a different timestamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Adding an id that is already present changes neither the list nor UpdatedDate.
  AddGroupsConnection("acc", "A", 5);
  EXPECT_EQ(GetGroupConnections("acc", "A"),
            std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{5}));
  EXPECT_EQ(Stored()[0].at("UpdatedDate"), first);
  // Adding to "A|B" also appends to the ancestor "A", keeping insertion order.
  AddGroupsConnection("acc", "A|B", 6);
  EXPECT_EQ(GetGroupConnections("acc", "A"), std::optional(std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(GetGroupConnections("acc", "A|B"), std::optional(std::vector<std::int64_t>{6}));
}

TEST_F(GroupsTest, RemovingTouchesOnlyExistingRecords) {
  AddGroupsConnection("acc", "A", 5);
  AddGroupsConnection("acc", "A", 6);
  auto before = Stored()[0].at("UpdatedDate");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Removing from "A|B" also removes from the existing "A" and refreshes its date, but does not
  // create an "A|B" record.
  DelGroupsConnection("acc", "A|B", 5);
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_EQ(GetGroupConnections("acc", "A"), std::optional(std::vector<std::int64_t>{6}));
  EXPECT_NE(Stored()[0].at("UpdatedDate"), before);
}

TEST_F(GroupsTest, UnknownPathReadsEmpty) {
  // An unknown path reads as an empty value, not as no value.
  EXPECT_EQ(GetGroupSettings("acc", "none"), std::optional(boost::json::object{}));
  EXPECT_EQ(GetGroupConnections("acc", "none"), std::optional(std::vector<std::int64_t>{}));
}

TEST_F(GroupsTest, ClearingConnectionsClearsTheAncestors) {
  AddGroupsConnection("acc", "A|B", 1);
  AddGroupsConnection("acc", "A|C", 2);
  // Setting an empty list on "A|B" empties "A" as well, dropping the id 2 that came through "A|C";
  // "A|C" keeps its own list.
  SetGroupsConnections("acc", "A|B", {});
  EXPECT_EQ(GetGroupConnections("acc", "A"), std::optional(std::vector<std::int64_t>{}));
  EXPECT_EQ(GetGroupConnections("acc", "A|C"), std::optional(std::vector<std::int64_t>{2}));
}

TEST_F(GroupsTest, EmptyListsReadAsNullAfterReload) {
  SetGroupsConnections("acc", "A", {});
  SetGroupsSettings("acc", "B", {});
  auto stored = Stored();
  // Empty lists are left out of the stored record.
  EXPECT_FALSE(stored[0].as_object().contains("Connections"));
  EXPECT_FALSE(stored[0].as_object().contains("Settings"));
  loadGroups();
  // After a reload the missing fields read as no value, unlike an unknown path, which reads as
  // empty.
  EXPECT_FALSE(GetGroupConnections("acc", "A"));
  EXPECT_FALSE(GetGroupSettings("acc", "B"));
  // The records themselves survive.
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(GroupsTest, AccountsKeepSeparateRecords) {
  SetGroupsSettings("acc1", "X", {{"v", 1}});
  SetGroupsSettings("acc2", "X", {{"v", 2}});
  EXPECT_EQ(GetGroupSettings("acc1", "X")->at("v"), 1);
  EXPECT_EQ(GetGroupSettings("acc2", "X")->at("v"), 2);
  EXPECT_EQ(Stored().size(), 2u);
  // Names are case-sensitive, so "x" is an unknown path.
  EXPECT_EQ(GetGroupSettings("acc1", "x"), std::optional(boost::json::object{}));
}

TEST_F(GroupsTest, RoundTripThroughTheArchive) {
  AddGroupsConnection("acc", "A|B", 3);
  SetGroupsSettings("acc", "A|B", {{"s", "t"}});
  auto stored = Stored();
  std::vector<std::string> keys;
  for (const auto& member : stored[1].as_object()) keys.emplace_back(member.key());
  // Each stored record keeps this member order.
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "AccountId", "CreatedDate", "UpdatedDate", "Settings",
                                            "Connections"}));
  loadGroups();
  // Reloading and closing again produces the same serialized document.
  EXPECT_EQ(common::Serialize(Stored()), common::Serialize(stored));
}

}  // namespace
}  // namespace talvex::groups
