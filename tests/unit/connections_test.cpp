/*
 * Tests the connections registry that is persisted through the internal archive: id assignment,
 * validation, the account a record belongs to, password masking on save and in public copies,
 * loading stored records, and the JSON form. SetUp resets the archive and loads, so each test
 * starts with an empty table. LoadStored replaces the stored document and reloads, so the table
 * then holds exactly those records. Close writes the table back, and that is how the saved form is
 * checked.
 */
#include "components/connections/connections.h"

#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "registry_test_support.h"

namespace talvex::connections {
namespace {

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetArchive();
    loadConnections();
  }
  void LoadStored(const char* json) {
    // Writes the given JSON as the stored connections document, then reloads from it.
    common::SaveInternalFile(kConnectionsFile, boost::json::parse(json));
    loadConnections();
  }
  testing::LogCapture logs;
};

TEST_F(ConnectionsTest, IdsStartAt100000AndFollowTheHighest) {
  // The Id given by the caller is ignored; the first new id is 100000 and each next one is the
  // highest existing id plus one.
  auto first = NewConnection("acc", {.Id = 5, .Name = "a", .Type = "vnc"});
  auto second = NewConnection("acc", {.Name = "b", .Type = "vnc"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Id, 100000);
  EXPECT_EQ(second->Id, 100001);
  // After the highest record is deleted, the next id is again computed from the highest remaining
  // one and so repeats 100001.
  ASSERT_TRUE(Delete(*second));
  EXPECT_EQ(NewConnection("acc", {.Name = "c", .Type = "vnc"})->Id, 100001);

  // The highest stored id, 200000, decides the next one regardless of record order, giving 200001.
  LoadStored(R"([{"Id":200000,"Name":"x","Type":"t"},{"Id":150000,"Name":"y","Type":"t"}])");
  EXPECT_EQ(NewConnection("acc", {.Name = "z", .Type = "t"})->Id, 200001);
  // When every stored id is below 100000, numbering starts at 100000.
  LoadStored(R"([{"Id":7,"Name":"x","Type":"t"},{"Id":99999,"Name":"y","Type":"t"}])");
  EXPECT_EQ(NewConnection("acc", {.Name = "z", .Type = "t"})->Id, 100000);
}

TEST_F(ConnectionsTest, NewConnectionChecksNameThenType) {
  // The name is checked before the type, and a rejected record is not stored.
  auto neither = NewConnection("acc", {});
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "name cannot be empty");
  auto noType = NewConnection("acc", {.Name = "n"});
  ASSERT_FALSE(noType);
  EXPECT_EQ(noType.error(), "type cannot be empty");
  EXPECT_TRUE(GetConnections("acc").empty());
}

TEST_F(ConnectionsTest, NewConnectionTakesTheAccountAndMakesExtra) {
  // The AccountId from the caller is replaced by the account argument; a new record gets an empty
  // Extra object and a creation date.
  auto created = NewConnection("acc", {.AccountId = "ignored", .Name = "n", .Type = "t", .Custom = true});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->AccountId, "acc");
  ASSERT_TRUE(created->Extra);
  EXPECT_TRUE(created->Extra->empty());
  EXPECT_TRUE(created->Custom);
  EXPECT_FALSE(common::IsZero(created->CreatedDate));
  EXPECT_EQ(ConnectionToJson(*created).at("Extra"), boost::json::object{});
  // A record without Extra serializes it as null rather than as an empty object.
  EXPECT_TRUE(ConnectionToJson(Connection{}).at("Extra").is_null());
}

TEST_F(ConnectionsTest, SaveMergesWithTheMaskedPassword) {
  auto created =
      NewConnection("acc", {.Name = "n", .Type = "t", .AccountPassword = "secret", .Note = "note"});
  ASSERT_TRUE(created);
  struct Case {
    std::string sent;
    std::string stored;
  };
  // "***" keeps the stored password, any other value replaces it, and an empty value clears it;
  // the third case shows that "***" keeps whatever was stored last.
  const std::vector<Case> cases = {{"***", "secret"}, {"other", "other"}, {"***", "other"}, {"", ""}};
  for (const auto& c : cases) {
    // The saved body replaces the record, except for AccountId and CreatedDate, which are kept
    // from the stored record.
    Save({.Id = created->Id,
          .AccountId = "elsewhere",
          .Name = "renamed",
          .Type = "t",
          .AccountPassword = c.sent});
    auto stored = GetConnection(created->Id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->AccountPassword, c.stored) << "sent " << c.sent;
    EXPECT_EQ(stored->AccountId, "acc");
    EXPECT_EQ(stored->CreatedDate, created->CreatedDate);
    EXPECT_EQ(stored->Name, "renamed");
    EXPECT_EQ(stored->Note, "");  // the body replaces the whole record
    EXPECT_FALSE(stored->Extra);
  }
  // Saving an unknown id does not create a record.
  Save({.Id = 1, .Name = "ghost"});
  EXPECT_FALSE(GetConnection(1));
}

