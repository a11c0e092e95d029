// The agent channel's client without sockets: numbered commands and their
// answers, the write gate, and the client table.
#include "services/web/clients.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <thread>

#include "common/options.h"

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using talvex::common::Status;
using talvex::web::AgentSocket;
using talvex::web::AgentStrand;
using talvex::web::wsClient;

namespace {

// A WebSocket that records what is written; a slow write holds the gate for
// a while so that concurrent senders have to queue.
class FakeSocket final : public AgentSocket {
 public:
  // Each fake gets its own strand on the given io_context and a fixed address.
  explicit FakeSocket(asio::io_context& io)
      : strand_(asio::make_strand(io)), address_("127.0.0.1:40000") {}

  AgentStrand& Strand() override { return strand_; }
  const std::string& Address() const override { return address_; }

  // The busy flag stays set across the optional delay, so a second write entering during the slow
  // wait fails the "two writes at once" check.
  asio::awaitable<Status> WriteText(std::string text) override {
    EXPECT_TRUE(strand_.running_in_this_thread());
    EXPECT_FALSE(writing_) << "two writes at once";
    writing_ = true;
    if (slowWrites) {
      asio::steady_timer timer(strand_, 5ms);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    writing_ = false;
    // Once a write fails the socket stays closed, so every later write also returns "broken pipe".
    if (failWrites || closed) {
      closed = true;
      co_return talvex::common::Fail("broken pipe");
    }
    written.push_back(text);
    // The callback runs before WriteText returns, letting a test answer a command while its sender
    // is still inside the write.
    if (onWrite) onWrite(text);
    co_return talvex::common::Ok();
  }

  Status CloseNow() override {
    closed = true;
    return talvex::common::Ok();
  }

  std::vector<std::string> written;
  std::function<void(const std::string&)> onWrite;
  bool slowWrites = false;
  bool failWrites = false;
  bool closed = false;

 private:
  AgentStrand strand_;
  std::string address_;
  bool writing_ = false;
};

// On a decode failure the test is marked failed and an empty message is returned so the caller can
// continue.
talvex::web::websocketMessage Decode(const std::string& text) {
  auto message = talvex::web::DecodeMessage(text);
  EXPECT_TRUE(message) << text;
  return message.value_or(talvex::web::websocketMessage{});
}

// Runs a test body as a coroutine on the io_context until it and every task
// it started have finished.
void RunTest(asio::io_context& io, std::function<asio::awaitable<void>()> body) {
  // The completion handler stores any exception from the body; io.run returns once no work is
  // left, and the exception is rethrown on the test thread.
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

struct ClientFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>(io);
  // The client and the socket share the fixture's io_context.
  std::shared_ptr<wsClient> client = std::make_shared<wsClient>(socket);
};

}  // namespace

TEST(AgentNumbers, StayWithinTheirRange) {
  // Both bounds start outside the expected range so the first draw sets each of them.
  std::int64_t low = 1'000'000, high = 0;
  for (int i = 0; i < 200000; ++i) {
    std::int64_t n = talvex::web::NewMessageNumber();
    low = std::min(low, n);
    high = std::max(high, n);
  }
  EXPECT_GE(low, 100000);
  EXPECT_LE(high, 999998);
  // 200000 uniform draws reach close to both ends.
  EXPECT_LT(low, 100100);
  EXPECT_GT(high, 999898);
}

TEST_F(ClientFixture, CommandGetsTheAnswerThatCarriesItsNumber) {
  // The agent answers at once, before the write has even returned: the entry
  // must already exist.
  socket->onWrite = [this](const std::string& text) {
    auto message = Decode(text);
    EXPECT_GE(message.Id, 100000);
    EXPECT_LE(message.Id, 999998);
    EXPECT_EQ(message.Action, "restart");
    EXPECT_FALSE(message.Data);
    // putResponse returns true when the number is waiting on this client.
    EXPECT_TRUE(putResponse(*client, message.Id, json::object{{"status", "ok"}}));
    // A second answer to the same number is dropped without waiting.
    EXPECT_TRUE(putResponse(*client, message.Id, "second"));
  };
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto answer = co_await client->sendCommandWithResponse("restart", std::nullopt, 5s);
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer.value_or(nullptr), (json::object{{"status", "ok"}}));
  });
  // Once answered, the number no longer waits: a late message is ordinary.
  auto number = Decode(socket->written.at(0)).Id;
  // After the sender has resumed, the number is no longer registered, so putResponse returns
  // false.
  EXPECT_FALSE(putResponse(*client, number, "late"));
  // The waiting entry is gone once the command has been answered.
  EXPECT_FALSE(client->HasWaitingCommands());
}

