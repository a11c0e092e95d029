/*
 * Tests the user store, which loads users from an internal file and keeps them in state shared by
 * the whole module. Each test resets the archive, writes or omits the files, then calls loadUsers.
 * Close is called before a file is read back. RunSync waits for the asynchronous calls (NewUser,
 * Save, ValidatePassword). The tests cover first-start admin creation, normalising an older file,
 * the order of NewUser's checks, what Save keeps, delete protection, level and role setters, the
 * public copy and the permission table.
 */
#include "components/users/users.h"

#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "common/security.h"
#include "registry_test_support.h"

namespace talvex::users {
namespace {

using testing::RunSync;

// The account id the tests expect for the first-start admin and for stored users that have no
// AccountId.
constexpr const char* kDefaultAccount = "083f8b06-f039-11ee-9c95-0205857feb80";

// One admin user loaded from a stored file, so that most tests skip the
// first-start hash.
class UsersTest : public ::testing::Test {
 protected:
  // The admin is stored with a precomputed hash and a 64-character digest, so loading has nothing
  // to hash or generate.
  void SetUp() override {
    testing::ResetArchive();
    boost::json::object stored;
    stored["admin"] = UserToJson({.Login = "admin", .Password = AdminHash(), .Digest = std::string(64, 'a')});
    common::SaveInternalFile(kUsersFile, stored);
    loadUsers();
  }

  // The static local is hashed once per process and then reused by every test, which keeps the
  // slow password hash out of each SetUp.
  static const std::string& AdminHash() {
    static const std::string hash = common::HashPassword("adminpass");
    return hash;
  }

  // The owner is the stored admin, and the account defaults to "acc"; later tests compare
  // AccountId against that value.
  common::Result<User> Create(const std::string& login, const std::string& password,
                              const std::string& account = "acc") {
    return RunSync(NewUser(User{.Login = "admin"}, account, User{.Login = login, .Password = password}));
  }

