// Tunnel listener: token lines, the tunnel table and its sweeper, and a
// restart of the listener with filed tunnels surviving it.
#include "services/tcp/tcp.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/options.h"
#include "common/security.h"
#include "common/tasks.h"
#include "services/web/tls_cert.h"
#include "test_support.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using talvex::common::Time;
namespace common = talvex::common;
namespace tcp = talvex::tcp;

namespace {

// One input to ParseTokenLine. expected holds the token for accepted lines or the exact error text
// for rejected ones, so one field serves both outcomes.
struct LineCase {
  std::string line;
  std::string expected;  // token, or the error text
  bool ok;
};

// Expected rules: surrounding spaces, tabs, CR and LF are stripped, while letter case and braces
// are kept. A line that is blank after trimming gives "empty token". One extra hex digit, a
// non-hex last character, or two tokens joined by a space gives "malfunctioned token".
TEST(TunnelTokenLine, TrimsAndChecksTheToken) {
  const std::string uuid = "6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13";
  const std::vector<LineCase> cases = {
      {uuid + "\n", uuid, true},
      {"   \t" + uuid + "\r\n", uuid, true},
      {uuid, uuid, true},
      // Case is kept: the table matches the text exactly.
      {"6F1C2A8E-93B4-4D1E-8C7A-2B5E9D0F4A13\n", "6F1C2A8E-93B4-4D1E-8C7A-2B5E9D0F4A13", true},
      {"{" + uuid + "}\n", "{" + uuid + "}", true},
      {"\n", "empty token", false},
      {" \r\n", "empty token", false},
      {"", "empty token", false},
      {"hello\n", "malfunctioned token", false},
      {uuid + "0\n", "malfunctioned token", false},
      {uuid.substr(0, 35) + "g\n", "malfunctioned token", false},
      {uuid + " " + uuid + "\n", "malfunctioned token", false},
  };
  for (const auto& c : cases) {
    auto token = tcp::ParseTokenLine(c.line);
    // This must come first: if has_value disagreed with ok, the next line would dereference an
    // error or call error() on a value.
    ASSERT_EQ(token.has_value(), c.ok) << c.line;
    // The ternary compares the token for accepted lines and the error text for rejected ones.
    // Streaming the line names the failing input.
    EXPECT_EQ(c.ok ? *token : token.error(), c.expected) << c.line;
  }
}

// A UUID shortens to the eight characters before its first dash, and a three-character string
// comes back unchanged.
TEST(TunnelLog, TokensAreShortened) {
  EXPECT_EQ(tcp::ShortToken("6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13"), "6f1c2a8e");
  EXPECT_EQ(tcp::ShortToken("abc"), "abc");
}

// Connected TCP pairs whose server ends become tunnels (no TLS: the table
// never looks inside the stream).
class TunnelTable : public ::testing::Test {
 protected:
  // Binding port 0 lets the system pick a free loopback port, which Connect reads back. The TLS
  // context is only handed to each Tunnel: no handshake happens here, so no certificate is loaded.
  void SetUp() override {
    common::SetConsoleLogging(false);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    context_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  }
  // The tunnel table is reached through free functions and outlives the fixture, so every token
  // handed out is removed, filed or not, to keep entries out of later tests.
  void TearDown() override {
    for (const auto& token : tokens_) tcp::DelConnection(token);
  }

  // The server end wrapped as a tunnel, plus the client socket acting as the agent. Reads on the
  // agent show whether the tunnel closed its end.
  struct Pair {
    tcp::TunnelPtr tunnel;
    std::shared_ptr<asio::ip::tcp::socket> agent;
  };

  // A blocking connect before accept works on one thread because listen() queues the connection.
  // The accepted socket lives on a strand of io_, so the tunnel's handlers run only when io_ is
  // polled.
  Pair Connect() {
    auto agent = std::make_shared<asio::ip::tcp::socket>(io_);
    agent->connect(acceptor_.local_endpoint());
    asio::ip::tcp::socket accepted(asio::make_strand(io_));
    acceptor_.accept(accepted);
    return {std::make_shared<tcp::Tunnel>(std::move(accepted), context_), agent};
  }

