#include "services/web/clients.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <random>
#include <unordered_map>

#include "common/json.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "common/tasks.h"
#include "common/time.h"
#include "components/agents/agents.h"

namespace talvex::web {

namespace json = boost::json;
using namespace std::chrono_literals;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::int64_t kFirstNumber = 100000;
constexpr std::int64_t kLastNumber = 999998;

using AnswerChannel = asio::experimental::concurrent_channel<void(error_code, json::value)>;

struct wsResponse {
  common::Time sendingTime;
  const wsClient* client;  // answers count only when they come from this client
  std::shared_ptr<AnswerChannel> response;
};

std::mutex wsMutex;
std::unordered_map<const AgentSocket*, std::shared_ptr<wsClient>> wsClients;
std::unordered_map<std::int64_t, wsResponse> wsResponses;
// Clients by the agent id of their snapshot, so that registration does not
// walk every connected agent.
std::unordered_map<std::int64_t, std::vector<wsClient*>> clientsByAgent;
std::atomic<int> waitingTotal{0};

std::int64_t DrawNumber() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> draw(kFirstNumber, kLastNumber);
  return draw(random);
}

// Caller holds wsMutex.
std::int64_t DrawFreeNumber() {
  std::int64_t number = DrawNumber();
  while (wsResponses.contains(number)) number = DrawNumber();
  return number;
}

// Caller holds wsMutex.
void Unindex(wsClient* client, std::int64_t agentId) {
  auto it = clientsByAgent.find(agentId);
  if (it == clientsByAgent.end()) return;
  std::erase(it->second, client);
  if (it->second.empty()) clientsByAgent.erase(it);
}

std::chrono::seconds OptionSeconds(std::int64_t common::Options::*field) {
  return std::chrono::seconds(std::max<std::int64_t>(0, (*common::GetOptions()).*field));
}

std::string ShortToken(std::string_view token) {
  return std::string(token.substr(0, 8));
}

}  // namespace

std::int64_t NewMessageNumber() {
  if (waitingTotal.load(std::memory_order_acquire) == 0) return DrawNumber();
  std::lock_guard lock(wsMutex);
  return DrawFreeNumber();
}

// ---- the client ----

struct wsClient::GateWaiter {
  asio::steady_timer timer;
  bool granted = false;
};

wsClient::wsClient(std::shared_ptr<AgentSocket> conn)
    : conn_(std::move(conn)), keepAliveTimer_(conn_->Strand()), fetchTimer_(conn_->Strand()) {}

wsClient::~wsClient() = default;

std::shared_ptr<const agents::Agent> wsClient::getAgent() const {
  std::lock_guard lock(wsMutex);
  return agent_;
}

void wsClient::setAgent(agents::Agent agent) {
  auto snapshot = std::make_shared<const agents::Agent>(std::move(agent));
  std::lock_guard lock(wsMutex);
  if (agent_) Unindex(this, agent_->Id);
  agent_ = std::move(snapshot);
  clientsByAgent[agent_->Id].push_back(this);
}

void wsClient::delAgent() {
  std::lock_guard lock(wsMutex);
  if (!agent_) return;
  Unindex(this, agent_->Id);
  agent_.reset();
}

void wsClient::delClient() {
  std::shared_ptr<wsClient> self;  // released after the lock
  {
    std::lock_guard lock(wsMutex);
    if (agent_) Unindex(this, agent_->Id);
    agent_.reset();
    if (auto it = wsClients.find(conn_.get()); it != wsClients.end()) {
      self = std::move(it->second);
      wsClients.erase(it);
    }
  }
  (void)conn_->CloseNow();
  // Runs on the strand (the serving task's teardown): the periodic tasks end now.
  stopped_ = true;
  keepAliveTimer_.cancel();
  fetchTimer_.cancel();
}

// ---- writing ----

asio::awaitable<bool> wsClient::acquireGate() {
  if (!gateBusy_) {
    gateBusy_ = true;
    co_return true;
  }
  GateWaiter waiter{asio::steady_timer(conn_->Strand(), asio::steady_timer::time_point::max())};
  gateWaiters_.push_back(&waiter);
  co_await waiter.timer.async_wait(use_tuple);
  if (!waiter.granted) {  // cancelled from outside: give up the place in the queue
    std::erase(gateWaiters_, &waiter);
    co_return false;
  }
  co_return true;
}

void wsClient::releaseGate() {
  if (gateWaiters_.empty()) {
    gateBusy_ = false;
    return;
  }
  GateWaiter* next = gateWaiters_.front();
  gateWaiters_.pop_front();
  next->granted = true;  // the gate passes straight to the next writer
  next->timer.cancel();
}

