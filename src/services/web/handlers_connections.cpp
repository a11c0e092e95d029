#include "services/web/handlers_connections.h"

#include <utility>
#include <vector>

#include "common/log.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "components/users/views.h"
#include "services/web/audit.h"
#include "services/web/conventions.h"
#include "services/web/handlers_shared.h"

namespace talvex::web {

namespace json = boost::json;

namespace {

// Only the first page of this size is considered for the unassigned list.
constexpr std::int64_t kUnassignedPageSize = 1000;

// The account's connections (first 1000, by name, masked) that no agent lists.
std::vector<connections::Connection> UnassignedConnections(const users::User& user,
                                                           std::string_view accountId) {
  auto page = users::GetPublicConnections(user, accountId, 1, kUnassignedPageSize, "", "");
  std::vector<connections::Connection> unassigned;
  for (auto& connection : page.Data) {
    if (agents::GetPublicAgentByConnectionId(connection.Id).empty())
      unassigned.push_back(std::move(connection));
  }
  return unassigned;
}

// The body as a connection record; answers 406 itself on failure.
std::optional<connections::Connection> ReadConnection(const Request& request, Response& response) {
  connections::Connection connection;
  auto decoded = unpackBody(request, [&connection](const json::value& value) {
    return connections::DecodeConnection(value, connection);
  });
  if (!decoded) {
    RefuseBody(response, decoded.error());
    return std::nullopt;
  }
  return connection;
}

void WritePublicConnection(Response& response, const connections::Connection& connection) {
  auto copy = connections::GetPublic(connection);
  packBody(response, copy ? json::value(connections::ConnectionToJson(*copy)) : json::value(nullptr));
}

}  // namespace

boost::asio::awaitable<void> HandleGetUnassignedConnections(Request&, Response& response,
                                                            const std::string& accountId,
                                                            const users::User& user) {
  packBody(response, ConnectionsToJson(UnassignedConnections(user, accountId), true));
  co_return;
}

boost::asio::awaitable<void> HandleDeleteUnassignedConnections(Request&, Response& response,
                                                               const std::string& accountId,
                                                               const users::User& user) {
  for (const auto& connection : UnassignedConnections(user, accountId)) {
    if (!connections::Delete(connection)) continue;
    std::string message = fmt::format("deleted connection {}({})", connection.Name, connection.Id);
    json::value details = ConnectionDetails(connection);
    co_await SaveAuditEvent(user, std::move(message), std::move(details));
  }
  packBody(response, json::array());
}

boost::asio::awaitable<void> HandleGetConnections(Request& request, Response& response,
                                                  const std::string& accountId, const users::User& user) {
  auto [page, count] = parsePageAndCount(request);
  auto [search, order, group] = parseSearchAndOrderAndFilter(request);
  packBody(response, PagerToJson(users::GetPublicConnections(user, accountId, page, count, search, order)));
  co_return;
}

boost::asio::awaitable<void> HandleNewConnection(Request& request, Response& response,
                                                 const std::string& accountId, const users::User& user) {
  auto body = ReadConnection(request, response);
  if (!body) co_return;
  auto created = connections::NewConnection(accountId, std::move(*body));
  if (!created) {
    common::LogError("couldn't create connection: {}", created.error());
    WriteError(response, 406, created.error());
    co_return;
  }
  std::string message = fmt::format("created connection {}({})", created->Name, created->Id);
  json::value details = ConnectionDetails(*created);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  packBody(response, connections::ConnectionToJson(connections::MakePublic(*created)));
}

boost::asio::awaitable<void> HandleEditConnection(Request& request, Response& response,
                                                  const std::string& accountId, const users::User& user) {
  auto body = ReadConnection(request, response);
  if (!body) co_return;
  body->Id = ParsePathInt(request.Var("id"));
  if (!FindConnectionInScope(response, body->Id, accountId)) co_return;
  connections::Save(*body);
  auto stored = connections::GetConnection(body->Id);
  std::string message = fmt::format("edited connection {}({})", body->Name, body->Id);
  json::value details = ConnectionDetails(stored ? *stored : *body);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  for (const auto& agent : agents::GetPublicAgentByConnectionId(body->Id)) PushConnections(agent);
  WritePublicConnection(response, *body);
}

boost::asio::awaitable<void> HandleDeleteConnection(Request& request, Response& response,
                                                    const std::string& accountId, const users::User& user) {
  auto connection = FindConnectionInScope(response, ParsePathInt(request.Var("id")), accountId);
  if (!connection) co_return;
  if (!agents::GetPublicAgentByConnectionId(connection->Id).empty()) {
    WriteError(response, 400, "connection is assigned to agent");
    co_return;
  }
  if (!connections::Delete(*connection)) {
    WriteError(response, 400, "cannot delete connection");
    co_return;
  }
  std::string message = fmt::format("deleted connection {}({})", connection->Name, connection->Id);
  json::value details = ConnectionDetails(*connection);
  co_await SaveAuditEvent(user, std::move(message), std::move(details));
  WriteOk(response);
}

boost::asio::awaitable<void> HandleGetConnectionAgents(Request& request, Response& response,
                                                       const std::string& accountId, const users::User&) {
  auto connection = FindConnectionInScope(response, ParsePathInt(request.Var("id")), accountId);
  if (!connection) co_return;
  json::array out;
  for (const auto& agent : agents::GetPublicAgentByConnectionId(connection->Id)) {
    out.push_back(agents::AgentToJson(agent));
  }
  packBody(response, out);
}

boost::asio::awaitable<void> HandleAccountConnection(Request& request, Response& response,
                                                     const users::User&) {
  std::int64_t id = ParsePathInt(request.Var("id"));
  auto connection = connections::GetConnection(id);
  if (!connection) {
    common::LogError("forbidden access to connection {}", id);
    WriteError(response, 403, "forbidden access");
    co_return;
  }
  auto account = FindTargetAccount(request, response);
  if (!account) co_return;
  connections::SetAccountId(*connection, account->Id);
  WritePublicConnection(response, *connection);
}

}  // namespace talvex::web
