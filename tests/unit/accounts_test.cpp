/*
 * Tests the accounts registry against an archive that is reset before each test. The tests cover
 * loading with and without a stored accounts file, paging and search through GetAccounts, sort
 * keys, creating, saving and deleting accounts, and the JSON form. Each test first writes the
 * accounts file into the archive with SaveInternalFile and then calls loadAccounts; every registry
 * read here depends on that order. Log lines are captured so that warnings can be counted.
 */
#include "components/accounts/accounts.h"

#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "common/security.h"
#include "registry_test_support.h"

namespace talvex::accounts {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetArchive(); }

  // Loads a registry whose accounts.json holds n accounts named a00.. .
  std::vector<Account> LoadNumbered(int n) {
    boost::json::array stored;
    auto time = common::Now();
    for (int i = 0; i < n; ++i) {
      // Names are padded to two digits (a00 to a24 for 25 accounts), and creation times rise by
      // one second each, so name order and creation order agree.
      std::string name = (i < 10 ? "a0" : "a") + std::to_string(i);
      stored.push_back(AccountToJson({.Id = common::NewUuid(),
                                      .Name = name,
                                      .Note = "",
                                      .CreatedDate = time + std::chrono::seconds(i),
                                      .UpdatedDate = time}));
    }
    common::SaveInternalFile(kAccountsFile, stored);
    loadAccounts();
    // A page size of -1 returns every account in one page.
    return GetAccounts(1, -1, "", "").Data;
  }

  testing::LogCapture logs;
};

TEST_F(AccountsTest, FirstStartMakesTheDefaultAccount) {
  // With no stored file, loadAccounts creates one default account and logs the warning exactly
  // once.
  loadAccounts();
  auto all = GetAccounts(1, -1, "", "");
  ASSERT_EQ(all.Data.size(), 1u);
  EXPECT_EQ(all.Data[0].Id, "083f8b06-f039-11ee-9c95-0205857feb80");
  EXPECT_EQ(all.Data[0].Name, "TALVEX");
  EXPECT_EQ(all.Data[0].Note, "default account");
  EXPECT_FALSE(common::IsZero(all.Data[0].CreatedDate));
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Warning, "accounts data not found"), 1);
}

TEST_F(AccountsTest, StoredEmptyListStaysEmpty) {
  // An empty stored array is not the same as a missing file: no default account is added.
  common::SaveInternalFile(kAccountsFile, boost::json::array{});
  loadAccounts();
  auto all = GetAccounts(1, -1, "", "");
  EXPECT_TRUE(all.Data.empty());
  EXPECT_EQ(all.Count, 0);
  EXPECT_EQ(all.Page, 1);
}

TEST_F(AccountsTest, FullListIsInAscendingIdOrder) {
  LoadNumbered(12);
  auto all = GetAccounts(1, -1, "", "");
  ASSERT_EQ(all.Data.size(), 12u);
  EXPECT_EQ(all.Count, 12);
  EXPECT_EQ(all.Page, 1);
  for (std::size_t i = 1; i < all.Data.size(); ++i) EXPECT_LT(all.Data[i - 1].Id, all.Data[i].Id);
}

TEST_F(AccountsTest, PagesAndSearch) {
  LoadNumbered(25);
  // With 25 accounts and pages of 10, page 3 holds the last five, a20 to a24.
  auto third = GetAccounts(3, 10, "", "name");
  ASSERT_EQ(third.Data.size(), 5u);
  EXPECT_EQ(third.Data.front().Name, "a20");
  EXPECT_EQ(third.Page, 3);
  auto fourth = GetAccounts(4, 10, "", "name");
  // A page past the end falls back to page 1 instead of returning an empty page.
  EXPECT_EQ(fourth.Page, 1);
  ASSERT_EQ(fourth.Data.size(), 10u);
  EXPECT_EQ(fourth.Data.front().Name, "a00");

  auto none = GetAccounts(1, 10, "nothing", "");
  EXPECT_TRUE(none.Data.empty());
  // With no match, Count still equals the requested page size, while Total counts matches and is
  // 0.
  EXPECT_EQ(none.Count, 10);
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.Page, 1);

  // The search looks at the Id too.
  auto byId = GetAccounts(1, 10, third.Data[2].Id.substr(0, 13), "");
  ASSERT_GE(byId.Total, 1);
  EXPECT_EQ(byId.Data[0].Id.substr(0, 13), third.Data[2].Id.substr(0, 13));
}