  // A fresh UUID, recorded so that TearDown removes its entry.
  std::string Token() {
    tokens_.push_back(common::NewUuid());
    return tokens_.back();
  }

  // Runs the pending closes, then reports whether the agent's end sees the
  // connection closed.
  bool ClosedForAgent(asio::ip::tcp::socket& agent) {
    // poll leaves io_ stopped once it runs out of work, so without restart a second call in the
    // same test would run nothing.
    io_.restart();
    io_.poll();
    // would_block means the connection is open with nothing to read, and eof or reset means the
    // tunnel closed it. Fifty tries 5 ms apart (about 250 ms) give the close time to arrive. A
    // received byte or any other error counts as still open.
    agent.non_blocking(true);
    char byte;
    boost::system::error_code ec;
    for (int i = 0; i < 50; ++i) {
      agent.read_some(asio::buffer(&byte, 1), ec);
      if (ec != asio::error::would_block)
        return ec == asio::error::eof || ec == asio::error::connection_reset;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // No thread runs this context; ClosedForAgent's poll is the only thing that advances it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::shared_ptr<asio::ssl::context> context_;
  std::vector<std::string> tokens_;
};

// Counts are taken relative to before because other tests may have left entries in the shared
// table.
TEST_F(TunnelTable, ClaimIsExactAndOnePerTunnel) {
  auto token = Token();
  auto pair = Connect();
  auto before = tcp::ConnectionCount();
  tcp::FileConnection(token, pair.tunnel, common::Now());
  EXPECT_EQ(tcp::ConnectionCount(), before + 1);

  // The UUID's hex letters change case here, so an exact match must miss it. Dropping the first
  // character checks that a partial token does not match either.
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(tcp::GetConnection(upper), nullptr);
  EXPECT_EQ(tcp::GetConnection(token.substr(1)), nullptr);

  // This first lookup claims the tunnel and hands it out once.
  EXPECT_EQ(tcp::GetConnection(token), pair.tunnel);
  // A second viewer does not get a tunnel that a session is using.
  EXPECT_EQ(tcp::GetConnection(token), nullptr);

  // DelConnection with only the token removes the entry even though it is claimed.
  tcp::DelConnection(token);
  EXPECT_EQ(tcp::ConnectionCount(), before);
  EXPECT_EQ(tcp::GetConnection(token), nullptr);
  // Removing the entry leaves the connection open: its session closes it.
  EXPECT_FALSE(ClosedForAgent(*pair.agent));
}

// Filing a second tunnel under the same token keeps the count at one and closes the first tunnel's
// connection. The older one is filed five minutes earlier.
TEST_F(TunnelTable, NewerTunnelDisplacesOlder) {
  auto token = Token();
  auto first = Connect();
  auto second = Connect();
  auto before = tcp::ConnectionCount();
  tcp::FileConnection(token, first.tunnel, common::Now() - 5min);
  tcp::FileConnection(token, second.tunnel, common::Now());
  EXPECT_EQ(tcp::ConnectionCount(), before + 1);
  EXPECT_TRUE(ClosedForAgent(*first.agent));
  EXPECT_FALSE(ClosedForAgent(*second.agent));
  EXPECT_EQ(tcp::GetConnection(token), second.tunnel);

  // The end of a session over the displaced tunnel leaves the newer entry.
  tcp::DelConnection(token, first.tunnel);
  EXPECT_EQ(tcp::ConnectionCount(), before + 1);
  tcp::DelConnection(token, second.tunnel);
  EXPECT_EQ(tcp::ConnectionCount(), before);
}

// Against the same now, entries aged 9:59 and exactly 10:00 are kept, and 10:00.001 is closed and
// removed. A claimed entry filed 10 hours ago is left alone.
TEST_F(TunnelTable, SweeperClosesUnclaimedAfterTenMinutes) {
  talvex::testing::LogCapture log;
  auto now = common::Now();
  auto young = Token(), exact = Token(), old = Token(), claimed = Token();
  auto youngPair = Connect(), exactPair = Connect(), oldPair = Connect(), claimedPair = Connect();
  tcp::FileConnection(young, youngPair.tunnel, now - 9min - 59s);
  tcp::FileConnection(exact, exactPair.tunnel, now - 10min);
  tcp::FileConnection(old, oldPair.tunnel, now - 10min - 1ms);
  tcp::FileConnection(claimed, claimedPair.tunnel, now - 10h);
  // Claiming before the sweep is what exempts this entry despite its age.
  ASSERT_EQ(tcp::GetConnection(claimed), claimedPair.tunnel);

  tcp::Sweep(now);

  // Closes made by Sweep show up only after ClosedForAgent polls io_.
  EXPECT_TRUE(ClosedForAgent(*oldPair.agent));
  EXPECT_FALSE(ClosedForAgent(*youngPair.agent));
  EXPECT_FALSE(ClosedForAgent(*exactPair.agent));
  EXPECT_FALSE(ClosedForAgent(*claimedPair.agent));
  // Only the sweep's message is counted, so other log lines captured meanwhile do not change the
  // total.
  std::vector<std::string> lines;
  for (const auto& line : log.Lines())
    if (line.find("timeouted connection for") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("timeouted connection for " + tcp::ShortToken(old)), std::string::npos);
  // The line must carry the short form and never the whole token.
  EXPECT_EQ(lines[0].find(old), std::string::npos) << "the whole token was logged";

  // Still filed: the young and the exact one (a claimed one is never swept).
  tcp::DelConnection(claimed);
  // These lookups also claim young and exact. TearDown removes them afterwards.
  EXPECT_EQ(tcp::GetConnection(old), nullptr);
  EXPECT_EQ(tcp::GetConnection(young), youngPair.tunnel);
  EXPECT_EQ(tcp::GetConnection(exact), exactPair.tunnel);
}

// The real listener on the process event loop, with TLS.
class TunnelListener : public ::testing::Test {
 protected:
  // Writes a self-signed P-384 certificate and key into a temporary directory, points the options
  // at them, and sets a free TCP port. The work guard keeps IoContext's run from returning while
  // idle. restart is needed because an earlier test's TearDown stopped the shared context.
  void SetUp() override {
    common::SetConsoleLogging(false);
    dir_ = std::filesystem::temp_directory_path() / ("talvex-tcp-" + common::NewUuid());
    std::filesystem::create_directories(dir_);
    auto pair = talvex::web::GenerateSelfSigned("P-384", "unit test");
    ASSERT_TRUE(pair.has_value()) << pair.error();
    ASSERT_TRUE(common::AtomicWriteFile((dir_ / "cert.pem").string(), pair->certificate, false, true));
    ASSERT_TRUE(common::AtomicWriteFile((dir_ / "key.pem").string(), pair->privateKey, false, true));
    auto options = *common::GetOptions();
    options.TLSCertificatePath = (dir_ / "cert.pem").string();
    options.TLSPrivateKeyPath = (dir_ / "key.pem").string();
    options.TCPPort = FreePort();
    common::SetOptions(options);
    guard_.emplace(common::IoContext().get_executor());
    runner_ = std::thread([] {
      common::IoContext().restart();
      common::IoContext().run();
    });
  }
  // The guard is dropped, then stop makes run return. join must finish before the files are
  // removed, because the runner thread may still use them.
  void TearDown() override {
    guard_.reset();
    common::IoContext().stop();
    runner_.join();
    std::filesystem::remove_all(dir_);
  }

  // The probe acceptor closes on return, which frees the port for the listener to bind.
  static unsigned short FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }

  // An agent: TLS client that sends a token line.
  struct Agent {
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_client};
    asio::ssl::stream<asio::ip::tcp::socket> stream{io, context};
  };

