#pragma once
// Accounts (tenants), for operators of level 90. No account is in scope on
// these routes: the "account" header plays no part.
#include <boost/asio/awaitable.hpp>

#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

boost::asio::awaitable<void> HandleGetAccounts(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> HandleNewAccount(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> HandleEditAccount(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> HandleDeleteAccount(Request& request, Response& response,
                                                 const users::User& user);

}  // namespace talvex::web
