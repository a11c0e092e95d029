// The command route and the background pushes, against agents whose sender
// is a scripted fake: no sockets, the handlers run on the event loop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/options.h"
#include "common/security.h"
#include "common/tasks.h"
#include "components/agents/agents.h"
#include "components/connections/connections.h"
#include "services/web/handlers_agents.h"
#include "services/web/handlers_shared.h"
#include "test_support.h"

namespace talvex::web {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// A single PEM certificate block used as upload content; the tests only rely on it parsing as a
// certificate and never read any of its fields.
constexpr const char* kCertificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgjCCASmgAwIBAgIUGGmHnYkEeMo1WGoe2hvP4kJ7KmwwCgYIKoZIzj0EAwIw\n"
    "FjEUMBIGA1UEAwwLdGFsdmV4LXRlc3QwIBcNMjYxMjE1MDg1NzQzWhgPMjEyNjEx\n"
    "MjEwODU3NDNaMBYxFDASBgNVBAMMC3RhbHZleC10ZXN0MFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAE86havukeCUXUNauRTNjZjgVDOINjDEVE6zeLSqAeA9pLywcD\n"
    "Z5T7qZioLC+vfIv9FLdlu7T13BfK7pNX8kOLIKNTMFEwHQYDVR0OBBYEFOscdWAO\n"
    "CRS2dU4WUiXa0bDksao7MB8GA1UdIwQYMBaAFOscdWAOCRS2dU4WUiXa0bDksao7\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgOO3rgM7BkyNiytzs\n"
    "o1YvEyYYNharfgc65B6RCHjPq9MCIEMxoEsIPYv5UYGlhO5CPTZn1jJChmzZ4JHc\n"
    "4qTaOL7h\n"
    "-----END CERTIFICATE-----\n";

// Records every operation as one line of text and answers with `result`,
// after awaiting `hold` when one is set.
class FakeSender : public agents::Sender {
 public:
  // Each operation appends one line here, with its arguments joined by ':', so a test can compare
  // the exact sequence sent, such as "update:2.4.1" or "delCertificate:my-cert".
  std::vector<std::string> calls;
  // Every awaitable operation answers with this status; tests set it to a failure to drive the
  // handlers' error paths, while Disconnect ignores it and answers Ok.
  common::Status result = common::Ok();
  // When set, it is awaited after the call is recorded and before the status is returned, so a
  // test can keep an operation pending for as long as it likes.
  std::function<asio::awaitable<void>()> hold;
  // Overwritten by each remote call, so after two calls it holds only the second request.
  agents::RemoteRequest remote;

  common::Status Disconnect() override { return common::Ok(); }
  asio::awaitable<common::Status> GetConnections() override { return Record("getConnections"); }
  asio::awaitable<common::Status> GetSettings() override { return Record("getSettings"); }
  asio::awaitable<common::Status> SendCommandAuth() override { return Record("auth"); }
  asio::awaitable<common::Status> SendCommandDelCertificate(std::string name) override {
    return Record("delCertificate:" + name);
  }
  asio::awaitable<common::Status> SendCommandHelpMe() override { return Record("helpMe"); }
  asio::awaitable<common::Status> SendCommandNoAuth() override { return Record("noauth"); }
  asio::awaitable<common::Status> SendCommandPing() override { return Record("ping"); }
  asio::awaitable<common::Status> SendCommandPong() override { return Record("pong"); }
  asio::awaitable<common::Status> SendCommandRemoteControl(std::string token,
                                                           agents::RemoteRequest request) override {
    // The request is stored before recording, so it is visible even while a hold keeps the call
    // pending.
    remote = request;
    return Record("remote:" + token);
  }
  asio::awaitable<common::Status> SendCommandRestart() override { return Record("restart"); }
  asio::awaitable<common::Status> SendCommandShutdown() override { return Record("shutdown"); }
  asio::awaitable<common::Status> SendCommandStatus() override { return Record("status"); }
  asio::awaitable<common::Status> SendCommandUpdate(std::string version) override {
    return Record("update:" + version);
  }
  asio::awaitable<common::Status> SendCommandUploadCertificate(std::string name, std::string cert) override {
    return Record("uploadCertificate:" + name + ":" + cert);
  }
  // The payload is serialized into the call line, so a test can parse it back out after the
  // "connections:" prefix.
  asio::awaitable<common::Status> SendConnections(json::value data) override {
    return Record("connections:" + common::Serialize(data));
  }
  asio::awaitable<common::Status> SendSettings(json::value data) override {
    return Record("settings:" + common::Serialize(data));
  }