TEST_F(AccountsTest, OrderByCreationNewestFirst) {
  LoadNumbered(5);
  // With "name,!createddate" the result runs from the newest account to the oldest, a04 down to
  // a00.
  auto sorted = GetAccounts(1, -1, "", "name,!createddate");
  ASSERT_EQ(sorted.Data.size(), 5u);
  EXPECT_EQ(sorted.Data.front().Name, "a04");
  EXPECT_EQ(sorted.Data.back().Name, "a00");
  // " name" is not a key: registry order, and the default order is not applied.
  auto untouched = GetAccounts(1, -1, "", " name");
  for (std::size_t i = 0; i < untouched.Data.size(); ++i) {
    EXPECT_EQ(untouched.Data[i].Name, "a0" + std::to_string(i));
  }
  // A capitalised key still gives a00 first.
  EXPECT_EQ(GetAccounts(1, -1, "", "Name").Data.front().Name, "a00");
}

TEST_F(AccountsTest, NewSaveDelete) {
  common::SaveInternalFile(kAccountsFile, boost::json::array{});
  loadAccounts();
  // An empty name is refused, and the exact error text is checked.
  auto failed = NewAccount({.Name = ""});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "name cannot be empty");

  auto first = NewAccount({.Id = "chosen", .Name = "one", .Note = "n1"});
  ASSERT_TRUE(first);
  // A caller-supplied Id is ignored and replaced by a new 36-character UUID.
  EXPECT_NE(first->Id, "chosen");
  EXPECT_TRUE(common::IsUuid(first->Id));
  EXPECT_EQ(first->Id.size(), 36u);
  auto second = NewAccount({.Name = "one", .Note = "repeated names are fine"});
  auto third = NewAccount({.Name = "three"});
  ASSERT_TRUE(second && third);

  Account edited{.Id = first->Id, .Name = "", .Note = "changed"};
  // Save keeps the stored CreatedDate and moves UpdatedDate forward. Unlike NewAccount, it accepts
  // an empty name.
  Save(edited);
  EXPECT_EQ(edited.CreatedDate, first->CreatedDate);
  EXPECT_GE(edited.UpdatedDate, first->UpdatedDate);
  auto stored = GetAccount(first->Id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Name, "");
  EXPECT_EQ(stored->Note, "changed");
  EXPECT_EQ(stored->CreatedDate, first->CreatedDate);

  Account unknown{.Id = "missing", .Name = "x"};
  // Saving an account whose id is unknown does not insert a record.
  Save(unknown);
  EXPECT_FALSE(GetAccount("missing"));

  EXPECT_TRUE(Delete(*second));
  // A second delete of the same account reports false.
  EXPECT_FALSE(Delete(*second));
  // With an unknown sort key, the remaining accounts come back in the order they were created.
  auto rest = GetAccounts(1, -1, "", "unknown-key").Data;
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].Id, first->Id);
  EXPECT_EQ(rest[1].Id, third->Id);
}

TEST_F(AccountsTest, JsonKeyOrder) {
  Account account{.Id = "i", .Name = "n", .Note = "o"};
  auto json = AccountToJson(account);
  std::vector<std::string> keys;
  for (const auto& member : json) keys.emplace_back(member.key());
  // The key order of the JSON form is fixed and checked in full.
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Name", "Note", "CreatedDate", "UpdatedDate"}));
  Account decoded;
  // Decoding matches keys without regard to case and ignores unknown keys; a value of the wrong
  // type fails the whole decode.
  ASSERT_TRUE(DecodeAccount(boost::json::parse(R"({"id":"x","NAME":"y","Extra":1})"), decoded));
  EXPECT_EQ(decoded.Id, "x");
  EXPECT_EQ(decoded.Name, "y");
  EXPECT_FALSE(DecodeAccount(boost::json::parse(R"({"Name":5})"), decoded));
}

}  // namespace
}  // namespace talvex::accounts
