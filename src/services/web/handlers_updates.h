#pragma once
// The agent software updates that the support server offers, passed through.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

boost::asio::awaitable<void> HandleGetAvailableUpdates(Request& request, Response& response,
                                                       const std::string& accountId, const users::User& user);

}  // namespace talvex::web
