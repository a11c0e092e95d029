/*
 * Turns a server message into an Incoming and acts on it. DecodeMessage checks the field types,
 * and Serve passes the result to HandleMessage. HandleMessage matches the action against a fixed
 * list, queues any answer on the given link and updates the agent's lasting state. It returns the
 * Next value that tells Serve whether to keep reading, reconnect or stop.
 */
#include "commands.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/json.h"
#include "tunnel.h"

namespace talvex::agentsim {

namespace {

json::object Ok() {
  return json::object{{"status", "ok"}};
}

// Returns an empty string when data is absent or not an object, or when the key is missing or its
// value is not text, so callers treat all of these alike.
std::string TextField(const std::optional<json::value>& data, std::string_view key) {
  if (!data || !data->is_object()) return {};
  const json::value* value = common::FindField(data->as_object(), key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

json::object AuthData(const AgentState& state) {
  return json::object{
      {"serial", state.serial}, {"name", state.name}, {"mac", state.mac}, {"version", state.version}};
}

}  // namespace

// A missing id stays 0 and a missing action stays empty, which HandleMessage treats as an unknown
// action; a null data counts as absent.
common::Result<Incoming> DecodeMessage(std::string_view text) {
  auto parsed = common::ParseFirstJson(text);
  if (!parsed) return common::Fail(parsed.error());
  if (!parsed->is_object()) return common::Fail("message is not an object");
  const json::object& object = parsed->as_object();
  Incoming message;
  if (const json::value* id = common::FindField(object, "id")) {
    auto number = common::AsInteger(*id);
    if (!number) return common::Fail("id is not an integral number");
    message.id = *number;
  }
  if (const json::value* action = common::FindField(object, "action")) {
    if (!action->is_string()) return common::Fail("action is not a text");
    message.action = action->as_string();
  }
  if (const json::value* data = common::FindField(object, "data"); data && !data->is_null())
    message.data = *data;
  return message;
}

// Every action of the server, in one place. A command that expects an answer
// is answered under its own number; requests to report (ping, status) are
// answered with the agent's own numbers.
Next HandleMessage(Agent& agent, const std::shared_ptr<Link>& link, const Incoming& message) {
  AgentState& state = agent.State();
  const std::string& action = message.action;
  if (agent.Shared().verbose) {
    agent.Note(fmt::format("received {} id={}{}", action, message.id,
                           message.data ? " data=" + common::DebugForm(*message.data) : std::string()));
  }

  // The agent sends its identity under its own id, then asks for its settings.
  if (action == "auth") {
    link->Send(agent.NextId(), "auth", AuthData(state));
    // The answer to this request confirms the registration.
    link->Send(agent.NextId(), "getSettings", std::nullopt);
  } else if (action == "noauth") {
    agent.Note("replaced by a newer connection of the same serial");
    agent.SetRegistered(false);
    return Next::Stop;
  } else if (action == "ping") {
    link->Send(agent.NextId(), "pong", std::nullopt);
  } else if (action == "pong") {
  } else if (action == "status") {
    link->Send(agent.NextId(), "status", agent.StatusData());
  } else if (action == "getSettings") {
    // A getSettings that carries data is an answer or a push, and it marks the agent registered
    // even when the data is not an object. One without data is a request and is answered under the
    // server's id.
    if (message.data) {
      // Our request's answer or a push after an operator's change.
      if (message.data->is_object()) state.settings = message.data->as_object();
      agent.SetRegistered(true);
    } else {
      link->Send(message.id, "getSettings", state.settings);
    }
  } else if (action == "getConnections") {
    if (message.data) {
      if (message.data->is_array()) state.connections = message.data->as_array();
    } else {
      link->Send(message.id, "getConnections", state.connections);
    }
  } else if (action == "restart") {
    // The answer is queued before Reconnect is returned; Serve then calls End, so the answer is
    // written before the close frame.
    link->Send(message.id, "restart", Ok());
    agent.Note("restarting");
    return Next::Reconnect;
  } else if (action == "shutdown") {
    link->Send(message.id, "shutdown", Ok());
    agent.Note("shutting down");
    return Next::Stop;
  } else if (action == "update") {
    std::string version = TextField(message.data, "version");
    link->Send(message.id, "update", Ok());
    // An update without a version keeps the current one.
    if (!version.empty()) state.version = version;
    agent.Note(fmt::format("updating to version {}", state.version));
    return Next::Reconnect;
  } else if (action == "uploadCertificate") {
    std::string name = TextField(message.data, "name");
    state.certificates[name] = TextField(message.data, "cert");
    link->Send(message.id, "uploadCertificate", Ok());
  } else if (action == "delCertificate") {
    std::string name =
        message.data && message.data->is_string() ? std::string(message.data->as_string()) : "";
    // The answer is "not found" when no certificate of that name was stored.
    bool known = state.certificates.erase(name) > 0;
    link->Send(message.id, "delCertificate", known ? Ok() : json::object{{"status", "not found"}});
  } else if (action == "helpMe") {
    agent.Note("operator offers help");
  } else if (action == "remote") {
    const SimConfig& config = agent.Shared().config;
    // A configured test status takes precedence over the tunnel; without a VNC address the request
    // is refused.
    if (!config.remoteStatus.empty()) {
      link->Send(message.id, "remote", json::object{{"status", config.remoteStatus}});
    } else if (config.vnc.empty()) {
      link->Send(message.id, "remote", json::object{{"status", "remote control is not available"}});
    } else {
      RemoteCommand command{message.id, TextField(message.data, "token"), TextField(message.data, "port")};
      // The tunnel runs as its own task on the link's executor and holds the agent and the link by
      // shared pointer, so HandleMessage returns and reading goes on meanwhile.
      asio::co_spawn(link->Executor(), ServeRemote(agent.shared_from_this(), link, std::move(command)),
                     asio::detached);
    }
  } else {
    // Unknown actions get no answer, and the note appears only in verbose mode.
    agent.Note(fmt::format("unknown action {}", action));
  }
  return Next::Continue;
}

}  // namespace talvex::agentsim
