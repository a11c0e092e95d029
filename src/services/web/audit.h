#pragma once
// Audit events of operators' changes: Type 2, filed under the operator's own
// account (not the account in scope) with the operator's login as Source. A
// store failure is logged ("save event: %s") and never fails the request.
// Callers build the message and details in named variables before the
// co_await: g++ 12 may destroy temporaries made inside a co_await expression
// twice.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <string>

#include "components/users/user.h"

namespace talvex::web {

boost::asio::awaitable<void> SaveAuditEvent(const users::User& op, std::string message,
                                            boost::json::value details);

// A user record as it goes into an event's details: every key of the record,
// the password emptied.
boost::json::value UserDetails(users::User user);

}  // namespace talvex::web