asio::awaitable<common::Status> wsClient::sendOnStrand(std::string text) {
  if (!co_await acquireGate()) co_return common::Fail("write cancelled");
  struct Release {
    wsClient* client;
    ~Release() { client->releaseGate(); }
  } release{this};
  co_return co_await conn_->WriteText(std::move(text));
}

namespace {
asio::awaitable<common::Status> WriteVia(std::shared_ptr<wsClient> client, std::string text) {
  co_return co_await client->sendJSON(std::move(text));
}
}  // namespace

asio::awaitable<common::Status> wsClient::sendJSON(std::string text) {
  if (Strand().running_in_this_thread()) co_return co_await sendOnStrand(std::move(text));
  // From another executor (an operator's request): only the write hops.
  co_return co_await asio::co_spawn(Strand(), WriteVia(shared_from_this(), std::move(text)),
                                    asio::use_awaitable);
}

asio::awaitable<common::Status> wsClient::send(std::string_view action, const json::value* data) {
  co_return co_await sendJSON(EncodeMessage(NewMessageNumber(), action, data));
}

asio::awaitable<common::Result<json::value>> wsClient::sendCommandWithResponse(
    std::string_view action, std::optional<json::value> data, std::chrono::seconds wait) {
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<AnswerChannel>(executor, 1);
  std::int64_t number;
  {
    std::lock_guard lock(wsMutex);
    number = DrawFreeNumber();
    wsResponses.emplace(number, wsResponse{common::Now(), this, channel});
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    waitingTotal.fetch_add(1, std::memory_order_acq_rel);
  }
  struct Remove {
    wsClient* client;
    std::int64_t number;
    ~Remove() {
      std::lock_guard lock(wsMutex);
      wsResponses.erase(number);
      client->waiting_.fetch_sub(1, std::memory_order_acq_rel);
      waitingTotal.fetch_sub(1, std::memory_order_acq_rel);
    }
  } remove{this, number};

  auto written = co_await sendJSON(EncodeMessage(number, action, data ? &*data : nullptr));
  if (!written) co_return common::Fail(written.error());

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(executor, wait);
  auto outcome = co_await (channel->async_receive(use_tuple) || timer.async_wait(use_tuple));
  if (outcome.index() == 0) {
    auto [ec, answer] = std::get<0>(std::move(outcome));
    if (!ec) co_return std::move(answer);
  }
  co_return common::Fail("timeout");
}

asio::awaitable<common::Status> wsClient::command(std::string_view action, std::optional<json::value> data) {
  auto answer = co_await sendCommandWithResponse(action, std::move(data),
                                                 OptionSeconds(&common::Options::CommandTimeoutSec));
  if (!answer) co_return common::Fail(answer.error());
  co_return common::Ok();
}

bool putResponse(wsClient& client, std::int64_t number, json::value data) {
  if (!client.HasWaitingCommands()) return false;
  std::lock_guard lock(wsMutex);
  auto it = wsResponses.find(number);
  if (it == wsResponses.end() || it->second.client != &client) return false;
  // Never waits: a second answer to the same number finds the queue full and is dropped.
  (void)it->second.response->try_send(error_code{}, std::move(data));
  return true;
}

// ---- agents::Sender ----

common::Status wsClient::Disconnect() {
  // May be called under the agents lock from any thread: the close itself
  // runs on the strand, after the write in progress.
  asio::post(Strand(), [conn = conn_] { (void)conn->CloseNow(); });
  return common::Ok();
}

asio::awaitable<common::Status> wsClient::SendCommandAuth() {
  co_return co_await send("auth");
}
asio::awaitable<common::Status> wsClient::SendCommandNoAuth() {
  co_return co_await send("noauth");
}
asio::awaitable<common::Status> wsClient::SendCommandStatus() {
  co_return co_await send("status");
}
asio::awaitable<common::Status> wsClient::SendCommandPing() {
  co_return co_await send("ping");
}
asio::awaitable<common::Status> wsClient::SendCommandPong() {
  co_return co_await send("pong");
}
asio::awaitable<common::Status> wsClient::SendCommandHelpMe() {
  co_return co_await send("helpMe");
}

asio::awaitable<common::Status> wsClient::SendSettings(json::value data) {
  co_return co_await send("getSettings", &data);
}

asio::awaitable<common::Status> wsClient::SendConnections(json::value data) {
  co_return co_await send("getConnections", &data);
}

asio::awaitable<common::Status> wsClient::SendCommandRestart() {
  co_return co_await command("restart", std::nullopt);
}

asio::awaitable<common::Status> wsClient::SendCommandShutdown() {
  co_return co_await command("shutdown", std::nullopt);
}

asio::awaitable<common::Status> wsClient::SendCommandDelCertificate(std::string name) {
  co_return co_await command("delCertificate", json::value(name));
}

asio::awaitable<common::Status> wsClient::SendCommandUploadCertificate(std::string name,
                                                                       std::string certificate) {
  // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
  json::object data{{"name", name}, {"cert", certificate}};
  co_return co_await command("uploadCertificate", json::value(std::move(data)));
}

