#pragma once
// The server's own routes, for operators of the top service level: the
// options, the server's identity and the end of the log.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "common/options.h"
#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

// The options as the configuration route shows them: options.json's keys
// without "Key", "WebHttpsKey", "InitialAdminPassword", "RemoteViewerPassword".
boost::json::object ConfigReply(const common::Options& options);

boost::asio::awaitable<void> handleGetConfig(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> handleSetConfig(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> handleGetInfo(Request& request, Response& response, const users::User& user);
boost::asio::awaitable<void> handleLogGet(Request& request, Response& response, const users::User& user);

}  // namespace talvex::web