 private:
  // The call is recorded before any hold is awaited, so a pending operation already shows in
  // `calls`. The status is read only after the hold ends, so a change to `result` during the hold
  // is what the caller gets.
  asio::awaitable<common::Status> Record(std::string call) {
    calls.push_back(std::move(call));
    if (hold) co_await hold();
    co_return result;
  }
};

// Runs spawned work on the shared event loop until none is left.
void RunLoop() {
  // The shared context stops once it runs out of work and must be restarted before each run.
  // run_for returns when no work is left or after 30 seconds, so a stuck handler fails the test
  // instead of hanging it.
  auto& io = common::IoContext();
  io.restart();
  io.run_for(30s);
}

// Each test gets a fresh account, a top-level operator in that account, and one agent in the same
// account that is online through sender_.
class CommandHandlerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    account_ = common::NewUuid();
    op_.Login = "op";
    op_.Name = "Operator";
    op_.AccountId = account_;
    op_.Level = users::kLevelTop;
    agent_ = AddAgent(sender_);
  }

  // The serial carries a fresh UUID, so each call makes a new agent, and `created` must be true.
  // Marking the agent online with the given sender is how the handlers reach the fake.
  agents::Agent AddAgent(const std::shared_ptr<FakeSender>& sender) {
    auto [agent, created] = agents::NewAgent("serial-" + common::NewUuid(), "mac", "agent", "1.0", account_);
    EXPECT_TRUE(created);
    agents::SetOnline(agent, sender);
    return agent;
  }

  // Builds a POST request with route vars id and command, spawns the handler on the shared loop
  // and runs the loop to completion before returning the filled response. An empty arg1 or content
  // type is omitted entirely rather than sent as an empty value.
  Response Run(std::string command, std::string arg1 = "", std::string body = "",
               std::string contentType = "") {
    Request request;
    request.method = "POST";
    request.vars = {{"id", std::to_string(agent_.Id)}, {"command", std::move(command)}};
    if (!arg1.empty()) request.vars["arg1"] = std::move(arg1);
    request.body = std::move(body);
    if (!contentType.empty()) request.headers.emplace_back("Content-Type", std::move(contentType));
    Response response;
    common::Spawn(HandleSendCommandAgent(request, response, account_, op_));
    RunLoop();
    return response;
  }

  // One form part with the given part name and file name, framed by boundary XyZ, which must match
  // kMultipart.
  static std::string Upload(std::string_view part, std::string_view fileName, std::string_view content) {
    return fmt::format(
        "--XyZ\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n{}\r\n--XyZ--\r\n",
        part, fileName, content);
  }
  static constexpr const char* kMultipart = "multipart/form-data; boundary=XyZ";

  std::string account_;
  users::User op_;
  // Built at construction so SetUp can bind it to agent_ through AddAgent.
  std::shared_ptr<FakeSender> sender_ = std::make_shared<FakeSender>();
  agents::Agent agent_;
};

// Names match whatever their case. An update without arg1 is still sent, with an empty version
// that gives "update:".
TEST_F(CommandHandlerTest, EveryCommandNameReachesItsOperationWhateverItsCase) {
  struct Case {
    std::string command;
    std::string arg1;
    std::string call;
  };
  const std::vector<Case> cases = {
      {"getConnections", "", "getConnections"},
      {"GETSETTINGS", "", "getSettings"},
      {"Status", "", "status"},
      {"restart", "", "restart"},
      {"RESTART", "", "restart"},
      {"shutdown", "", "shutdown"},
      {"HelpMe", "", "helpMe"},
      {"helpme", "", "helpMe"},
      {"delCertificate", "my-cert", "delCertificate:my-cert"},
      {"update", "2.4.1", "update:2.4.1"},
      {"update", "", "update:"},
  };
  for (const auto& c : cases) {
    // The same agent and sender serve every case, so clearing keeps each check to the call made in
    // that iteration.
    sender_->calls.clear();
    auto response = Run(c.command, c.arg1);
    EXPECT_EQ(response.status, 200) << c.command;
    EXPECT_EQ(response.body, "ok") << c.command;
    EXPECT_EQ(sender_->calls, std::vector<std::string>{c.call}) << c.command;
  }
}