asio::awaitable<common::Status> wsClient::SendCommandUpdate(std::string version) {
  json::object data{{"type", "remote"}, {"version", version}};
  co_return co_await command("update", json::value(std::move(data)));
}

asio::awaitable<common::Status> wsClient::SendCommandRemoteControl(std::string token,
                                                                   agents::RemoteRequest request) {
  json::object data{{"token", token},         {"port", std::to_string(common::GetOptions()->TCPPort)},
                    {"title", request.Title}, {"text", request.Text},
                    {"type", request.Type},   {"timeout", request.Timeout}};
  auto answer = co_await sendCommandWithResponse("remote", json::value(std::move(data)),
                                                 OptionSeconds(&common::Options::RemoteTunnelWaitSec));
  if (!answer) co_return common::Fail(answer.error());
  if (!answer->is_object()) {
    common::LogError("remote {} response: {}", ShortToken(token), common::DebugForm(*answer));
    co_return common::Fail("unknown response");
  }
  const json::value* status = answer->as_object().if_contains("status");
  if (status && status->is_string() && status->as_string() != "ok") {
    common::LogWarning("remote {} response: {}", ShortToken(token), common::DebugForm(*answer));
    co_return common::Fail(std::string(status->as_string()));
  }
  co_return common::Ok();
}

asio::awaitable<common::Status> wsClient::GetSettings() {
  auto snapshot = getAgent();
  if (!snapshot) co_return common::Fail("not authorized agent");
  auto answer = co_await sendCommandWithResponse("getSettings", std::nullopt,
                                                 OptionSeconds(&common::Options::CommandTimeoutSec));
  if (!answer) co_return common::Fail(answer.error());
  agents::SetSettings(*snapshot, answer->is_object() ? std::move(answer->as_object()) : json::object{});
  co_return common::Ok();
}

asio::awaitable<common::Status> wsClient::GetConnections() {
  auto snapshot = getAgent();
  if (!snapshot) co_return common::Fail("not authorized agent");
  auto answer = co_await sendCommandWithResponse("getConnections", std::nullopt,
                                                 OptionSeconds(&common::Options::CommandTimeoutSec));
  if (!answer) co_return common::Fail(answer.error());
  std::vector<connections::Connection> list;
  if (answer->is_array()) list = mapper(answer->as_array());
  agents::SetConnections(*snapshot, snapshot->AccountId, std::move(list));
  co_return common::Ok();
}

// ---- periodic tasks ----

asio::awaitable<void> wsClient::keepAlive() {
  while (!stopped_) {
    keepAliveTimer_.expires_after(common::limits::kAgentKeepAlive);
    co_await keepAliveTimer_.async_wait(use_tuple);
    if (stopped_) break;
    if (!co_await SendCommandPing()) break;
    if (!co_await SendCommandStatus()) break;
  }
}

asio::awaitable<void> wsClient::fetch() {
  fetchTimer_.expires_after(common::limits::kAgentFetchSettings);
  co_await fetchTimer_.async_wait(use_tuple);
  if (stopped_) co_return;
  (void)co_await GetSettings();
  fetchTimer_.expires_after(common::limits::kAgentFetchConnections);
  co_await fetchTimer_.async_wait(use_tuple);
  if (stopped_) co_return;
  (void)co_await GetConnections();
}

namespace {
// Keeps the client alive for as long as one of its tasks runs.
asio::awaitable<void> Owned(std::shared_ptr<wsClient> client, asio::awaitable<void> task) {
  co_await std::move(task);
  client.reset();
}
}  // namespace

void wsClient::startTasks() {
  auto self = shared_from_this();
  common::Spawn(Strand(), Owned(self, keepAlive()));
  common::Spawn(Strand(), Owned(self, fetch()));
}

// ---- the table ----

std::shared_ptr<wsClient> addClient(std::shared_ptr<AgentSocket> conn) {
  auto client = std::make_shared<wsClient>(conn);
  {
    std::lock_guard lock(wsMutex);
    wsClients[conn.get()] = client;
  }
  client->startTasks();
  return client;
}

std::shared_ptr<wsClient> getClientByAgentId(std::int64_t agentId,
                                             const std::vector<const wsClient*>& excluded) {
  std::lock_guard lock(wsMutex);
  auto it = clientsByAgent.find(agentId);
  if (it == clientsByAgent.end()) return nullptr;
  for (wsClient* client : it->second) {
    if (std::find(excluded.begin(), excluded.end(), client) == excluded.end())
      return client->shared_from_this();
  }
  return nullptr;
}

std::size_t ClientCount() {
  std::lock_guard lock(wsMutex);
  return wsClients.size();
}

}  // namespace talvex::web
