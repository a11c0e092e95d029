/*
 * Holds the fixed permission table and the JSON conversions for users, permission rows and role
 * maps. The table is a function-local static map keyed by permission value, so lookup by value and
 * the full listing read the same rows, and values outside it give empty text. UserToJson and
 * DecodeUser are the pair that write and read registry records; three optional fields are written
 * only when they carry something.
 */
#include "components/users/user.h"

#include <utility>

#include "common/json.h"

namespace talvex::users {

namespace {

struct PermissionRow {
  const char* name;
  const char* description;
};

// Built once, never changed.
const std::map<Permission, PermissionRow>& PermissionTable() {
  // Keyed by permission value, so String and GetDescription use one lookup and the listing follows
  // the key order.
  static const std::map<Permission, PermissionRow> table{
      {kManagingAgents, {"Managing Agents", "giving option to delete, block agent"}},
      {kControlAgents, {"Control Agents", "changing settings for agent"}},
      {kPowerAgents, {"Power Agents", "power off/restart agent"}},
      {kUpdateAgents, {"Update Agents", "remotely updating software on agent"}},
      {kReadEvents, {"Read Events", "reading admin panel events"}},
      {kManagingConnections, {"Managing Connections", "create/edit/delete connections"}},
      {kManagingUsers, {"Managing Users", "create/edit/delete users"}},
      {kHandlingNotifications, {"Handling Notifications", "getting and closing notifications"}},
  };
  return table;
}

}  // namespace

std::string String(Permission permission) {
  auto it = PermissionTable().find(permission);
  return it == PermissionTable().end() ? std::string() : std::string(it->second.name);
}

std::string GetDescription(Permission permission) {
  auto it = PermissionTable().find(permission);
  return it == PermissionTable().end() ? std::string() : std::string(it->second.description);
}

std::vector<PermissionDescription> GetPermissionList() {
  std::vector<PermissionDescription> out;
  // std::map iterates in key order, so rows come out by value, 1 through 8, as GetPermissionList
  // promises.
  for (const auto& [value, row] : PermissionTable()) out.push_back({row.name, row.description, value});
  return out;
}

boost::json::object UserToJson(const User& user) {
  boost::json::object out;
  out["Login"] = user.Login;
  // AccountId, Digest and Accounts are written only when set, so a record without them stores no
  // such keys.
  if (!user.AccountId.empty()) out["AccountId"] = user.AccountId;
  out["Password"] = user.Password;
  out["Email"] = user.Email;
  out["Phone"] = user.Phone;
  out["Name"] = user.Name;
  out["Role"] = user.Role;
  out["Enabled"] = user.Enabled;
  out["Level"] = user.Level;
  out["UpdatedDate"] = common::TimeToJson(user.UpdatedDate);
  out["CreatedDate"] = common::TimeToJson(user.CreatedDate);
  if (!user.Digest.empty()) out["Digest"] = user.Digest;
  if (!user.Accounts.is_null()) out["Accounts"] = user.Accounts;
  return out;
}

// A value that is not an object fails before any field is touched, so user keeps whatever it held
// on entry.
common::Status DecodeUser(const boost::json::value& value, User& user) {
  if (!value.is_object())
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into user");
  common::FieldDecoder decoder(value.get_object());
  decoder.Text("Login", user.Login)
      .Text("AccountId", user.AccountId)
      .Text("Password", user.Password)
      .Text("Email", user.Email)
      .Text("Phone", user.Phone)
      .Text("Name", user.Name)
      .Text("Role", user.Role)
      .Bool("Enabled", user.Enabled)
      .Int("Level", user.Level)
      .Timestamp("UpdatedDate", user.UpdatedDate)
      .Timestamp("CreatedDate", user.CreatedDate)
      .Text("Digest", user.Digest)
      .Any("Accounts", user.Accounts);
  // The result is whatever the decoder reports after the whole chain of field reads has run.
  return decoder.Status();
}

boost::json::object DescriptionToJson(const PermissionDescription& description) {
  boost::json::object out;
  out["Name"] = description.Name;
  out["Description"] = description.Description;
  out["Value"] = description.Value;
  return out;
}

boost::json::object RolesToJson(const RoleMap& roles) {
  boost::json::object out;
  // Each role becomes a key holding its permission list as converted by IntListToJson; an empty
  // RoleMap gives an empty object.
  for (const auto& [name, permissions] : roles) out[name] = common::IntListToJson(permissions);
  return out;
}

}  // namespace talvex::users