  testing::LogCapture logs;
};

// With an empty archive, loadUsers creates exactly one user, admin, from InitialAdminPassword. The
// test expects level 90, the default account, an empty role and a 64-character lowercase hex
// digest.
TEST(UsersFirstStart, MakesTheAdminUser) {
  testing::LogCapture logs;
  testing::ResetArchive();
  auto options = common::DefaultOptions();
  options.InitialAdminPassword = "first-password";
  common::SetOptions(options);
  loadUsers();
  Close();
  auto document = common::LoadInternalFile(kUsersFile);
  ASSERT_TRUE(document);
  ASSERT_EQ(document->as_object().size(), 1u);
  auto admin = GetUser("admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Level, 90);
  EXPECT_TRUE(admin->Enabled);
  EXPECT_EQ(admin->AccountId, kDefaultAccount);
  EXPECT_EQ(admin->Role, "");
  EXPECT_EQ(admin->Digest.size(), 64u);
  EXPECT_EQ(admin->Digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Stored as a hash, never in clear.
  EXPECT_TRUE(common::IsPasswordHash(admin->Password));
  EXPECT_EQ(document->at("admin").at("Password").as_string(), admin->Password);
  EXPECT_TRUE(RunSync(ValidatePassword(*admin, "first-password")));
  EXPECT_FALSE(RunSync(ValidatePassword(*admin, "quirt")));
}

// Expected normalisation of an older file: keys and logins are lowercased. Stored levels map as
// follows: 0 to 10, 50 to 10, 90 stays 90, and admin's 10 becomes 90. A missing AccountId becomes
// the default account. Plain passwords are hashed.
TEST(UsersLoad, NormalisesAnOlderFile) {
  testing::LogCapture logs;
  testing::ResetArchive();
  common::SaveInternalFile(kUsersFile, boost::json::parse(R"({
    "Admin": {"Login": "Admin", "Password": "plainadmin", "Level": 10, "AccountId": "acc"},
    "BOB": {"Password": "bobspassword", "Level": 0},
    "carol": {"Password": "carolpass", "Level": 50, "Role": "ops"},
    "dave": {"Password": "davepass", "Level": 90}
  })"));
  common::SaveInternalFile(kRolesFile, boost::json::parse(R"({"acc": {"ops": [1, 2]}})"));
  loadUsers();
  auto admin = GetUser("admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Login, "admin");
  EXPECT_EQ(admin->Level, 90);
  EXPECT_EQ(admin->AccountId, "acc");
  // Lookup ignores case, so "BoB" finds the user stored as "bob".
  auto bob = GetUser("BoB");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->Login, "bob");
  EXPECT_EQ(bob->AccountId, kDefaultAccount);
  EXPECT_EQ(bob->Level, 10);
  EXPECT_EQ(GetUser("carol")->Level, 10);
  EXPECT_EQ(GetUser("dave")->Level, 90);
  // Plain passwords were hashed at load and still sign in.
  EXPECT_TRUE(common::IsPasswordHash(bob->Password));
  EXPECT_TRUE(RunSync(ValidatePassword(*bob, "bobspassword")));
  // Only Login is filled in, so the stored user is found by login, ignoring case, and checked
  // against its hash.
  EXPECT_TRUE(RunSync(ValidatePassword(User{.Login = "ADMIN"}, "plainadmin")));
  EXPECT_EQ(GetPermissions("acc", "ops"), (std::vector<Permission>{1, 2}));
}

// Each case fails on the first check in order: owner exists, login free, login length, reserved
// word, then password length. For example, "bobby" with password "x" reports "login is occupied",
// not a short password. " BOBBY " is trimmed and lowercased before the duplicate check. "  ab  "
// trims to two characters.
TEST_F(UsersTest, NewUserChecksInOrder) {
  struct Case {
    std::string owner;
    std::string login;
    std::string password;
    std::string error;
  };
  ASSERT_TRUE(Create("bobby", "password"));
  const std::vector<Case> cases = {
      {"nobody", "newlogin", "password", "owner is not exist"},
      {"admin", "bobby", "x", "login is occupied"},
      {"admin", " BOBBY ", "password", "login is occupied"},
      {"admin", "admin", "x", "login is occupied"},
      {"admin", "abc", "x", "login is too short"},
      {"admin", "  ab  ", "password", "login is too short"},
      {"admin", "Root", "x", "reserved word cannot be login"},
      {"admin", "email", "password", "reserved word cannot be login"},
      {"admin", "newlogin", "abc", "password is too short"},
  };
  for (const auto& c : cases) {
    auto result =
        RunSync(NewUser(User{.Login = c.owner}, "acc", User{.Login = c.login, .Password = c.password}));
    ASSERT_FALSE(result) << c.login;
    EXPECT_EQ(result.error(), c.error) << c.login;
  }
  // Only the "Root" case reaches the reserved-word check for root, so exactly one error line names
  // it.
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "login is reserved word 'root'"), 1);
  EXPECT_FALSE(GetUser("newlogin"));
  EXPECT_FALSE(GetUser("root"));
}

// The server sets AccountId from the argument and always sets Role, Level, Enabled and Digest
// itself, whatever the body holds. Email, Phone and Name come from the body, and the login is
// trimmed and lowercased.
TEST_F(UsersTest, NewUserMergesTheBody) {
  auto created = RunSync(NewUser(User{.Login = "ADMIN"}, "acc",
                                 User{.Login = " Bobby ",
                                      .AccountId = "ignored",
                                      .Password = "bobpass",
                                      .Email = "b@x",
                                      .Phone = "123",
                                      .Name = "Bob",
                                      .Role = "boss",
                                      .Enabled = false,
                                      .Level = 90,
                                      .Digest = "forged"}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Login, "bobby");
  EXPECT_EQ(created->AccountId, "acc");
  EXPECT_EQ(created->Email, "b@x");
  EXPECT_EQ(created->Phone, "123");
  EXPECT_EQ(created->Name, "Bob");
  EXPECT_EQ(created->Role, "");
  EXPECT_EQ(created->Level, 0);
  EXPECT_TRUE(created->Enabled);
  EXPECT_EQ(created->Digest.size(), 64u);
  EXPECT_NE(created->Digest, "forged");
  EXPECT_TRUE(common::IsPasswordHash(created->Password));
  EXPECT_EQ(GetUser("bobby")->Digest, created->Digest);
  EXPECT_TRUE(RunSync(ValidatePassword(User{.Login = "BobBy"}, "bobpass")));
}

// An empty password and an unknown login both fail. The admin still validates against the hash
// stored in SetUp.
TEST_F(UsersTest, ValidatePassword) {
  ASSERT_TRUE(Create("user1", "pass1"));
  EXPECT_TRUE(RunSync(ValidatePassword(User{.Login = "user1"}, "pass1")));
  EXPECT_FALSE(RunSync(ValidatePassword(User{.Login = "user1"}, "pass2")));
  EXPECT_FALSE(RunSync(ValidatePassword(User{.Login = "user1"}, "")));
  EXPECT_FALSE(RunSync(ValidatePassword(User{.Login = "nobody"}, "pass1")));
  EXPECT_TRUE(RunSync(ValidatePassword(User{.Login = "admin"}, "adminpass")));
}

// Save matches the login ignoring case. A password of "***" or "" keeps the stored hash, and any
// other value is hashed anew. Role, Level, AccountId, Enabled, Digest and CreatedDate always come
// from the stored user. Contact fields are replaced by the body's values, so Email, which the
// second save omits, becomes empty.
TEST_F(UsersTest, SaveKeepsWhatItMustKeep) {
  auto created = Create("user1", "password1");
  ASSERT_TRUE(created);
  SetRole(*created, "ops");
  SetLevel(*created, 10);
  auto before = *GetUser("user1");

  for (std::string kept : {"***", ""}) {
    auto saved = RunSync(Save(User{.Login = "USER1", .Password = kept, .Email = "e", .Name = "n"}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Password, before.Password);
    EXPECT_EQ(saved->Email, "e");
    EXPECT_TRUE(RunSync(ValidatePassword(before, "password1")));
  }

  auto saved = RunSync(Save(User{.Login = "user1",
                                 .AccountId = "other",
                                 .Password = "newpassword",
                                 .Phone = "p",
                                 .Role = "boss",
                                 .Enabled = false,
                                 .Level = 90,
                                 .Digest = "forged"}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Login, "user1");
  EXPECT_EQ(saved->Role, "ops");
  EXPECT_EQ(saved->Level, 10);
  EXPECT_EQ(saved->AccountId, "acc");
  EXPECT_TRUE(saved->Enabled);
  EXPECT_EQ(saved->Digest, before.Digest);
  EXPECT_EQ(saved->CreatedDate, before.CreatedDate);
  EXPECT_EQ(saved->Email, "");
  EXPECT_EQ(saved->Phone, "p");
  EXPECT_TRUE(saved->Accounts.is_null());
  // The returned user and the stored one serialise to the same JSON, so Save returns what it kept.
  EXPECT_EQ(common::Serialize(UserToJson(*GetUser("user1"))), common::Serialize(UserToJson(*saved)));
  EXPECT_TRUE(RunSync(ValidatePassword(before, "newpassword")));
  EXPECT_FALSE(RunSync(ValidatePassword(before, "password1")));

  // A 3-byte password is stored but never validates.
  ASSERT_TRUE(RunSync(Save(User{.Login = "user1", .Password = "abc"})));
  EXPECT_FALSE(RunSync(ValidatePassword(before, "abc")));
  EXPECT_FALSE(RunSync(ValidatePassword(before, "newpassword")));

  // Save only updates existing users; an unknown login gives "not found".
  auto missing = RunSync(Save(User{.Login = "ghost", .Password = "whatever"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found");
}

// Deleting admin fails in any letter case, and so does deleting an unknown login. Deleting other
// users also ignores case.
TEST_F(UsersTest, DeleteNeverRemovesAdmin) {
  ASSERT_TRUE(Create("user1", "password"));
  EXPECT_FALSE(DeleteUser("admin"));
  EXPECT_FALSE(DeleteUser("Admin"));
  EXPECT_TRUE(GetUser("admin"));
  EXPECT_FALSE(DeleteUser("ghost"));
  EXPECT_TRUE(DeleteUser("USER1"));
  EXPECT_FALSE(GetUser("user1"));
}

// SetLevel takes 90 and 10 but leaves the level unchanged for 50: the user stays at 0.
// TestAccountId is false for an unknown user, even with an empty account.
TEST_F(UsersTest, StateRoleLevelAccount) {
  auto user = *Create("user1", "password");
  SetLevel(user, 50);
  EXPECT_EQ(GetUser("user1")->Level, 0);
  SetLevel(user, 90);
  EXPECT_EQ(GetUser("user1")->Level, 90);
  SetLevel(user, 10);
  EXPECT_EQ(GetUser("user1")->Level, 10);
  EnableUser(user, false);
  EXPECT_FALSE(GetUser("user1")->Enabled);
  SetRole(user, "Mixed Case");
  EXPECT_EQ(GetUser("user1")->Role, "Mixed Case");
  EXPECT_TRUE(TestAccountId(user, "acc"));
  SetAccountId(user, "acc2");
  EXPECT_TRUE(TestAccountId(user, "acc2"));
  EXPECT_FALSE(TestAccountId(User{.Login = "ghost"}, ""));
}

// The public copy masks the password as "***" and leaves out Digest, AccountId and Accounts. A
// full UserToJson writes its keys in the fixed order listed.
TEST_F(UsersTest, PublicCopy) {
  auto user = *Create("user1", "password");
  auto copy = GetPublic(User{.Login = "USER1"});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Password, "***");
  auto json = UserToJson(*copy);
  EXPECT_FALSE(json.contains("Digest"));
  EXPECT_FALSE(json.contains("AccountId"));
  EXPECT_FALSE(json.contains("Accounts"));
  std::vector<std::string> keys;
  for (const auto& member : UserToJson(user)) keys.emplace_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Login", "AccountId", "Password", "Email", "Phone", "Name", "Role",
                                      "Enabled", "Level", "UpdatedDate", "CreatedDate", "Digest"}));
  EXPECT_FALSE(GetPublic(User{.Login = "ghost"}));
}

// SaveRole replaces a role's whole permission list within one account. DeleteRole leaves users'
// Role text untouched and, for an unknown account, still files that account with no roles, as the
// saved JSON shows.
TEST_F(UsersTest, Roles) {
  EXPECT_TRUE(GetRoles("acc").empty());
  SaveRole("acc", "ops", {1, 2, 99});
  SaveRole("acc", "ops", {3});
  SaveRole("acc", "viewers", {5});
  EXPECT_EQ(GetPermissions("acc", "ops"), std::vector<Permission>{3});
  EXPECT_TRUE(GetPermissions("acc", "nobody").empty());
  EXPECT_TRUE(GetPermissions("other", "ops").empty());
  EXPECT_EQ(GetRoles("acc").size(), 2u);

  auto user = *Create("user1", "password");
  SetRole(user, "ops");
  DeleteRole("acc", "ops");
  EXPECT_EQ(GetUser("user1")->Role, "ops");
  EXPECT_TRUE(GetPermissions("acc", "ops").empty());
  DeleteRole("fresh", "x");
  EXPECT_TRUE(GetRoles("fresh").empty());

  Close();
  auto roles = common::LoadInternalFile(kRolesFile);
  ASSERT_TRUE(roles);
  EXPECT_EQ(common::Serialize(*roles), R"({"acc":{"viewers":[5]},"fresh":{}})");
}

// Permissions 1 to 8 have names, and out-of-range values give empty strings. DescriptionToJson
// writes Name, Description and Value in that order.
TEST(Permissions, Table) {
  const std::vector<std::pair<Permission, std::string>> names = {
      {1, "Managing Agents"}, {2, "Control Agents"},
      {3, "Power Agents"},    {4, "Update Agents"},
      {5, "Read Events"},     {6, "Managing Connections"},
      {7, "Managing Users"},  {8, "Handling Notifications"},
  };
  for (const auto& [value, name] : names) EXPECT_EQ(String(value), name);
  EXPECT_EQ(GetDescription(3), "power off/restart agent");
  EXPECT_EQ(String(9), "");
  EXPECT_EQ(String(0), "");
  EXPECT_EQ(GetDescription(-1), "");
  auto list = GetPermissionList();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(common::Serialize(DescriptionToJson(list[0])),
            R"({"Name":"Managing Agents","Description":"giving option to delete, block agent","Value":1})");
}

}  // namespace
}  // namespace talvex::users
