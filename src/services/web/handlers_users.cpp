/*
 * HTTP handlers for operator users, roles and permissions, each taking the request, the response,
 * the account in scope (where given) and the signed-in operator. A handler either decodes the body
 * into a users::User or finds the user named by the path's "login", then calls the users
 * component, records an audit event where it changes a user and replies JSON. The helpers in the
 * anonymous namespace hold the shared parts: body decoding, the lookup with its account test, the
 * save-and-reply of the edit routes and the public reply. Undecodable bodies are answered through
 * RefuseBody, failed lookups and saves with 406, and users outside the account with 403.
 */
#include "services/web/handlers_users.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "components/accounts/accounts.h"
#include "components/listing.h"
#include "components/users/users.h"
#include "components/users/views.h"
#include "services/web/audit.h"
#include "services/web/conventions.h"
#include "services/web/handlers_shared.h"

namespace talvex::web {

namespace json = boost::json;

namespace {

// The decode error from either unpackBody or users::DecodeUser comes back as the Status that
// callers hand to RefuseBody.
common::Status DecodeUserBody(const Request& request, users::User& body) {
  return unpackBody(request, [&body](const json::value& value) { return users::DecodeUser(value, body); });
}

// The last steps of the two edit routes: merge the body into the registered
// user, record "edited user %s", and reply the saved record with every key
// but the password, which reads as the empty text.
boost::asio::awaitable<void> SaveEdited(Response& response, const users::User& op, users::User body) {
  // Save returns the stored record; on failure its error text is both logged and sent as the 406
  // body.
  auto saved = co_await users::Save(std::move(body));
  if (!saved) {
    common::LogError("couldn't edit user: {}", saved.error());
    WriteError(response, 406, saved.error());
    co_return;
  }
  // Cleared before both the audit details and the reply are built, so neither carries the stored
  // password.
  saved->Password.clear();
  std::string message = fmt::format("edited user {}", saved->Login);
  boost::json::value details = users::UserToJson(*saved);
  // The audit event is awaited before the reply body is packed.
  co_await SaveAuditEvent(op, std::move(message), std::move(details));
  (void)packBody(response, users::UserToJson(*saved));
}

// The public form of the registered user; when it was removed meanwhile, the
// public form of the copy at hand.
void ReplyPublic(Response& response, const users::User& user) {
  // Re-reading makes the reply show changes made just before (role, level, state) rather than the
  // caller's copy.
  auto fresh = users::GetPublic(user);
  (void)packBody(response, users::UserToJson(fresh ? *fresh : users::MakePublic(user)));
}

// Steps shared by the routes that name a user in the path: the user must be
// registered (406 "couldn't find user") and, when an account is in scope,
// belong to it (403 "forbidden access").
std::optional<users::User> FindTarget(const Request& request, Response& response,
                                      const std::string* accountId) {
  // The login is looked up as it appears in the path, without the lowering that HandleEditUser
  // applies.
  auto target = users::GetUser(request.Var("login"));
  if (!target) {
    common::LogError("couldn't find user");
    WriteError(response, 406, "couldn't find user");
    return std::nullopt;
  }
  // A null accountId, as passed by the level-wrapper routes, skips the account test.
  if (accountId && !users::TestAccountId(*target, *accountId)) {
    common::LogError("forbidden access to user {}", target->Login);
    WriteError(response, 403, "forbidden access");
    return std::nullopt;
  }
  return target;
}

}  // namespace

// The account argument is unused; the signed-in user alone decides whose record is saved.
boost::asio::awaitable<void> HandleEditMyUser(Request& request, Response& response, const std::string&,
                                              const users::User& user) {
  users::User body;
  if (auto decoded = DecodeUserBody(request, body); !decoded) {
    RefuseBody(response, decoded.error());
    co_return;
  }
  // Only the signed-in user: a login in the body does not name another.
  body.Login = user.Login;
  co_await SaveEdited(response, user, std::move(body));
}

// Paging, search, order and group come from the query; the listing is limited by the operator and
// the account.
boost::asio::awaitable<void> HandleGetUsers(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user) {
  auto [page, count] = parsePageAndCount(request);
  auto [search, order, group] = parseSearchAndOrderAndFilter(request);
  (void)packBody(response,
                 PagerToJson(users::GetPublicUsers(user, accountId, page, count, search, order, group)));
  co_return;
}

boost::asio::awaitable<void> HandleGetGroupedUsers(Request&, Response& response, const std::string& accountId,
                                                   const users::User& user) {
  // A single request for page 1 with count 1000 and no search, order or group, so only the users
  // on that page are grouped.
  auto listed = users::GetPublicUsers(user, accountId, 1, 1000, "", "", "");
  // Roles in ascending name order; users in list order within each role.
  std::map<std::string, json::array> byRole;
  // Example: a (role "admin"), b (role ""), c (role "admin") give {"": [b], "admin": [a, c]}; the
  // empty role sorts first.
  for (const auto& listedUser : listed.Data) byRole[listedUser.Role].push_back(users::UserToJson(listedUser));
  json::object grouped;
  for (auto& [role, members] : byRole) grouped[role] = std::move(members);
  (void)packBody(response, grouped);
  co_return;
}

boost::asio::awaitable<void> HandleNewUser(Request& request, Response& response, const std::string& accountId,
                                           const users::User& user) {
  users::User body;
  if (auto decoded = DecodeUserBody(request, body); !decoded) {
    RefuseBody(response, decoded.error());
    co_return;
  }
  // NewUser gets the operator and the account; its error text becomes the 406 body.
  auto created = co_await users::NewUser(user, accountId, body);
  if (!created) {
    common::LogError("couldn't create user: {}", created.error());
    WriteError(response, 406, created.error());
    co_return;
  }
  // The role is kept as given; every new user starts at level 10.
  if (!body.Role.empty()) users::SetRole(*created, body.Role);
  users::SetLevel(*created, users::kLevelOperator);
  std::string message = fmt::format("created user {}", created->Login);
  // The audit details use UserDetails, while the reply uses the public form.
  boost::json::value details = UserDetails(*created);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  // ReplyPublic re-reads the user, so the role and level set above appear in the reply.
  ReplyPublic(response, *created);
}

boost::asio::awaitable<void> HandleEditUser(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user) {
  users::User body;
  if (auto decoded = DecodeUserBody(request, body); !decoded) {
    RefuseBody(response, decoded.error());
    co_return;
  }
  // The path's login wins over any login in the body; a path value "Alice" edits "alice".
  body.Login = components::ToLower(request.Var("login"));
  if (!users::TestAccountId(body, accountId)) {
    common::LogError("forbidden access to user {}", body.Login);
    WriteError(response, 403, "forbidden access");
    co_return;
  }
  co_await SaveEdited(response, user, std::move(body));
}

boost::asio::awaitable<void> HandleDeleteUser(Request& request, Response& response,
                                              const std::string& accountId, const users::User& user) {
  auto target = FindTarget(request, response, &accountId);
  if (!target) co_return;
  // Failure to delete gives 406 with no audit event; the details come from the copy read before
  // deletion.
  if (!users::DeleteUser(target->Login)) {
    WriteError(response, 406, "couldn't delete");
    co_return;
  }
  std::string message = fmt::format("deleted user {}", target->Login);
  boost::json::value details = UserDetails(*target);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  WriteOk(response);
}

boost::asio::awaitable<void> HandleStateUser(Request& request, Response& response,
                                             const std::string& accountId, const users::User& user) {
  auto target = FindTarget(request, response, &accountId);
  if (!target) co_return;
  // Only the exact text "enable" enables; "disable", "off" or an empty variable all disable.
  users::EnableUser(*target, request.Var("state") == "enable");
  // Re-read so the audit records the state after the change; the earlier copy is used if the user
  // is gone.
  auto changed = users::GetUser(target->Login);
  std::string message = fmt::format("changed state for user {}", target->Login);
  boost::json::value details = UserDetails(changed ? *changed : *target);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  ReplyPublic(response, *target);
}

boost::asio::awaitable<void> HandleRoleUser(Request& request, Response& response,
                                            const std::string& accountId, const users::User&) {
  auto target = FindTarget(request, response, &accountId);
  if (!target) co_return;
  // The role name is lowered before it is set; HandleDelRoleUser sets the empty role instead.
  users::SetRole(*target, components::ToLower(request.Var("role")));
  ReplyPublic(response, *target);
}

boost::asio::awaitable<void> HandleDelRoleUser(Request& request, Response& response,
                                               const std::string& accountId, const users::User&) {
  auto target = FindTarget(request, response, &accountId);
  if (!target) co_return;
  users::SetRole(*target, "");
  ReplyPublic(response, *target);
}

boost::asio::awaitable<void> HandleServiceLevelUser(Request& request, Response& response,
                                                    const users::User&) {
  auto target = FindTarget(request, response, nullptr);
  if (!target) co_return;
  // The level comes from the path's "level" through ParsePathInt; the account is not tested on
  // this route.
  users::SetLevel(*target, ParsePathInt(request.Var("level")));
  ReplyPublic(response, *target);
}

boost::asio::awaitable<void> HandleAccountUser(Request& request, Response& response, const users::User&) {
  auto target = FindTarget(request, response, nullptr);
  if (!target) co_return;
  // An unknown account is answered with the same 403 as a user outside the account.
  auto account = accounts::GetAccount(request.Var("account"));
  if (!account) {
    common::LogError("forbidden access to user {}", target->Login);
    WriteError(response, 403, "forbidden access");
    co_return;
  }
  // The stored account's Id is set, not the path text.
  users::SetAccountId(*target, account->Id);
  ReplyPublic(response, *target);
}

boost::asio::awaitable<void> HandleGetRoles(Request&, Response& response, const std::string& accountId,
                                            const users::User&) {
  (void)packBody(response, users::RolesToJson(users::GetRoles(accountId)));
  co_return;
}

boost::asio::awaitable<void> HandleSaveRole(Request& request, Response& response,
                                            const std::string& accountId, const users::User&) {
  std::vector<users::Permission> permissions;
  // The body must be a JSON array whose every item AsInteger accepts; [1, 7] gives permissions {1,
  // 7}, an object or a rejected item fails with its kind name.
  auto decoded = unpackBody(request, [&permissions](const json::value& value) -> common::Status {
    if (!value.is_array()) {
      return common::Fail(fmt::format("cannot decode {} into a permission list", common::KindName(value)));
    }
    std::vector<users::Permission> list;
    for (const auto& item : value.get_array()) {
      auto number = common::AsInteger(item);
      if (!number) {
        return common::Fail(fmt::format("cannot decode {} into a permission", common::KindName(item)));
      }
      list.push_back(*number);
    }
    // Assigned only after the whole list decoded, so a failure leaves permissions empty and
    // nothing is saved.
    permissions = std::move(list);
    return common::Ok();
  });
  if (!decoded) {
    RefuseBody(response, decoded.error());
    co_return;
  }
  // The role name is lowered; the reply is the account's full role list after the save.
  users::SaveRole(accountId, components::ToLower(request.Var("role")), std::move(permissions));
  (void)packBody(response, users::RolesToJson(users::GetRoles(accountId)));
}

boost::asio::awaitable<void> HandleDelRole(Request& request, Response& response, const std::string& accountId,
                                           const users::User&) {
  // No check that the role exists; the reply is the account's role list after the removal.
  users::DeleteRole(accountId, components::ToLower(request.Var("role")));
  (void)packBody(response, users::RolesToJson(users::GetRoles(accountId)));
  co_return;
}

boost::asio::awaitable<void> HandleGetPermissions(Request&, Response& response, const std::string&,
                                                  const users::User&) {
  json::array list;
  // One JSON entry per permission row, in the order GetPermissionList returns them.
  for (const auto& row : users::GetPermissionList()) list.push_back(users::DescriptionToJson(row));
  (void)packBody(response, list);
  co_return;
}

}  // namespace talvex::web
