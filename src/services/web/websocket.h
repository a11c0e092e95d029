#pragma once
// The agents' WebSocket at /api/v1/ws: the upgrade and the serving task of
// each agent connection.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "services/web/http_types.h"

namespace talvex::web {

// Route handler (any method, no access check): a valid upgrade request is
// switched to WebSocket and served; any other gets 400 "couldn't open
// websocket connection".
boost::asio::awaitable<void> handleWS(Request& request, Response& response);

// Why a request cannot be upgraded; nullopt when it can.
std::optional<std::string> CheckUpgradeRequest(const Request& request);

}  // namespace talvex::web
