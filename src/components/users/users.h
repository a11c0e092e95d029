#pragma once
// The users registry: users and roles behind mutexUsers, stored as
// "users.json" and "roles.json" in the internal archive.
//
// Operations on a User act on the registered user whose login equals the
// value's Login lower-cased. Callers only ever get copies. Password hashing
// runs on the blocking pool with no lock held, so the operations that hash or
// verify are coroutines. Inside a coroutine, pass them named values, not
// temporaries: g++ 12 frees a temporary that stands inside a co_await
// expression twice (co_await Save(body), not co_await Save(User{...})).
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "components/users/user.h"

namespace talvex::users {

inline constexpr const char* kUsersFile = "users.json";
inline constexpr const char* kRolesFile = "roles.json";

// Start-up (before the event loop): users and roles with their defaults;
// plain passwords of an older file are hashed here.
void loadUsers();
// Hands snapshots of users and roles to the internal archive.
void Close();

std::optional<User> GetUser(std::string_view login);
// "admin" is never deleted.
bool DeleteUser(std::string_view login);
RoleMap GetRoles(std::string_view accountId);
std::vector<Permission> GetPermissions(std::string_view accountId, std::string_view role);
void SaveRole(std::string_view accountId, std::string_view role, std::vector<Permission> permissions);
void DeleteRole(std::string_view accountId, std::string_view role);

// False when not registered or the password is 3 bytes or shorter.
boost::asio::awaitable<bool> ValidatePassword(User user, std::string password);
bool TestAccountId(const User& user, std::string_view accountId);
// A copy with Password "***" and no Digest or AccountId.
std::optional<User> GetPublic(const User& user);
// Creates a user on behalf of owner: "owner is not exist", "login is
// occupied", "login is too short", "reserved word cannot be login",
// "password is too short".
boost::asio::awaitable<common::Result<User>> NewUser(User owner, std::string accountId, User newUser);
void EnableUser(const User& user, bool state);
void SetRole(const User& user, std::string role);
// Only 10 and 90 are taken; other values are ignored.
void SetLevel(const User& user, ServiceLevel level);
void SetAccountId(const User& user, std::string accountId);
// Merges the value into the registered user and returns the stored content
// (its Password is the stored hash); "not found" when not registered.
boost::asio::awaitable<common::Result<User>> Save(User user);

// The public form of a copy already taken.
User MakePublic(User user);

}  // namespace talvex::users