// Each failure gives 500 with the sender's error text plus a newline. It also logs a prefix that
// names the operation, which is not always the command name: helpme logs "sending command help",
// delcertificate logs "sending command del cert".
TEST_F(CommandHandlerTest, FailedCommandAnswers500WithTheErrorAndLogsIt) {
  struct Case {
    std::string command;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"getconnections", "getting connections: timeout"},
      {"getsettings", "getting settings: timeout"},
      {"status", "sending command status: timeout"},
      {"restart", "sending command restart: timeout"},
      {"shutdown", "sending command shutdown: timeout"},
      {"helpme", "sending command help: timeout"},
      {"delcertificate", "sending command del cert: timeout"},
      {"update", "sending command update: timeout"},
  };
  sender_->result = common::Fail("timeout");
  for (const auto& c : cases) {
    // Created inside the loop, so Contains only sees lines logged by this case.
    testing::LogCapture log;
    auto response = Run(c.command);
    EXPECT_EQ(response.status, 500) << c.command;
    EXPECT_EQ(response.body, "timeout\n") << c.command;
    EXPECT_TRUE(log.Contains(c.logLine)) << c.command;
  }
}

TEST_F(CommandHandlerTest, UnknownCommandIsRefusedWithoutReachingTheAgent) {
  testing::LogCapture log;
  auto response = Run("Reboot");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "unknown command\n");
  EXPECT_TRUE(sender_->calls.empty());
  // The log shows the command lower-cased, "reboot", although the request sent "Reboot".
  EXPECT_TRUE(log.Contains("unknown command: reboot"));
}

// These checks stop the request before any send. An id that is not a number, or is empty, is not
// found. An agent of another account gives 403, and an offline agent of this account gives 400.
// These requests set no method.
TEST_F(CommandHandlerTest, RefusedBeforeTheCommand) {
  // A fresh account UUID puts this agent outside the operator's account; `.first` drops the
  // created flag. Neither this agent nor the offline one is ever given a sender.
  auto other = agents::NewAgent("serial-" + common::NewUuid(), "", "other", "", common::NewUuid()).first;
  auto offline = agents::NewAgent("serial-" + common::NewUuid(), "", "offline", "", account_).first;
  agents::SetOffline(offline);
  struct Case {
    std::string id;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"abc", 400, "agent was not found\n"},
      {"", 400, "agent was not found\n"},
      {std::to_string(other.Id), 403, "forbidden access\n"},
      {std::to_string(offline.Id), 400, "agent is offline\n"},
  };
  for (const auto& c : cases) {
    Request request;
    request.vars = {{"id", c.id}, {"command", "restart"}};
    Response response;
    common::Spawn(HandleSendCommandAgent(request, response, account_, op_));
    RunLoop();
    EXPECT_EQ(response.status, c.status) << c.id;
    EXPECT_EQ(response.body, c.body) << c.id;
  }
  // No refused request reached the fixture agent's sender.
  EXPECT_TRUE(sender_->calls.empty());
}

// Only the first PEM block has to be a certificate. The trailing non-certificate block is kept,
// and the whole file, with the uploaded file name, goes to the agent.
TEST_F(CommandHandlerTest, CertificateUploadSendsTheWholeFileWhenItsFirstBlockIsACertificate) {
  std::string file = std::string(kCertificatePem) + "-----BEGIN GARBAGE-----\nAAAA\n-----END GARBAGE-----\n";
  auto response = Run("uploadCertificate", "", Upload("file", "ca.pem", file), kMultipart);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  EXPECT_EQ(sender_->calls, std::vector<std::string>{"uploadCertificate:ca.pem:" + file});
}