TEST_F(ClientFixture, AnswerFromAnotherConnectionIsNotTaken) {
  auto otherSocket = std::make_shared<FakeSocket>(io);
  auto other = std::make_shared<wsClient>(otherSocket);
  socket->onWrite = [&](const std::string& text) {
    auto number = Decode(text).Id;
    // A client that never sent this number rejects it, so an answer is matched by both its number
    // and its connection.
    EXPECT_FALSE(putResponse(*other, number, "spoofed"));
    EXPECT_TRUE(putResponse(*client, number, "genuine"));
  };
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto answer = co_await client->sendCommandWithResponse("shutdown", std::nullopt, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json::value("genuine"));
  });
}

TEST_F(ClientFixture, UnansweredCommandTimesOut) {
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto started = std::chrono::steady_clock::now();
    // A one-second limit with no answer; the command is written once and never resent.
    auto answer = co_await client->sendCommandWithResponse("restart", std::nullopt, 1s);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "timeout");
  });
  EXPECT_EQ(socket->written.size(), 1u);
  // The timed-out command leaves no waiting entry.
  EXPECT_FALSE(client->HasWaitingCommands());
}

TEST_F(ClientFixture, FailedWriteReturnsItsErrorAndLeavesNothingWaiting) {
  socket->failWrites = true;
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto answer = co_await client->sendCommandWithResponse("restart", std::nullopt, 5s);
    ASSERT_FALSE(answer);
    // The socket's own error text is returned to the caller unchanged.
    EXPECT_EQ(answer.error(), "broken pipe");
    // The socket stays closed after the failed write, so the following ping fails with the same
    // error.
    auto status = co_await client->SendCommandPing();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "broken pipe");
  });
  EXPECT_TRUE(socket->closed);
  EXPECT_FALSE(client->HasWaitingCommands());
}

TEST_F(ClientFixture, OneWriterAtATimeFromEveryExecutor) {
  // Each write waits 5 ms, so the six senders overlap and must queue behind the gate.
  socket->slowWrites = true;
  // Senders on the socket's strand and on other threads' executors at once.
  asio::io_context other;
  // The work guard keeps the other thread's run going until all senders are done.
  auto guard = asio::make_work_guard(other);
  std::thread otherThread([&] { other.run(); });
  int done = 0;
  for (int i = 0; i < 6; ++i) {
    // Odd i sends from the socket's strand, even i from another thread's io_context; the fake
    // socket checks that every write runs on its strand and that only one runs at a time.
    asio::any_io_executor executor = i % 2 ? asio::any_io_executor(socket->Strand()) : other.get_executor();
    asio::co_spawn(
        executor,
        [&, i]() -> asio::awaitable<void> {
          auto status = co_await client->SendSettings(json::object{{"n", i}});
          EXPECT_TRUE(status);
        },
        [&](std::exception_ptr e) {
          EXPECT_FALSE(e);
          // The counter is only touched through io, so it is changed and read on the test thread
          // alone.
          asio::post(io, [&] { ++done; });
        });
  }
  while (done < 6) io.run_for(10ms);
  guard.reset();
  otherThread.join();
  ASSERT_EQ(socket->written.size(), 6u);
  // SendSettings sends its object under the action "getSettings".
  for (const auto& text : socket->written) EXPECT_EQ(Decode(text).Action, "getSettings");
}