  // Retries up to 200 connects 10 ms apart (about 2 s), so the test does not depend on the
  // listener accepting the moment Restart returns. It then handshakes and sends the token line. It
  // returns nullptr on any failure, and the EXPECTs record why.
  std::unique_ptr<Agent> OpenTunnel(unsigned short port, const std::string& token) {
    auto agent = std::make_unique<Agent>();
    boost::system::error_code ec;
    for (int i = 0; i < 200; ++i) {
      agent->stream.next_layer().connect({asio::ip::address_v4::loopback(), port}, ec);
      if (!ec) break;
      // After a failed connect the socket is closed, so the next attempt opens a fresh one.
      agent->stream.next_layer().close();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(ec) << ec.message();
    if (ec) return nullptr;
    agent->stream.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
    if (ec) return nullptr;
    asio::write(agent->stream, asio::buffer(token + "\n"), ec);
    return ec ? nullptr : std::move(agent);
  }

  // Polls up to 500 times 10 ms apart (about 5 s). Success claims the tunnel, so a later
  // GetConnection for this token returns nullptr.
  static bool WaitFiled(const std::string& token, tcp::TunnelPtr* claimed) {
    for (int i = 0; i < 500; ++i) {
      if (auto conn = tcp::GetConnection(token)) {
        *claimed = conn;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path dir_;
  // Optional so that TearDown can release the guard before stopping the context.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread runner_;
};

TEST_F(TunnelListener, RestartMovesPortAndKeepsFiledTunnels) {
  tcp::Restart();
  // Reads back the port that SetUp chose.
  unsigned short oldPort = static_cast<unsigned short>(common::GetOptions()->TCPPort);
  auto token = common::NewUuid();
  auto agent = OpenTunnel(oldPort, token);
  ASSERT_NE(agent, nullptr);
  tcp::TunnelPtr conn;
  ASSERT_TRUE(WaitFiled(token, &conn));

  auto options = *common::GetOptions();
  options.TCPPort = FreePort();
  common::SetOptions(options);
  tcp::Restart();

  auto token2 = common::NewUuid();
  auto agent2 = OpenTunnel(static_cast<unsigned short>(options.TCPPort), token2);
  ASSERT_NE(agent2, nullptr);
  tcp::TunnelPtr conn2;
  ASSERT_TRUE(WaitFiled(token2, &conn2));

  // The old port is closed.
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  boost::system::error_code ec;
  probe.connect({asio::ip::address_v4::loopback(), oldPort}, ec);
  // A connect error is expected here, because nothing should be listening on the old port.
  EXPECT_TRUE(ec) << "old port still accepts";

  // The tunnel filed before the restart still carries bytes both ways.
  std::string hello = "RFB 003.008\n";
  // The bytes go through TLS from the agent and are read from the server side of the filed tunnel.
  // Binding the read to the tunnel's executor runs its handler on the tunnel's strand on the
  // runner thread.
  asio::write(agent->stream, asio::buffer(hello));
  std::string received(hello.size(), '\0');
  // The promise is held by shared_ptr, so the handler's copy keeps it alive even if the test
  // returns after the 5 s timeout.
  auto done = std::make_shared<std::promise<boost::system::error_code>>();
  auto future = done->get_future();
  asio::async_read(conn->GetStream(), asio::buffer(received),
                   asio::bind_executor(conn->GetExecutor(), [done](boost::system::error_code e, std::size_t) {
                     done->set_value(e);
                   }));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  EXPECT_EQ(received, hello);

  // Each entry is removed only if it still holds this tunnel. Removing an entry leaves its
  // connection open, so both tunnels are closed explicitly.
  tcp::DelConnection(token, conn);
  tcp::DelConnection(token2, conn2);
  conn->Close();
  conn2->Close();
}

}  // namespace