TEST_F(ConnectionsTest, PublicCopyAlwaysMasksThePassword) {
  auto with = NewConnection("acc", {.Name = "a", .Type = "t", .AccountPassword = "pw"});
  auto without = NewConnection("acc", {.Name = "b", .Type = "t"});
  // The public copy shows "***" even when there is no password, while the stored record keeps the
  // real one.
  EXPECT_EQ(GetPublic(*with)->AccountPassword, "***");
  EXPECT_EQ(GetPublic(*without)->AccountPassword, "***");
  EXPECT_EQ(GetConnection(with->Id)->AccountPassword, "pw");
  // An unknown id has no public copy.
  EXPECT_FALSE(GetPublic(Connection{.Id = 3}));
}

TEST_F(ConnectionsTest, AccountOperations) {
  auto created = NewConnection("acc", {.Name = "a", .Type = "t"});
  NewConnection("other", {.Name = "b", .Type = "t"});
  EXPECT_EQ(GetConnections("acc").size(), 1u);
  EXPECT_TRUE(TestAccountId(*created, "acc"));
  EXPECT_FALSE(TestAccountId(*created, "other"));
  // Moving the record to "other" leaves that account with two connections.
  SetAccountId(*created, "other");
  EXPECT_TRUE(TestAccountId(*created, "other"));
  EXPECT_EQ(GetConnections("other").size(), 2u);
  // An unknown connection never matches, not even an empty account.
  EXPECT_FALSE(TestAccountId(Connection{.Id = 1}, ""));
}

TEST_F(ConnectionsTest, LoadGivesTheDefaultAccountAndSavesIt) {
  LoadStored(
      R"([{"Id":100000,"Name":"old","Type":"t"},{"Id":100001,"AccountId":"acc","Name":"n","Type":"t"}])");
  // A stored record without an account gets the fixed default account id, while an explicit
  // account is kept.
  EXPECT_EQ(GetConnection(100000)->AccountId, "083f8b06-f039-11ee-9c95-0205857feb80");
  EXPECT_EQ(GetConnection(100001)->AccountId, "acc");
  // Close writes the table back, so the default account is saved as well.
  Close();
  auto saved = common::LoadInternalFile(kConnectionsFile);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).at("AccountId"), "083f8b06-f039-11ee-9c95-0205857feb80");
}

TEST_F(ConnectionsTest, JsonKeyOrderAndDecoding) {
  auto json = ConnectionToJson({.Id = 1, .Name = "n"});
  std::vector<std::string> keys;
  // Members come out in a fixed order, listed below.
  for (const auto& member : json) keys.emplace_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Id", "Name", "Type", "Address", "Enabled", "AccountSaved",
                                      "AccountUsername", "AccountPassword", "AccountDomain", "AutoConnect",
                                      "Note", "Extra", "CreatedDate", "UpdatedDate", "Custom"}));
  // What an agent reports: any letter case; something that is not an object
  // leaves an empty record.
  Connection reported;
  // Keys from an agent match in any letter case, and unknown keys such as "x" are ignored.
  ASSERT_TRUE(DecodeConnection(
      boost::json::parse(R"({"name":"n","TYPE":"vnc","extra":{"port":5900},"autoconnect":true,"x":1})"),
      reported));
  EXPECT_EQ(reported.Name, "n");
  EXPECT_EQ(reported.Type, "vnc");
  EXPECT_TRUE(reported.AutoConnect);
  EXPECT_EQ(reported.Extra->at("port"), 5900);
  Connection empty;
  // A value that is not an object returns false and leaves the record untouched.
  EXPECT_FALSE(DecodeConnection(boost::json::value("text"), empty));
  EXPECT_TRUE(empty.Name.empty());
}

}  // namespace
}  // namespace talvex::connections