TEST_F(CommandHandlerTest, CertificateUploadRefusals) {
  // Valid Base64 whose bytes are no DER certificate.
  const std::string notDer = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name;
    std::string body;
    std::string exactBody;  // empty: the reply is only checked to carry some text
    std::string logLine;
  };
  // Every case fails with 500. A form whose only part is not named "file" fails while reading the
  // file size, before any PEM parsing.
  const std::vector<Case> cases = {
      {"no PEM block", Upload("file", "x.pem", "just text"), "failed to parse certificate PEM\n",
       "failed to parse certificate PEM"},
      {"not a certificate", Upload("file", "x.pem", notDer), "", "failed to parse certificate: "},
      {"no file part", Upload("other", "x.pem", kCertificatePem), "", "upload cert: file size: "},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto response = Run("uploadcertificate", "", c.body, kMultipart);
    EXPECT_EQ(response.status, 500) << c.name;
    // With no exact body given, only the non-empty check below applies.
    if (!c.exactBody.empty()) {
      EXPECT_EQ(response.body, c.exactBody) << c.name;
    }
    EXPECT_FALSE(response.body.empty()) << c.name;
    EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
  }
  EXPECT_TRUE(sender_->calls.empty());
}

// The viewer password is percent-encoded in the returned path: a space becomes %20 and '&' becomes
// %26. Each remote call makes a new 36-character UUID token, sends it to the agent and echoes it
// in the path.
TEST_F(CommandHandlerTest, RemoteAnswersTheViewerAddressWithAFreshToken) {
  auto options = *common::GetOptions();
  options.RemoteViewerPassword = "se cret&x";
  common::SetOptions(options);
  auto first = Run("remote", "", R"({"Title":"Support","Text":"May I?","Type":2,"Timeout":30})");
  // An empty body is accepted, and the command is still sent.
  auto second = Run("Remote", "", "");
  ASSERT_EQ(sender_->calls.size(), 2u);
  std::vector<std::string> tokens;
  // Strips the "remote:" prefix the fake adds, leaving the token.
  for (const auto& call : sender_->calls) tokens.push_back(call.substr(std::string("remote:").size()));
  for (const auto& token : tokens) EXPECT_TRUE(common::IsUuid(token) && token.size() == 36) << token;
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "/remote/view.html?token=" + tokens[0] + "&password=se%20cret%26x");
  EXPECT_EQ(first.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(second.body, "/remote/view.html?token=" + tokens[1] + "&password=se%20cret%26x");
  // The empty body of the second call leaves every value empty.
  EXPECT_EQ(sender_->remote.Title, "");
  EXPECT_EQ(sender_->remote.Type, 0);
}

// The lower-case key "title" still fills Title, so request keys match without regard to case.
TEST_F(CommandHandlerTest, RemoteRequestValuesReachTheAgent) {
  Run("remote", "", R"({"title":"Support","Text":"May I?","Type":2,"Timeout":30})");
  EXPECT_EQ(sender_->remote.Title, "Support");
  EXPECT_EQ(sender_->remote.Text, "May I?");
  EXPECT_EQ(sender_->remote.Type, 2);
  EXPECT_EQ(sender_->remote.Timeout, 30);
}

// The reply carries the prefix "Remote response: ", while the log uses "sending command remote: ".
TEST_F(CommandHandlerTest, RemoteFailureIsPrefixed) {
  sender_->result = common::Fail("denied");
  testing::LogCapture log;
  auto response = Run("remote");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Remote response: denied\n");
  EXPECT_TRUE(log.Contains("sending command remote: denied"));
}

