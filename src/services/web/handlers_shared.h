#pragma once
// Steps shared by the agent, command, connection and group handlers: reading
// numeric path variables, finding a record in the account in scope (writing
// the refusal when there is none), the paged-list reply, and the background
// pushes of changed settings and connection lists to online agents.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "components/accounts/account.h"
#include "components/agents/agent.h"
#include "components/connections/connection.h"
#include "components/listing.h"
#include "services/web/http_types.h"

namespace talvex::web {

// A path variable read as a decimal integer; text that is not one reads as 0,
// which no agent or connection has.
std::int64_t ParsePathInt(std::string_view text);

// The agent named by the path variable "id" when it belongs to the account:
// otherwise 400 "agent was not found", or 403 "forbidden access" with
// "forbidden access to agent %d" logged, has been written.
std::optional<agents::Agent> FindAgentInScope(const Request& request, Response& response,
                                              std::string_view accountId);

// The connection with that id when it belongs to the account; otherwise 403
// "forbidden access" with "forbidden access to connection %d" logged.
std::optional<connections::Connection> FindConnectionInScope(Response& response, std::int64_t id,
                                                             std::string_view accountId);

// The account named by the path variable "account"; otherwise 403
// "forbidden access" with "forbidden access to account %s" logged.
std::optional<accounts::Account> FindTargetAccount(const Request& request, Response& response);

// The refusal of a body that does not decode: 406 "couldn't unpack body",
// with "couldn't unpack body: %s" logged.
void RefuseBody(Response& response, const common::Error& error);

// A settings body: a JSON object, or the JSON text null (none). Anything
// else is refused with RefuseBody and gives nothing.
std::optional<std::optional<boost::json::object>> ReadSettingsBody(const Request& request,
                                                                   Response& response);

// A connection as it goes into an audit event: its password emptied.
boost::json::value ConnectionDetails(connections::Connection connection);

// Connection records as a JSON array; masked: passwords shown as "***".
boost::json::array ConnectionsToJson(const std::vector<connections::Connection>& list, bool masked);

// The pager reply {"Total", "Page", "Count", "Data"}.
template <class T>
boost::json::object PagerToJson(const components::ListResult<T>& page) {
  boost::json::array data;
  data.reserve(page.Data.size());
  for (const auto& item : page.Data) data.push_back(boost::json::value_from(item));
  return {{"Total", page.Total}, {"Page", page.Page}, {"Count", page.Count}, {"Data", std::move(data)}};
}

// Background pushes, one task per call, not awaited: an online agent with a
// sender gets its current settings ("getSettings") or its linked connection
// definitions with their saved passwords ("getConnections"), read when the
// task runs; a failure logs "sending settings: %s", an offline agent
// "agent %d is offline".
void PushSettings(const agents::Agent& agent);
void PushConnections(const agents::Agent& agent);

}  // namespace talvex::web
