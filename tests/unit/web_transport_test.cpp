// The transport in-process: connections handed to a WebSocket endpoint leave
// the listener, so closing the listener (a restart) does not close them.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "common/log.h"
#include "common/tasks.h"
#include "services/web/conventions.h"
#include "services/web/transport.h"
#include "services/web/websocket_upgrade.h"
#include "test_support.h"

namespace talvex::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Greets, then echoes what arrives until the peer closes.
template <class Stream>
asio::awaitable<void> Echo(Stream& stream) {
  // The greeting is sent first, so the client knows the stream reached the endpoint once it reads
  // "hello\n".
  std::string hello = "hello\n";
  co_await asio::async_write(stream, asio::buffer(hello), asio::use_awaitable);
  std::array<char, 256> data;
  while (true) {
    // as_tuple turns read errors, end of file included, into values, so the peer closing ends the
    // loop without an exception.
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto [writeEc, written] =
        co_await asio::async_write(stream, asio::buffer(data.data(), n), asio::as_tuple(asio::use_awaitable));
    if (writeEc) co_return;
  }
}

// The context must carry both the parsed path and the raw target with its query.
asio::awaitable<void> EchoEndpoint(UpgradableStream stream, UpgradeContext context) {
  EXPECT_EQ(context.view.path, "/ws");
  EXPECT_EQ(std::string(context.request.target()), "/ws?x=1");
  // Visit runs the generic lambda on the stream it holds, creating an Echo for that concrete type.
  // Echo keeps a reference, so the task is awaited while the stream is still alive in this frame.
  auto task = stream.Visit([](auto& s) { return Echo(s); });
  co_await std::move(task);
}

// The counter is atomic because the handler increments it on the IoContext thread while the test
// thread reads it.
std::atomic<int> upgrades{0};

std::shared_ptr<const RouteTable> Table() {
  return std::make_shared<const RouteTable>(std::vector<Route>{
      Route::Any("/ws",
                 [](Request&, Response& response) -> asio::awaitable<void> {
                   ++upgrades;
                   // Setting upgrade hands the connection to EchoEndpoint instead of writing an
                   // ordinary reply.
                   response.upgrade = EchoEndpoint;
                   co_return;
                 }),
      Route::Get("/plain",
                 [](Request&, Response& response) -> asio::awaitable<void> {
                   WriteOk(response);
                   co_return;
                 }),
      Route::Get("/panic",
                 [](Request&, Response& response) -> asio::awaitable<void> {
                   WriteOk(response);
                   // The panic comes after WriteOk, and the test expects no reply bytes at all,
                   // only the logged panic and a closed connection.
                   common::LogPanic("host: {}", "unreadable");
                   co_return;
                 }),
  });
}

// Binding port 0 lets the OS choose a free port, which is released when the probe closes and then
// reused by the listener.
std::uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(tcp::v4(), 0));
  return probe.local_endpoint().port();
}

class TransportTest : public ::testing::Test {
 protected:
  // guard_ is created before SetUp and keeps run from returning while no task is queued. restart
  // is needed because an earlier test's run has already returned.
  void SetUp() override {
    common::SetConsoleLogging(false);
    common::IoContext().restart();
    thread_ = std::thread([] { common::IoContext().run(); });
    port_ = FreePort();
    auto listener = OpenListener(port_, Table(), nullptr);
    ASSERT_TRUE(listener) << listener.error();
    listener_ = *listener;
    // The completion handler records the string that Serve ends with, so a test can wait for it.
    asio::co_spawn(common::IoContext(), listener_->Serve(),
                   [this](std::exception_ptr, std::string ended) { ended_.set_value(ended); });
  }

  // Every task ends: the listener closes and the clients' sockets are gone.
  void TearDown() override {
    // Releasing the guard lets run return once every task has ended, so join does not hang.
    if (listener_) CloseListener();
    guard_.reset();
    thread_.join();
  }

  void CloseListener() {
    std::promise<void> closed;
    // The calling thread blocks until Close has finished on the IoContext thread, so the promise
    // outlives its use.
    asio::co_spawn(common::IoContext(), listener_->Close(), [&](std::exception_ptr) { closed.set_value(); });
    closed.get_future().wait();
  }

  tcp::socket Connect() {
    // The client sockets belong to an io_context that is never run, so only blocking calls are
    // made on them.
    tcp::socket socket(client_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  static std::string ReadUntil(tcp::socket& socket, const std::string& delimiter) {
    std::string data;
    asio::read_until(socket, asio::dynamic_buffer(data), delimiter);
    return data;
  }

  asio::io_context client_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ =
      asio::make_work_guard(common::IoContext());
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Listener> listener_;
  std::promise<std::string> ended_;
};

TEST_F(TransportTest, HandedOverConnectionsOutliveTheListener) {
  auto ws = Connect();
  asio::write(ws, asio::buffer(std::string("GET /ws?x=1 HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\n\r\n")));
  EXPECT_EQ(ReadUntil(ws, "\n"), "hello\n");

  auto keepAlive = Connect();
  asio::write(keepAlive, asio::buffer(std::string("GET /plain HTTP/1.1\r\nHost: t\r\n\r\n")));
  std::string reply = ReadUntil(keepAlive, "ok");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;

  CloseListener();
  // Serve ends with this text once the listener is closed, and Closed then reports true.
  EXPECT_EQ(ended_.get_future().get(), "http: Server closed");
  EXPECT_TRUE(listener_->Closed());

  // The plain keep-alive connection was closed; no new one is accepted.
  boost::system::error_code ec;
  std::array<char, 16> byte;
  keepAlive.read_some(asio::buffer(byte), ec);
  // Either end of file or a reset counts as the server having dropped the keep-alive connection.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  tcp::socket refused(client_);
  refused.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  EXPECT_TRUE(ec);

  // The handed-over one still talks.
  asio::write(ws, asio::buffer(std::string("still here\n")));
  EXPECT_EQ(ReadUntil(ws, "\n"), "still here\n");
}

// Bytes after the headers of an upgrade request must get a 400 and no greeting, although the
// handler still ran once.
TEST_F(TransportTest, BytesBehindAnUpgradeRequestAreRefused) {
  int before = upgrades;
  auto ws = Connect();
  asio::write(ws, asio::buffer(std::string("GET /ws?x=1 HTTP/1.1\r\nHost: t\r\n\r\nearly bytes")));
  std::string reply;
  boost::system::error_code ec;
  // This read runs to end of file, so it also checks that the server closes the connection after
  // the 400.
  asio::read(ws, asio::dynamic_buffer(reply), ec);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_EQ(reply.find("hello"), std::string::npos);
  EXPECT_EQ(upgrades, before + 1);
}

// A handler that panics must close its connection without writing a reply. The panic and an error
// line are both logged, and later connections are still served.
TEST_F(TransportTest, AFailingHandlerClosesItsConnectionWithoutAReply) {
  testing::LogCapture logs;
  auto socket = Connect();
  // Even a client that keeps its connection open gets no reply and an end.
  asio::write(socket, asio::buffer(std::string("GET /panic HTTP/1.1\r\nHost: t\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  EXPECT_EQ(reply, "");
  EXPECT_TRUE(logs.Contains("level=panic msg=host: unreadable"));
  EXPECT_TRUE(logs.Contains("level=error msg="));
  // The listener goes on.
  auto next = Connect();
  // Connection: close lets the read-to-end finish once the reply has been sent.
  asio::write(next, asio::buffer(std::string("GET /plain HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")));
  std::string ok;
  asio::read(next, asio::dynamic_buffer(ok), ec);
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
}

}  // namespace
}  // namespace talvex::web
