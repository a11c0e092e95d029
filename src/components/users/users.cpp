/*
 * Keeps the users registry: a map from lower-case login to User plus each account's roles, both
 * guarded by mutexUsers and shared with the views through the detail namespace. loadUsers fills
 * them once from the internal archive, seeding admin when nothing loads and normalising logins,
 * accounts and levels; Close copies both under the lock and writes them back. Find lower-cases the
 * login, so every operation on a User acts on the record with that login. Hashing and verification
 * run through RunBlocking with the lock released, so NewUser and Save look the user up again after
 * the await.
 */
#include "components/users/users.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/archive.h"
#include "common/json.h"
#include "common/log.h"
#include "common/options.h"
#include "common/security.h"
#include "common/tasks.h"
#include "components/accounts/account.h"
#include "components/listing.h"
#include "components/users/registry.h"

namespace talvex::users {

namespace detail {

// Held around each access to users and roles, except inside IsRegistered and Find, whose callers
// must already hold it.
std::mutex mutexUsers;
std::map<std::string, User> users;
RolesByAccount roles;

}  // namespace detail

namespace {

using detail::mutexUsers;
using detail::roles;
using detail::users;

constexpr std::size_t kMinLogin = 4;
constexpr std::size_t kMinPassword = 4;
// Compared against the trimmed, lower-cased login, so "Root" or " save " are refused as well.
constexpr std::array<std::string_view, 6> kReservedLogins{"load", "save", "email", "state", "admin", "root"};

// Callers must hold mutexUsers; the returned pointer is usable only while that lock stays held and
// the entry is not erased.
User* Find(std::string_view login) {
  auto it = users.find(components::ToLower(login));
  return it == users.end() ? nullptr : &it->second;
}

// Only the space character is stripped, not tabs or other whitespace; an all-space login becomes
// empty, which NewUser refuses.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The digest that sessions carry: made once, from the login as passed, the
// plain password and a random text.
std::string MakeDigest(std::string_view login, std::string_view password) {
  std::string input(login);
  input += password;
  // The random suffix makes two digests for the same login and password differ; since Merge never
  // touches Digest, it survives later password changes.
  input += common::RandomString(16);
  return common::GetDigest(input);
}

// A new record (newUser); password is already hashed.
User MakeUser(std::string_view accountId, std::string_view login, std::string passwordHash,
              std::string digest) {
  // Taken once so both dates of the returned record agree; NewUser's merge then moves UpdatedDate
  // on.
  auto now = common::Now();
  User user;
  user.Login = components::ToLower(login);
  user.AccountId = accountId;
  user.Password = std::move(passwordHash);
  user.Digest = std::move(digest);
  user.Enabled = true;
  user.CreatedDate = now;
  user.UpdatedDate = now;
  return user;
}

// The merge of Save: password, Login, Email, Phone and Name from the
// incoming value, everything else from the registered record. newPassword
// is the hash of the incoming password, or nothing to keep the stored one.
User Merge(const User& incoming, const User& stored, std::optional<std::string> newPassword) {
  // Starting from the stored copy keeps Enabled, Role, Level, AccountId, Digest and CreatedDate,
  // which only their own setters change.
  User merged = stored;
  if (newPassword) merged.Password = std::move(*newPassword);
  // Callers found stored by this same lower-cased login, so the map key and the Login field stay
  // equal.
  merged.Login = components::ToLower(incoming.Login);
  merged.Email = incoming.Email;
  merged.Phone = incoming.Phone;
  merged.Name = incoming.Name;
  merged.UpdatedDate = common::Now();
  // Always reset, so neither the stored record nor the copy returned to the caller carries
  // Accounts after a merge.
  merged.Accounts = nullptr;
  return merged;
}

bool KeepsPassword(std::string_view password) {
  // An empty field or the mask from a public copy is taken as no change, so Save keeps the stored
  // hash.
  return password.empty() || password == kMaskedPassword;
}

// Hashes the plain passwords of an older file, using the available cores.
void HashPlainPasswords(std::map<std::string, User>& loaded) {
  std::vector<User*> plain;
  for (auto& [login, user] : loaded) {
    // A non-empty password that is not a hash is taken as plain text; an empty one stays empty and
    // later fails ValidatePassword.
    if (!user.Password.empty() && !common::IsPasswordHash(user.Password)) plain.push_back(&user);
  }
  if (plain.empty()) return;
  // Workers claim indexes from the shared atomic counter, so each password is hashed by exactly
  // one thread and no record is written twice; the map itself is not modified.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < plain.size(); i = next++)
      plain[i]->Password = common::HashPassword(plain[i]->Password);
  };
  // hardware_concurrency may report 0, hence the floor of 1; the count is capped by the work, e.g.
  // 3 plain passwords on 8 cores start 3 threads, the calling one included.
  std::size_t threads =
      std::min<std::size_t>(plain.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread runs work as well; all threads are joined before
  // return, so the references captured by work stay valid.
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
}

std::map<std::string, User> LoadUserMap() {
  std::map<std::string, User> loaded;
  auto document = common::LoadInternalFile(kUsersFile);
  // A missing or null document gives an empty map, which loadUsers treats as a first start and
  // seeds admin.
  if (!document || document->is_null()) return loaded;
  if (!document->is_object()) {
    common::LogError("error loading {}: cannot decode {} into a map of users", kUsersFile,
                     common::KindName(*document));
    return loaded;
  }
  for (const auto& [key, value] : document->get_object()) {
    User user;
    // A null value keeps a default record and a failed decode keeps whatever DecodeUser left;
    // either way the key survives, and loadUsers later sets Login from it.
    if (!value.is_null()) {
      if (auto status = DecodeUser(value, user); !status) {
        common::LogError("error loading {}: {}", kUsersFile, status.error());
      }
    }
    // Keys are kept as stored; lower-casing and merging of keys that differ only in case are left
    // to loadUsers.
    loaded[std::string(key)] = std::move(user);
  }
  return loaded;
}

RolesByAccount LoadRoles() {
  RolesByAccount loaded;
  auto document = common::LoadInternalFile(kRolesFile);
  if (!document || document->is_null()) return loaded;
  if (!document->is_object()) {
    common::LogError("error loading {}: cannot decode {} into a map of roles", kRolesFile,
                     common::KindName(*document));
    return loaded;
  }
  for (const auto& [account, accountRoles] : document->get_object()) {
    // The account entry is created before its value is checked, so a null or malformed account
    // still appears with no roles; each role below likewise keeps an empty list.
    auto& target = loaded[std::string(account)];
    if (accountRoles.is_null()) continue;
    if (!accountRoles.is_object()) {
      common::LogError("error loading {}: cannot decode {} into roles", kRolesFile,
                       common::KindName(accountRoles));
      continue;
    }
    for (const auto& [role, list] : accountRoles.get_object()) {
      auto& permissions = target[std::string(role)];
      if (list.is_null()) continue;
      if (!list.is_array()) {
        common::LogError("error loading {}: cannot decode {} into permissions", kRolesFile,
                         common::KindName(list));
        continue;
      }
      for (const auto& element : list.get_array()) {
        // Elements AsInteger does not accept are logged and skipped; the rest of the list keeps
        // its order.
        if (auto number = common::AsInteger(element)) {
          permissions.push_back(*number);
        } else {
          common::LogError("error loading {}: cannot decode {} into permission", kRolesFile,
                           common::KindName(element));
        }
      }
    }
  }
  return loaded;
}

}  // namespace

bool detail::IsRegistered(std::string_view login) {
  return Find(login) != nullptr;
}

void loadUsers() {
  auto loaded = LoadUserMap();
  // An empty map, whether the file is missing, null or not an object, seeds admin in the default
  // account. With no InitialAdminPassword the hash stays empty, so ValidatePassword refuses every
  // password for admin until one is saved; the digest is still made from the empty text.
  if (loaded.empty()) {
    std::string password = common::GetOptions()->InitialAdminPassword;
    std::string hash = password.empty() ? std::string() : common::HashPassword(password);
    loaded.emplace(kAdminLogin, MakeUser(accounts::kDefaultAccountId, kAdminLogin, std::move(hash),
                                         MakeDigest(kAdminLogin, password)));
  }
  auto loadedRoles = LoadRoles();

  std::map<std::string, User> rebuilt;
  for (auto& [key, user] : loaded) {
    // Login always comes from the lower-cased key, so a Login field inside the record is ignored;
    // keys differing only in case collapse to one entry, the one later in the loaded map's key
    // order winning through insert_or_assign.
    user.Login = components::ToLower(key);
    if (user.AccountId.empty()) user.AccountId = accounts::kDefaultAccountId;
    if (user.Login == kAdminLogin) user.Level = kLevelTop;
    // Runs after the admin check, so admin stays at 90; any other level outside 10 and 90,
    // including the 0 of a default record, becomes 10.
    if (user.Level != kLevelOperator && user.Level != kLevelTop) user.Level = kLevelOperator;
    std::string login = user.Login;
    rebuilt.insert_or_assign(std::move(login), std::move(user));
  }
  // Hashing runs before the lock is taken, so the lock is held only for the swap below.
  HashPlainPasswords(rebuilt);

  std::lock_guard lock(mutexUsers);
  // Both maps are replaced under one lock, so a reader never sees users from the file paired with
  // older roles.
  users = std::move(rebuilt);
  roles = std::move(loadedRoles);
}

void Close() {
  std::map<std::string, User> usersSnapshot;
  RolesByAccount rolesSnapshot;
  {
    // Copies are taken under the lock and the JSON is built after it is released, so encoding does
    // not hold up other operations.
    std::lock_guard lock(mutexUsers);
    usersSnapshot = users;
    rolesSnapshot = roles;
  }
  boost::json::object usersJson;
  for (const auto& [login, user] : usersSnapshot) {
    User stored = user;
    // Cleared in the copy, so UserToJson omits Accounts and it is never stored.
    stored.Accounts = nullptr;
    usersJson[login] = UserToJson(stored);
  }
  boost::json::object rolesJson;
  for (const auto& [account, accountRoles] : rolesSnapshot) rolesJson[account] = RolesToJson(accountRoles);
  common::SaveInternalFile(kUsersFile, std::move(usersJson));
  common::SaveInternalFile(kRolesFile, std::move(rolesJson));
}

std::optional<User> GetUser(std::string_view login) {
  std::lock_guard lock(mutexUsers);
  if (auto* user = Find(login)) return *user;
  return std::nullopt;
}

bool DeleteUser(std::string_view login) {
  std::string key = components::ToLower(login);
  // Compared after lower-casing: "Admin" names the same user.
  if (key == kAdminLogin) return false;
  std::lock_guard lock(mutexUsers);
  // erase returns how many entries were removed, 0 or 1 for a map, which becomes the result.
  return users.erase(key) > 0;
}

RoleMap GetRoles(std::string_view accountId) {
  std::lock_guard lock(mutexUsers);
  auto it = roles.find(std::string(accountId));
  // An unknown account gives an empty map; the result is a copy, so later role changes do not
  // reach the caller.
  return it == roles.end() ? RoleMap{} : it->second;
}

std::vector<Permission> GetPermissions(std::string_view accountId, std::string_view role) {
  std::lock_guard lock(mutexUsers);
  auto account = roles.find(std::string(accountId));
  if (account == roles.end()) return {};
  auto entry = account->second.find(std::string(role));
  return entry == account->second.end() ? std::vector<Permission>{} : entry->second;
}

void SaveRole(std::string_view accountId, std::string_view role, std::vector<Permission> permissions) {
  std::lock_guard lock(mutexUsers);
  // operator[] creates the account and role on first use, so no setup is needed; an existing list
  // is replaced, not merged.
  roles[std::string(accountId)][std::string(role)] = std::move(permissions);
}

void DeleteRole(std::string_view accountId, std::string_view role) {
  std::lock_guard lock(mutexUsers);
  // An unknown account still gets an empty entry here, which Close then writes out as an empty
  // object.
  roles[std::string(accountId)].erase(std::string(role));
}

boost::asio::awaitable<bool> ValidatePassword(User user, std::string password) {
  // Length is counted in bytes and checked before any lookup: 3 bytes fails at once, 4 bytes goes
  // on, matching kMinPassword.
  if (password.size() <= 3) co_return false;
  std::string hash;
  {
    std::lock_guard lock(mutexUsers);
    auto* stored = Find(user.Login);
    if (!stored) co_return false;
    // Only the hash is copied out, so the lock is released before the coroutine suspends.
    hash = stored->Password;
  }
  // An empty hash, as for admin seeded without a password, never verifies.
  if (hash.empty()) co_return false;
  // Closures are named before they are awaited: g++ 12 frees a temporary
  // with captures twice when it stands inside a co_await expression.
  auto verify = [hash = std::move(hash), password = std::move(password)] {
    return common::VerifyPassword(hash, password);
  };
  // Verification uses the hash read above, so a password changed during the await is not seen by
  // this check.
  co_return co_await common::RunBlocking(std::move(verify));
}

bool TestAccountId(const User& user, std::string_view accountId) {
  std::lock_guard lock(mutexUsers);
  auto* stored = Find(user.Login);
  // Compares with the registered record; the AccountId of the caller's copy plays no part.
  return stored && stored->AccountId == accountId;
}

User MakePublic(User user) {
  // With Digest and AccountId cleared UserToJson omits both keys, and the masked password reads as
  // unchanged if this copy is sent back to Save.
  user.Password = kMaskedPassword;
  user.Digest.clear();
  user.AccountId.clear();
  return user;
}

std::optional<User> GetPublic(const User& user) {
  std::lock_guard lock(mutexUsers);
  if (auto* stored = Find(user.Login)) return MakePublic(*stored);
  return std::nullopt;
}

boost::asio::awaitable<common::Result<User>> NewUser(User owner, std::string accountId, User newUser) {
  // Trimmed and lower-cased first, so " Bob " and "bob" name the same login in every check below.
  std::string login = components::ToLower(TrimSpaces(newUser.Login));
  {
    std::lock_guard lock(mutexUsers);
    // Checked under the lock before the costly hash, so a missing owner or taken login is refused
    // early; the length and reserved-word checks need no lock.
    if (!Find(owner.Login)) co_return common::Fail("owner is not exist");
    if (users.contains(login)) co_return common::Fail("login is occupied");
  }
  if (login.size() < kMinLogin) co_return common::Fail("login is too short");
  if (std::find(kReservedLogins.begin(), kReservedLogins.end(), login) != kReservedLogins.end()) {
    common::LogError("login is reserved word '{}'", login);
    co_return common::Fail("reserved word cannot be login");
  }
  if (newUser.Password.size() < kMinPassword) co_return common::Fail("password is too short");

  // Built from the trimmed, lower-cased login and the plain password, before the password is
  // hashed.
  std::string digest = MakeDigest(login, newUser.Password);
  // The lambda captures its own copy of the password, so the blocking task owns its input while
  // this coroutine is suspended.
  auto hashing = [password = newUser.Password] { return common::HashPassword(password); };
  std::string hash = co_await common::RunBlocking(std::move(hashing));

  std::lock_guard lock(mutexUsers);
  // Checked again: the registry may have changed while the hash was made.
  if (!Find(owner.Login)) co_return common::Fail("owner is not exist");
  if (users.contains(login)) co_return common::Fail("login is occupied");
  // created supplies AccountId, Digest, Enabled and the dates; Merge takes Login, Email, Phone and
  // Name from the request and sets the hash, so Role or Level in the request are dropped.
  User created = MakeUser(accountId, login, hash, std::move(digest));
  newUser.Login = login;
  User merged = Merge(newUser, created, std::move(hash));
  // The key was checked absent under this same lock, so emplace inserts.
  users.emplace(login, merged);
  co_return merged;
}

void EnableUser(const User& user, bool state) {
  std::lock_guard lock(mutexUsers);
  // An unregistered login is ignored without error; the setters below behave the same way.
  if (auto* stored = Find(user.Login)) stored->Enabled = state;
}

void SetRole(const User& user, std::string role) {
  std::lock_guard lock(mutexUsers);
  if (auto* stored = Find(user.Login)) stored->Role = std::move(role);
}

void SetLevel(const User& user, ServiceLevel level) {
  // Checked before the lock, so an invalid level never touches the registry.
  if (level != kLevelOperator && level != kLevelTop) return;
  std::lock_guard lock(mutexUsers);
  if (auto* stored = Find(user.Login)) stored->Level = level;
}

void SetAccountId(const User& user, std::string accountId) {
  std::lock_guard lock(mutexUsers);
  if (auto* stored = Find(user.Login)) stored->AccountId = std::move(accountId);
}

boost::asio::awaitable<common::Result<User>> Save(User user) {
  {
    std::lock_guard lock(mutexUsers);
    // This first lookup spares the hash for an unknown login; it cannot stand in for the second,
    // since the user may be deleted during the await.
    if (!Find(user.Login)) co_return common::Fail("not found");
  }
  std::optional<std::string> hash;
  if (!KeepsPassword(user.Password)) {
    auto hashing = [password = user.Password] { return common::HashPassword(password); };
    hash = co_await common::RunBlocking(std::move(hashing));
  }
  std::lock_guard lock(mutexUsers);
  auto* stored = Find(user.Login);
  if (!stored) co_return common::Fail("not found");
  // Merge starts from the record read under this lock, so a change made by EnableUser or SetRole
  // while hashing is kept.
  User merged = Merge(user, *stored, std::move(hash));
  *stored = merged;
  co_return merged;
}

}  // namespace talvex::users