TEST_F(ClientFixture, FetchingFromAnUnregisteredAgentSendsNothing) {
  RunTest(io, [&]() -> asio::awaitable<void> {
    // The client has no agent set, so both fetches fail before anything is written.
    auto settings = co_await client->GetSettings();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "not authorized agent");
    auto connections = co_await client->GetConnections();
    ASSERT_FALSE(connections);
    EXPECT_EQ(connections.error(), "not authorized agent");
  });
  EXPECT_TRUE(socket->written.empty());
}

TEST_F(ClientFixture, RemoteControlAnswers) {
  auto options = talvex::common::DefaultOptions();
  // The port that goes into the remote command, sent as a string.
  options.TCPPort = 1012;
  options.RemoteTunnelWaitSec = 5;
  talvex::common::SetOptions(options);
  struct Case {
    json::value answer;
    const char* error;  // nullptr: success
  };
  // A "status" of "ok", a missing status and a non-string status all count as success; any other
  // string is returned as the error; an answer that is not an object gives "unknown response".
  const Case cases[] = {
      {json::object{{"status", "ok"}}, nullptr}, {json::object{}, nullptr},
      {json::object{{"status", 7}}, nullptr},    {json::object{{"status", "no vnc server"}}, "no vnc server"},
      {json::value("ok"), "unknown response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::serialize(c.answer));
    // Clears state left from the previous case.
    socket->written.clear();
    socket->onWrite = [&](const std::string& text) {
      auto message = Decode(text);
      // Answers immediately from inside the write with this case's reply.
      putResponse(*client, message.Id, c.answer);
    };
    RunTest(io, [&]() -> asio::awaitable<void> {
      talvex::agents::RemoteRequest request{.Timeout = 30, .Title = "Support", .Text = "May I?", .Type = 2};
      auto status = co_await client->SendCommandRemoteControl("0123456789abcdef", request);
      if (c.error) {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.error);
      } else {
        EXPECT_TRUE(status) << status.error();
      }
    });
    // io.run stopped when the previous body finished, so the context must be restarted before the
    // next case.
    io.restart();
    ASSERT_EQ(socket->written.size(), 1u);
    auto sent = Decode(socket->written[0]);
    EXPECT_EQ(sent.Action, "remote");
    // The token and the request fields are sent as given, with the port taken from the options.
    EXPECT_EQ(*sent.Data, (json::object{{"token", "0123456789abcdef"},
                                        {"port", "1012"},
                                        {"title", "Support"},
                                        {"text", "May I?"},
                                        {"type", 2},
                                        {"timeout", 30}}));
  }
}

TEST(ClientTable, FindsAnotherClientOfTheSameAgent) {
  asio::io_context io;
  auto first = talvex::web::addClient(std::make_shared<FakeSocket>(io));
  auto second = talvex::web::addClient(std::make_shared<FakeSocket>(io));
  talvex::agents::Agent agent;
  agent.Id = 100042;
  // Both clients carry the same agent id.
  first->setAgent(agent);
  second->setAgent(agent);
  // The second argument lists clients to skip, so the lookup returns the other client of that
  // agent.
  EXPECT_EQ(talvex::web::getClientByAgentId(100042, {second.get()}), first);
  EXPECT_EQ(talvex::web::getClientByAgentId(100042, {first.get()}), second);
  EXPECT_EQ(talvex::web::getClientByAgentId(100043, {}), nullptr);
  // Detaching the agent from the first client removes it from lookups and clears its agent.
  first->delAgent();
  EXPECT_EQ(talvex::web::getClientByAgentId(100042, {second.get()}), nullptr);
  EXPECT_EQ(first->getAgent(), nullptr);
  // Count taken before removal so the drop by two can be checked.
  std::size_t before = talvex::web::ClientCount();
  // Teardown runs on the client's strand.
  asio::post(first->Strand(), [&] { first->delClient(); });
  asio::post(second->Strand(), [&] { second->delClient(); });
  io.run();  // the periodic tasks end once their clients are removed
  EXPECT_EQ(talvex::web::ClientCount(), before - 2);
  EXPECT_EQ(talvex::web::getClientByAgentId(100042, {}), nullptr);
  EXPECT_EQ(second->getAgent(), nullptr);
}
