#pragma once
// Operators: changes to the signed-in user, the users and roles of the
// account in scope, and the permission table. (The signed-in user's own
// reply, GET /user, lives with the sign-in in auth.h.) Handlers behind the permission wrapper receive
// the account in scope; those behind the level wrapper act on any account.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

// Behind the permission wrapper (session or permission 7).
boost::asio::awaitable<void> HandleGetMyUser(Request& request, Response& response,
                                             const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleEditMyUser(Request& request, Response& response,
                                              const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleGetGroupedUsers(Request& request, Response& response,
                                                   const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleGetUsers(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleNewUser(Request& request, Response& response, const std::string& accountId,
                                           const users::User& user);
boost::asio::awaitable<void> HandleEditUser(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleDeleteUser(Request& request, Response& response,
                                              const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleStateUser(Request& request, Response& response,
                                             const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleRoleUser(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleDelRoleUser(Request& request, Response& response,
                                               const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleGetRoles(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleSaveRole(Request& request, Response& response,
                                            const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleDelRole(Request& request, Response& response, const std::string& accountId,
                                           const users::User& user);
boost::asio::awaitable<void> HandleGetPermissions(Request& request, Response& response,
                                                  const std::string& accountId, const users::User& user);

// Behind the level wrapper (90).
boost::asio::awaitable<void> HandleServiceLevelUser(Request& request, Response& response,
                                                    const users::User& user);
boost::asio::awaitable<void> HandleAccountUser(Request& request, Response& response, const users::User& user);

}  // namespace talvex::web
