/*
 * Dispatches each decoded agent message by its action name to registration, report, settings and
 * connection handlers, and tears a connection down when its serving task ends. The auth action
 * binds a wsClient to an agent record through setAgent and agents::SetOnline. Every other
 * agent-specific action first calls Registered and only goes on when that snapshot is present.
 * After registration, a task spawned on the client's strand retires an older connection of the
 * same agent by clearing its snapshot first, so TearDownClient on that older connection does not
 * take the agent offline. Storage failures are only logged; the one explicit throw here is for an
 * event without a Message text.
 */
#include "services/web/websocket_actions.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/json.h"
#include "common/log.h"
#include "common/tasks.h"
#include "common/version.h"
#include "components/agents/agents.h"
#include "components/events/event.h"
#include "components/notifications/notification.h"
#include "components/statistics/statistic.h"
#include "services/storage/accessor.h"

namespace talvex::web {

namespace json = boost::json;

namespace {

using Snapshot = std::shared_ptr<const agents::Agent>;

// "%+v" of the data taken as an object: an absent object prints as an empty map.
std::string ObjectForm(const websocketMessage& message) {
  // Only an object is printed; an array, a scalar or absent data all print as "map[]".
  return message.Data && message.Data->is_object() ? common::DebugForm(*message.Data) : "map[]";
}
std::string DataForm(const websocketMessage& message) {
  // Unlike ObjectForm, data of any kind is printed as itself, so an array shows its elements; only
  // absent data gives "<nil>".
  return message.Data ? common::DebugForm(*message.Data) : "<nil>";
}

// The connection list an agent sends, for the debug line: passwords are
// shown as "***", never written to the log.
std::string ConnectionsForm(const websocketMessage& message) {
  // Works on a copy of the array, so masking never changes message.Data, which SetConnections
  // receives later. Precondition: Data holds an array, which the caller checks before calling.
  json::array list = message.Data->as_array();
  for (auto& element : list) {
    // Elements that are not objects are printed unchanged.
    if (!element.is_object()) continue;
    for (auto& field : element.as_object()) {
      // The key match ignores case, so "accountpassword" is masked too. An empty password stays
      // visible as an empty string, and a non-string value is left as it is.
      if (boost::algorithm::iequals(field.key(), "AccountPassword") && field.value().is_string() &&
          !field.value().as_string().empty())
        field.value() = "***";
    }
  }
  return common::DebugForm(list);
}

// Each debug line is guarded by this check, so the Form helpers, which copy and serialise the
// data, run only when debug logging is on.
bool DebugOn() {
  return common::LevelEnabled(common::Level::Debug);
}

// An absent object, an absent key and a non-string value all give an empty string; handleAuth then
// replaces it with a fallback.
std::string TextOf(const json::object* object, std::string_view key) {
  if (!object) return {};
  const json::value* value = object->if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// A reported figure truncated toward zero; non-numbers and figures out of range give 0.
std::int64_t FigureOf(const json::object* object, std::string_view key) {
  if (!object) return 0;
  const json::value* value = object->if_contains(key);
  if (!value) return 0;
  auto number = common::AsNumber(*value);
  if (!number || !std::isfinite(*number)) return 0;
  // Example: 12.9 truncates to 12 and -3.7 to -3.
  double truncated = std::trunc(*number);
  // The bound sits below the int64 limit of about 9.22e18, so the cast below cannot overflow. A
  // figure beyond the bound gives 0 rather than a clamped value.
  if (truncated < -9.2e18 || truncated > 9.2e18) return 0;
  return static_cast<std::int64_t>(truncated);
}

// The registered-only actions: the snapshot, or the warning and nothing.
Snapshot Registered(wsClient& client) {
  // The snapshot is whatever setAgent stored at auth. RetireOlder's delAgent clears it on a
  // replaced connection, so that connection's later messages are refused here.
  auto snapshot = client.getAgent();
  if (!snapshot) common::LogWarning("{}: not authorized agent", client.Address());
  return snapshot;
}

asio::awaitable<void> SaveEvent(events::Event event) {
  // A failed save is only logged and never ends the connection.
  auto saved = co_await storage::GetAccessor().SaveEvent(std::move(event));
  if (!saved) {
    common::LogError("save event: {}", saved.error());
  }
}

// Retires one older WebSocket of the same agent: it loses its snapshot (so
// its teardown leaves the agent online), gets "noauth" and is closed.
asio::awaitable<void> RetireOlder(std::shared_ptr<wsClient> client, std::int64_t agentId) {
  // The new client is passed along with the id so that the lookup does not return the new client
  // itself. When no other client is found, the task ends.
  auto older = getClientByAgentId(agentId, {client.get()});
  if (!older) co_return;
  // Clearing the snapshot first means the older connection's teardown finds no agent and skips
  // SetOffline. Any message that connection still delivers is refused by Registered.
  older->delAgent();
  common::LogWarning("{}: noauth", older->Address());
  // Send and close failures are only logged; the older connection is closed even when the noauth
  // command could not be sent.
  auto sent = co_await older->SendCommandNoAuth();
  if (!sent) {
    common::LogWarning("{}: noauth: {}", older->Address(), sent.error());
  }
  if (auto closed = older->Disconnect(); !closed) {
    common::LogWarning("{}: disconnect: {}", older->Address(), closed.error());
  }
}

asio::awaitable<void> handleAuth(wsClient& client, const json::object* data) {
  const std::string& address = client.Address();
  // A second auth on the same connection is ignored, so a connection cannot switch to another
  // record without reconnecting.
  if (client.getAgent()) {
    common::LogWarning("{}: agent already authorized", address);
    co_return;
  }
  const json::value* serialValue = data ? data->if_contains("serial") : nullptr;
  // The serial is the only required field. Without it nothing is registered and the connection
  // stays unauthorised.
  if (!serialValue || !serialValue->is_string()) {
    common::LogError("{}: didn't receive serial from agent", address);
    co_return;
  }
  std::string serial(serialValue->as_string());
  std::string name = TextOf(data, "name");
  std::string mac = TextOf(data, "mac");
  std::string version = TextOf(data, "version");
  // Example of the fallbacks: an agent that sends only {"serial":"S1"} is registered with mac
  // "S1", name "S1" and version "unknown".
  if (mac.empty()) mac = serial;
  if (name.empty()) name = serial;
  if (version.empty()) version = "unknown";

  // For a known serial, NewAgent returns the existing record with created false and the new name,
  // mac and version, but keeps the record's account. A new serial gets a new record in the default
  // account.
  auto [agent, created] = agents::NewAgent(serial, mac, name, version, common::kDefaultAccountId);
  // A new record is listed online at once: it takes its sender before the
  // event is stored, so that operators never meet an online agent that
  // cannot be reached.
  std::int64_t agentId = agent.Id;
  // setAgent gives this connection the snapshot that Registered and TearDownClient later read.
  client.setAgent(agent);
  agents::SetOnline(agent, client.shared_from_this());
  if (created) {
    events::Event event{.AccountId = agent.AccountId,
                        .Type = events::kTypeAgent,
                        .Source = std::to_string(agent.Id),
                        .Message = fmt::format("new agent {}({})", agent.Name, agent.Id),
                        .Details = agents::AgentToJson(agent)};
    co_await SaveEvent(std::move(event));
  }
  // The status command goes out after every auth that gets this far, for a new record and a
  // returning one alike.
  auto sent = co_await client.SendCommandStatus();
  if (!sent) common::LogError("sending status: {}", sent.error());
  // Retiring runs as its own task on the client's strand rather than being awaited here, so this
  // handler returns without waiting for the older connection to close.
  common::Spawn(client.Strand(), RetireOlder(client.shared_from_this(), agentId));
}

asio::awaitable<void> handleStatus(const Snapshot& agent, const json::object* data) {
  // Example: {"mem":40.7,"cpu":3,"system":"Linux x86_64"} stores Mem 40, CPU 3 and Raw "Linux
  // x86_64". System is passed empty, and SetStats derives it from Raw.
  std::int64_t mem = FigureOf(data, "mem");
  std::int64_t cpu = FigureOf(data, "cpu");
  agents::SetStats(*agent,
                   agents::Stats{.Mem = mem, .CPU = cpu, .System = "", .Raw = TextOf(data, "system")});
  // The stored statistic carries only the two figures, without the system texts.
  statistics::Statistic sample{.AgentId = agent->Id,
                               .Type = statistics::kTypeAgentStatus,
                               .Details = agents::StatsToJson(agents::Stats{.Mem = mem, .CPU = cpu})};
  auto saved = co_await storage::GetAccessor().SaveStatistic(std::move(sample));
  if (!saved) {
    common::LogError("save statistic: {}", saved.error());
  }
}

}  // namespace

asio::awaitable<void> HandleAgentMessage(wsClient& client, websocketMessage message) {
  const std::string& address = client.Address();
  const std::string& action = message.Action;
  const json::object* object =
      message.Data && message.Data->is_object() ? &message.Data->as_object() : nullptr;
  const json::array* array = message.Data && message.Data->is_array() ? &message.Data->as_array() : nullptr;

  // Apart from auth, only ping, pong and unknown actions are handled without an agent snapshot.
  if (action == "auth") {
    if (DebugOn()) common::LogDebug("{}: auth: {}", address, ObjectForm(message));
    co_await handleAuth(client, object);
  } else if (action == "ping") {
    if (DebugOn()) common::LogDebug("{}: ping", address);
    auto sent = co_await client.SendCommandPong();
    if (!sent) {
      common::LogError("{}: sending pong: {}", address, sent.error());
    }
  } else if (action == "pong") {
  } else if (action == "event") {
    if (DebugOn()) common::LogDebug("{}: event: {}", address, DataForm(message));
    auto agent = Registered(client);
    if (!agent) co_return;
    // The text is looked up only under the exact key "Message". A missing key, a non-string value
    // or data that is not an object all throw below, which ends the connection.
    const json::value* text = object ? object->if_contains("Message") : nullptr;
    if (!text || !text->is_string())
      throw std::runtime_error(fmt::format("{}: event without a Message text", address));
    // Details keeps the whole data object as it was sent, including the Message text itself.
    events::Event event{.AccountId = agent->AccountId,
                        .Type = events::kTypeAgent,
                        .Source = std::to_string(agent->Id),
                        .Message = std::string(text->as_string()),
                        .Details = *message.Data};
    co_await SaveEvent(std::move(event));
  } else if (action == "helpMe") {
    if (DebugOn()) common::LogDebug("{}: event: {}", address, DataForm(message));
    auto agent = Registered(client);
    if (!agent) co_return;
    // Each helpMe stores a new notification with level 0 and Done false; repeated requests are not
    // merged.
    notifications::Notification notification{.AgentId = agent->Id,
                                             .Type = notifications::kTypeHelpMe,
                                             .Level = 0,
                                             .Message = fmt::format("{} requested help", agent->Name),
                                             .Done = false};
    auto saved = co_await storage::GetAccessor().SaveNotification(std::move(notification));
    if (!saved) {
      common::LogError("save notification: {}", saved.error());
    }
  } else if (action == "status") {
    if (DebugOn()) common::LogDebug("{}: status: {}", address, ObjectForm(message));
    auto agent = Registered(client);
    if (!agent) co_return;
    co_await handleStatus(agent, object);
  } else if (action == "getSettings") {
    if (DebugOn()) common::LogDebug("{}: request settings", address);
    auto agent = Registered(client);
    if (!agent) co_return;
    json::value settings = agents::GetSettings(*agent);
    auto sent = co_await client.SendSettings(std::move(settings));
    if (!sent) {
      common::LogError("{}: sending settings: {}", address, sent.error());
    }
  } else if (action == "setSettings") {
    if (DebugOn()) common::LogDebug("{}: new settings: {}", address, ObjectForm(message));
    auto agent = Registered(client);
    if (!agent) co_return;
    // Data that is not an object, an array included, is passed as nullopt, which clears the
    // agent's stored settings.
    agents::SetSettings(*agent, object ? std::optional<json::object>(*object) : std::nullopt);
  } else if (action == "getConnections") {
    if (DebugOn()) common::LogDebug("{}: request connections", address);
    auto agent = Registered(client);
    if (!agent) co_return;
    // The reply is always an array, and it is empty when no linked definition resolves.
    json::value list(json::array_kind);
    for (const auto& connection : agents::GetConnections(*agent)) {
      list.as_array().push_back(connections::ConnectionToJson(connection));
    }
    auto sent = co_await client.SendConnections(std::move(list));
    if (!sent) {
      common::LogError("{}: sending settings: {}", address, sent.error());
    }
  } else if (action == "setConnections") {
    if (DebugOn())
      common::LogDebug("{}: new connections: {}", address, array ? ConnectionsForm(message) : "[]");
    auto agent = Registered(client);
    if (!agent) co_return;
    // Anything but an array counts as an empty report, which unlinks all of the agent's
    // connections and deletes its own definitions. mapper gives one record per element, including
    // elements that fail to decode.
    agents::SetConnections(*agent, agent->AccountId,
                           array ? mapper(*array) : std::vector<connections::Connection>{});
  } else {
    // Unknown actions are only logged at debug level, and the connection stays open.
    if (DebugOn()) common::LogDebug("{}: unknown message: {}, data: {}", address, action, DataForm(message));
  }
}

void TearDownClient(wsClient& client) {
  // Only the connection that the agent record points to takes it offline: an
  // older connection ending while a newer one registers leaves it online.
  if (auto agent = client.getAgent(); agent && agents::GetSender(*agent).get() == &client) {
    agents::SetOffline(*agent);
  }
  // The client is removed whether or not it ever registered.
  client.delClient();
  common::LogDebug("{}: disconnected", client.Address());
}

}  // namespace talvex::web
