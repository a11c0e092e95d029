#pragma once
// Notifications of the account's agents, the audit log and the overview
// report, all scoped to the account in scope.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "components/users/user.h"
#include "services/web/http_types.h"

namespace talvex::web {

boost::asio::awaitable<void> HandleGetNotifications(Request& request, Response& response,
                                                    const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleDoneNotification(Request& request, Response& response,
                                                    const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleGetEvents(Request& request, Response& response,
                                             const std::string& accountId, const users::User& user);
boost::asio::awaitable<void> HandleGetReportOverview(Request& request, Response& response,
                                                     const std::string& accountId, const users::User& user);

}  // namespace talvex::web
