/*
 * Accepts agent tunnels and files them by token until the VNC proxy claims them. Thread loads the
 * TLS material on the blocking pool and opens the acceptor on a strand, then publishes it only if
 * no restart came meanwhile. It then runs AcceptLoop, which spawns handler on each tunnel's own
 * strand. handler completes the handshake and reads the token line under one deadline, then files
 * the tunnel in the mutex-guarded map. GetConnection claims an entry and DelConnection removes it.
 * Sweep, run periodically by one Sweeper, closes unclaimed tunnels that are too old.
 */
#include "services/tcp/tcp.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <unordered_map>

#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "common/security.h"
#include "common/tasks.h"
#include "services/tcp/tls_material.h"

namespace talvex::tcp {

namespace {

namespace limits = common::limits;
using asio::as_tuple;
using asio::use_awaitable;
using boost::system::error_code;

// One filed tunnel.
struct connection {
  TunnelPtr conn;
  std::int64_t taken = 0;  // claims; a claimed tunnel is never swept
  // The time given to FileConnection; Sweep measures an entry's age from it.
  common::Time created;
};

std::mutex mutex;  // guards connections and the records in it
// Keyed by token, one tunnel per token: filing again under a token replaces the old entry.
std::unordered_map<std::string, connection> connections;

// The open listener, for Restart. Each start takes a new generation, so a
// start that was overtaken by a restart closes what it opened.
struct Listener {
  explicit Listener(asio::any_io_executor executor) : acceptor(std::move(executor)) {}
  asio::ip::tcp::acceptor acceptor;
};
// Guards tcpServer and generation.
std::mutex serverMutex;
std::shared_ptr<Listener> tcpServer;
std::uint64_t generation = 0;  // under serverMutex

// Thread runs again on every Restart, but only the first run spawns the sweeper.
std::once_flag sweeperStarted;

// The six C-locale white space characters, tested directly so the locale cannot change the result.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text of a failed handshake or token read.
std::string ReadErrorText(const error_code& ec, bool timedOut, bool handshake) {
  // Checked first: expiry closes the socket, and the error that produces would otherwise hide the
  // timeout.
  if (timedOut) return "i/o timeout";
  // A peer that drops TCP without a TLS close_notify reports stream_truncated; both read as "EOF".
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "EOF";
  // async_read_until reports not_found when the buffer reaches its size limit without a line feed.
  if (ec == asio::error::not_found)
    return "token line longer than " + std::to_string(limits::kTunnelReadAhead) + " bytes";
  return handshake ? "tls handshake: " + ec.message() : ec.message();
}

asio::awaitable<void> handler(TunnelPtr conn) {
  const std::string& peer = conn->PeerAddress();
  common::LogInfo("new connection from {}", peer);

  // The deadline covers the TLS handshake and the token line; expiry closes
  // the socket, which ends whichever of the two is in progress.
  struct DeadlineState {
    bool timedOut = false;
    bool lineRead = false;
  };
  // The timer's handler is on the tunnel's strand, like this coroutine, so the flags need no lock.
  // The shared pointer keeps them valid if the handler runs after this frame is gone.
  auto state = std::make_shared<DeadlineState>();
  asio::steady_timer deadline(conn->GetExecutor(), limits::kTunnelTokenDeadline);
  deadline.async_wait([conn, state](error_code ec) {
    // An expiry already queued when the line completes cannot be cancelled; lineRead stops it from
    // closing a tunnel that is about to be filed.
    if (ec || state->lineRead) return;
    state->timedOut = true;
    conn->CloseNow();
  });

  auto [handshakeError] =
      co_await conn->GetStream().async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
  if (handshakeError) {
    common::LogError("tcp handler {} read: {}", peer, ReadErrorText(handshakeError, state->timedOut, true));
    conn->CloseNow();
    co_return;
  }
  // Bytes after the line feed that arrive with the line are dropped with the
  // read-ahead buffer: agents send the line by itself.
  std::string readAhead;
  // lineLength counts up to and including the '\n'; the buffer may not grow past kTunnelReadAhead.
  auto [readError, lineLength] = co_await asio::async_read_until(
      conn->GetStream(), asio::dynamic_buffer(readAhead, limits::kTunnelReadAhead), '\n',
      as_tuple(use_awaitable));
  if (readError) {
    common::LogError("tcp handler {} read: {}", peer, ReadErrorText(readError, state->timedOut, false));
    conn->CloseNow();
    co_return;
  }

  state->lineRead = true;
  deadline.cancel();

  // The '\n' stays in the view; ParseTokenLine trims it with the other white space.
  auto token = ParseTokenLine(std::string_view(readAhead).substr(0, lineLength));
  if (!token) {
    common::LogError("tcp handler {}: {}", peer, token.error());
    conn->CloseNow();
    co_return;
  }

  common::LogInfo("tcp handler {} token: {}", peer, ShortToken(*token));
  // From here the map's entry owns the tunnel until a proxy claims it or Sweep drops it.
  FileConnection(*token, std::move(conn), common::Now());
}

asio::awaitable<void> Sweeper() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(limits::kTunnelSweepPeriod);
    co_await timer.async_wait(use_awaitable);
    // Sweep takes the mutex, so the sweep runs alongside filing and claiming without further
    // coordination.
    Sweep(common::Now());
  }
}

