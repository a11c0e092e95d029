#pragma once
// The operator record, service levels and the permission table.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::users {

using ServiceLevel = std::int64_t;
inline constexpr ServiceLevel kLevelOperator = 10;
inline constexpr ServiceLevel kLevelTop = 90;

using Permission = std::int64_t;
inline constexpr Permission kManagingAgents = 1;
inline constexpr Permission kControlAgents = 2;
inline constexpr Permission kPowerAgents = 3;
inline constexpr Permission kUpdateAgents = 4;
inline constexpr Permission kReadEvents = 5;
inline constexpr Permission kManagingConnections = 6;
inline constexpr Permission kManagingUsers = 7;
inline constexpr Permission kHandlingNotifications = 8;

// The user who exists from the first start on, always at level 90.
inline constexpr const char* kAdminLogin = "admin";
// Shown instead of a password in public copies.
inline constexpr const char* kMaskedPassword = "***";

struct User {
  std::string Login;
  std::string AccountId;  // omitted when empty
  // An argon2id hash in the registry; the plain text only on its way in.
  std::string Password;
  std::string Email;
  std::string Phone;
  std::string Name;
  std::string Role;
  bool Enabled = false;
  ServiceLevel Level = 0;
  common::Time UpdatedDate = common::ZeroTime();
  common::Time CreatedDate = common::ZeroTime();
  std::string Digest;           // omitted when empty
  boost::json::value Accounts;  // omitted when null or empty
};

// One row of the permission list handed out by the API.
struct PermissionDescription {
  std::string Name;
  std::string Description;
  Permission Value = 0;
};

// Role name to permission list, for one account.
using RoleMap = std::map<std::string, std::vector<Permission>>;
// Account Id to its roles.
using RolesByAccount = std::map<std::string, RoleMap>;

// The permission's name, or empty text outside the table.
std::string String(Permission permission);
// The permission's description, or empty text outside the table.
std::string GetDescription(Permission permission);
// Every row of the table, in ascending value.
std::vector<PermissionDescription> GetPermissionList();

boost::json::object UserToJson(const User& user);
common::Status DecodeUser(const boost::json::value& value, User& user);
boost::json::object DescriptionToJson(const PermissionDescription& description);

boost::json::object RolesToJson(const RoleMap& roles);

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const User& user) {
  out = UserToJson(user);
}
inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out,
                       const PermissionDescription& description) {
  out = DescriptionToJson(description);
}

}  // namespace talvex::users