// A hundred commands wait on a hundred agents on one event-loop thread: each
// agent answers only once all hundred have been sent, so a handler that held
// the thread while waiting would never let the others start.
TEST_F(CommandHandlerTest, WaitingCommandsHoldNoThread) {
  constexpr int kAgents = 100;
  // A deadline of time_point::max never fires on its own, so only cancel() ends the waits on this
  // timer.
  asio::steady_timer gate(common::IoContext(), asio::steady_timer::time_point::max());
  int arrived = 0;
  std::vector<std::shared_ptr<FakeSender>> senders;
  std::vector<agents::Agent> list;
  for (int i = 0; i < kAgents; ++i) {
    auto sender = std::make_shared<FakeSender>();
    // The hundredth arrival cancels the gate, which wakes the 99 waiting holds, and it returns at
    // once itself. The lambda captures arrived and gate by reference, and both outlive the loop
    // run.
    sender->hold = [&]() -> asio::awaitable<void> {
      if (++arrived == kAgents) {
        gate.cancel();
        co_return;
      }
      // A cancelled wait completes with an error; redirect_error stores it instead of throwing, so
      // the hold ends normally and the fake answers Ok.
      boost::system::error_code ignored;
      auto token = asio::redirect_error(asio::use_awaitable, ignored);
      co_await gate.async_wait(token);
    };
    senders.push_back(sender);
    list.push_back(AddAgent(sender));
  }
  // Sized up front and never resized, so every element keeps its address while the spawned
  // handlers run.
  std::vector<Request> requests(kAgents);
  std::vector<Response> responses(kAgents);
  for (int i = 0; i < kAgents; ++i) {
    requests[i].vars = {{"id", std::to_string(list[i].Id)}, {"command", "restart"}};
    common::Spawn(HandleSendCommandAgent(requests[i], responses[i], account_, op_));
  }
  auto& io = common::IoContext();
  io.restart();
  io.run_for(20s);  // single thread: this one
  EXPECT_EQ(arrived, kAgents);
  // Every handler finished with "ok", so the cancelled wait did not turn into a failure.
  for (const auto& response : responses) EXPECT_EQ(response.body, "ok");
}

// Push tests reuse the command fixture's account, agent and sender.
class PushTest : public CommandHandlerTest {};

TEST_F(PushTest, OnlineAgentGetsItsCurrentSettings) {
  agents::SetSettings(agent_, json::object{{"a", 1}});
  // This only starts a task; nothing reaches the sender until RunLoop runs it.
  PushSettings(agent_);
  // The value is read when the task runs, not when it was started.
  agents::SetSettings(agent_, json::object{{"b", 2}});
  RunLoop();
  EXPECT_EQ(sender_->calls, std::vector<std::string>{R"(settings:{"b":2})"});
}

// The connection is linked to the agent by id, and the pushed list carries its AccountPassword as
// stored.
TEST_F(PushTest, OnlineAgentGetsItsConnectionsWithTheirPasswords) {
  connections::Connection c;
  c.Name = "rdp";
  c.Type = "rdp";
  c.AccountPassword = "pw-1";
  auto created = connections::NewConnection(account_, c);
  ASSERT_TRUE(created);
  agents::AddConnection(agent_, created->Id);
  PushConnections(agent_);
  RunLoop();
  ASSERT_EQ(sender_->calls.size(), 1u);
  // The call line is "connections:" followed by the serialized payload, which must be a
  // one-element JSON array.
  auto data = common::ParseJson(sender_->calls[0].substr(std::string("connections:").size()));
  ASSERT_TRUE(data && data->is_array());
  ASSERT_EQ(data->as_array().size(), 1u);
  EXPECT_EQ(data->as_array()[0].as_object().at("AccountPassword"), "pw-1");
}

// A failed push logs "sending settings: " with the error. An offline agent gets no push but a log
// line, so the call count stays at the single settings call.
TEST_F(PushTest, OfflineAgentIsLoggedAndFailuresAreLogged) {
  testing::LogCapture log;
  sender_->result = common::Fail("write failed");
  PushSettings(agent_);
  RunLoop();
  EXPECT_TRUE(log.Contains("sending settings: write failed"));

  agents::SetOffline(agent_);
  PushConnections(agent_);
  RunLoop();
  EXPECT_TRUE(log.Contains(fmt::format("agent {} is offline", agent_.Id)));
  EXPECT_EQ(sender_->calls.size(), 1u);
}

// Only an optional sign followed by decimal digits is accepted; anything else gives 0. That
// includes leading spaces, hex, a double sign, and values beyond the int64 range, such as the
// 20-digit case, which exceeds 9223372036854775807.
TEST(ParsePathIntTest, DecimalOrZero) {
  struct Case {
    std::string text;
    std::int64_t value;
  };
  const std::vector<Case> cases = {{"100001", 100001}, {"+7", 7},  {"-3", -3}, {"abc", 0},
                                   {"12abc", 0},       {"", 0},    {"+-1", 0}, {"99999999999999999999", 0},
                                   {" 5", 0},          {"0x10", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePathInt(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace talvex::web