// Options are set first, then the chain, then the key; the first error returns with a prefix
// naming the part that failed.
common::Result<std::shared_ptr<asio::ssl::context>> MakeContext(const TlsMaterial& material) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  error_code ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use,
                       ec);
  if (!ec) context->use_certificate_chain(asio::buffer(material.certificatePem), ec);
  if (ec) return common::Fail("certificate: " + ec.message());
  context->use_private_key(asio::buffer(material.privateKeyPem), asio::ssl::context::pem, ec);
  if (ec) return common::Fail("private key: " + ec.message());
  return context;
}

// Every interface, IPv6 and IPv4 together where the system allows it.
common::Status OpenAcceptor(asio::ip::tcp::acceptor& acceptor, std::int64_t port) {
  // Prefix of every error text; for example, port 8443 gives "listen tcp :8443: ...".
  std::string where = "listen tcp :" + std::to_string(port);
  // Checked before the narrowing cast, so 70000 fails instead of wrapping to 4464.
  if (port < 0 || port > 65535) return common::Fail(where + ": invalid port");
  auto portNumber = static_cast<unsigned short>(port);
  error_code ec;
  acceptor.open(asio::ip::tcp::v6(), ec);
  if (!ec) {
    // With v6_only off, IPv4 clients arrive as IPv4-mapped addresses on the same socket.
    acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v6(), portNumber), ec);
    // Any IPv6 failure closes the socket, so the is_open test below falls back to IPv4.
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
    }
  }
  if (!acceptor.is_open()) {
    // Drops the IPv6 error so only the IPv4 attempt's outcome is reported.
    ec.clear();
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), portNumber), ec);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return common::Fail(where + ": " + ec.message());
  }
  return common::Ok();
}

asio::awaitable<void> AcceptLoop(std::shared_ptr<Listener> listener,
                                 std::shared_ptr<asio::ssl::context> context) {
  // Back-off after failed accepts: 5, 10, 20, 40 ms and so on, capped at kTunnelAcceptRetryMax and
  // reset by the next successful accept.
  auto pause = std::chrono::milliseconds(5);
  asio::steady_timer retry(co_await asio::this_coro::executor);
  for (;;) {
    // Each tunnel gets a strand of its own: the proxy's two copy loops and
    // every close run on it.
    auto [ec, socket] = co_await listener->acceptor.async_accept(asio::make_strand(common::IoContext()),
                                                                 as_tuple(use_awaitable));
    // Restart's close aborts the pending accept; either sign ends the loop without logging.
    if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: try again after a growing pause.
      common::LogWarning("tcp accept: {}", ec.message());
      retry.expires_after(pause);
      // as_tuple keeps a cancelled wait from throwing out of the loop.
      co_await retry.async_wait(as_tuple(use_awaitable));
      pause = std::min<std::chrono::milliseconds>(pause * 2, limits::kTunnelAcceptRetryMax);
      continue;
    }
    pause = std::chrono::milliseconds(5);
    auto conn = std::make_shared<Tunnel>(std::move(socket), context);
    auto strand = conn->GetExecutor();
    // Spawned, not awaited: a slow handshake never holds up the next accept.
    common::Spawn(strand, handler(std::move(conn)));
  }
}

}  // namespace

// substr clamps, so a token shorter than 8 characters is returned whole.
std::string ShortToken(std::string_view token) {
  return std::string(token.substr(0, 8));
}

// For example, " <uuid>\r\n" yields the uuid, "\r\n" yields "empty token", and any other non-uuid
// text yields "malfunctioned token".
common::Result<std::string> ParseTokenLine(std::string_view line) {
  while (!line.empty() && IsWhiteSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsWhiteSpace(line.back())) line.remove_suffix(1);
  if (line.empty()) return common::Fail("empty token");
  if (!common::IsUuid(line)) return common::Fail("malfunctioned token");
  return std::string(line);
}

