#pragma once
// What is attached to a group path: its settings and its connections. A
// change reaches the path and its ancestors, every agent under the group at
// once, and the online ones among them by a background push.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

// Path variable "group": the whole group path, levels joined by "|".
boost::asio::awaitable<void> HandleGetGroupSettings(Request& request, Response& response,
                                                    const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleSetGroupSettings(Request& request, Response& response,
                                                    const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleCleanGroupConnections(Request& request, Response& response,
                                                         const std::string& accountId,
                                                         const users::User& user);
boost::asio::awaitable<void> HandleGetGroupConnection(Request& request, Response& response,
                                                      const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleSetGroupConnection(Request& request, Response& response,
                                                      const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleDelGroupConnection(Request& request, Response& response,
                                                      const std::string& accountId, const users::User& user);

}  // namespace talvex::web