void FileConnection(const std::string& token, TunnelPtr conn, common::Time created) {
  std::lock_guard lock(mutex);
  auto [entry, inserted] = connections.try_emplace(token);
  // The displaced tunnel is closed through its strand, which is safe under the mutex. Filing the
  // same tunnel again does not close it.
  if (!inserted && entry->second.conn && entry->second.conn != conn) entry->second.conn->Close();
  // The claim count is reset, so a refiled token can be claimed again.
  entry->second = connection{std::move(conn), 0, created};
  common::LogInfo("saved token {}", ShortToken(token));
}

TunnelPtr GetConnection(std::string_view token) {
  std::lock_guard lock(mutex);
  auto entry = connections.find(std::string(token));
  // One session per tunnel: two viewers on one RFB stream would each read
  // part of the other's bytes.
  if (entry == connections.end() || entry->second.taken != 0) return nullptr;
  // The entry stays filed while claimed; a second claim gets nullptr until DelConnection removes
  // it.
  ++entry->second.taken;
  return entry->second.conn;
}

void DelConnection(const std::string& token, const TunnelPtr& expected) {
  common::LogInfo("deleted token {}", ShortToken(token));
  std::lock_guard lock(mutex);
  auto entry = connections.find(token);
  if (entry == connections.end()) return;
  // A null expected removes whatever is filed; otherwise a newer tunnel under the token is left
  // alone.
  if (expected && entry->second.conn != expected) return;
  connections.erase(entry);
}

std::size_t ConnectionCount() {
  std::lock_guard lock(mutex);
  return connections.size();
}

void Sweep(common::Time now) {
  std::lock_guard lock(mutex);
  for (auto entry = connections.begin(); entry != connections.end();) {
    if (entry->second.taken != 0) {
      ++entry;
      continue;
    }
    // Age in fractional minutes: if the limit were 10, an entry filed 10 min 30 s ago has age 10.5
    // and is removed, while one at exactly 10.0 stays.
    auto age = std::chrono::duration<double, std::ratio<60>>(now - entry->second.created).count();
    if (age <= limits::kTunnelMaxUnclaimedMinutes) {
      ++entry;
      continue;
    }
    common::LogWarning("timeouted connection for {}", ShortToken(entry->first));
    if (entry->second.conn) entry->second.conn->Close();
    entry = connections.erase(entry);
  }
}

asio::awaitable<void> Thread() {
  // Taken before anything else, so a Restart during the slow loading below invalidates this start.
  std::uint64_t myGeneration;
  {
    std::lock_guard lock(serverMutex);
    myGeneration = generation;
  }
  auto options = common::GetOptions();
  common::LogInfo("starting tcp server on {} port", options->TCPPort);

  auto load = [options] { return LoadTlsMaterial(*options); };
  // Loading may generate and write a key pair, so it runs on the blocking pool.
  auto material = co_await common::RunBlocking(std::move(load));
  if (!material) common::LogPanic("tcp: {}", material.error());
  auto context = MakeContext(*material);
  if (!context) common::LogPanic("tcp: {}", context.error());

  // The acceptor lives on a strand, where Restart closes it.
  auto listener = std::make_shared<Listener>(asio::make_strand(common::IoContext()));
  if (auto status = OpenAcceptor(listener->acceptor, options->TCPPort); !status)
    common::LogPanic("tcp: {}", status.error());
  {
    std::lock_guard lock(serverMutex);
    // Any Restart since the snapshot bumped generation; this listener is discarded and never
    // published.
    if (myGeneration != generation) {
      // A restart came while this start was loading its key material.
      error_code ignored;
      listener->acceptor.close(ignored);
      co_return;
    }
    tcpServer = listener;
  }

  std::call_once(sweeperStarted, [] { common::Spawn(Sweeper()); });

  auto executor = listener->acceptor.get_executor();
  // The loop runs on the acceptor's strand, so its accepts and Restart's close never overlap;
  // Thread ends when the loop does.
  co_await asio::co_spawn(executor, AcceptLoop(listener, std::move(*context)), use_awaitable);
}

void Restart() {
  std::shared_ptr<Listener> current;
  {
    std::lock_guard lock(serverMutex);
    // Bumped even with nothing published, so a start still loading discards its listener.
    ++generation;
    current = std::exchange(tcpServer, nullptr);
  }
  // Nothing to close: either no start yet or one still loading, which the generation bump already
  // cancels.
  if (!current) {
    common::Spawn(Thread());
    return;
  }
  // The old port is released before the new listener binds.
  asio::post(current->acceptor.get_executor(), [current] {
    error_code ignored;
    current->acceptor.close(ignored);
    // Spawned only after the close, so the new bind does not meet the old socket.
    common::Spawn(Thread());
  });
}

}  // namespace talvex::tcp
