/*
 * Joins a local VNC server to the server's tunnel port over TLS for the "remote" command.
 * ServeRemote connects the VNC socket first, then the tunnel, handshakes, writes the token line
 * and answers the command with "ok" or an error text. A shared Bridge owns both sockets, and each
 * Pump holds a shared_ptr copy that keeps it alive. When either pump stops, it closes both
 * sockets, so the other pump's pending operation ends too.
 */
#include "tunnel.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace talvex::agentsim {

namespace {

using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
// Awaited operations return their error code with the result instead of throwing, so every step
// checks it by hand.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 32768;

using TlsStream = asio::ssl::stream<tcp::socket>;

struct Bridge {
  Bridge(asio::any_io_executor executor, asio::ssl::context& tls) : vnc(executor), tunnel(executor, tls) {}
  // Errors are dropped because each pump calls this when it ends, so it runs on sockets that may
  // already be closed.
  void CloseBoth() {
    error_code ignored;
    vnc.shutdown(tcp::socket::shutdown_both, ignored);
    vnc.close(ignored);
    // Shuts down only the raw TCP layer and sends no TLS close_notify.
    tunnel.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    tunnel.next_layer().close(ignored);
  }
  tcp::socket vnc;
  TlsStream tunnel;
};

// Either side's end closes both, which ends the other direction too.
template <class From, class To>
asio::awaitable<void> Pump(std::shared_ptr<Bridge> bridge, From& from, To& to) {
  std::array<char, kChunk> buffer;
  for (;;) {
    auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
    // Bytes read are forwarded before the read error is checked, so data that arrives together
    // with end of stream still goes through.
    if (n > 0) {
      auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_tuple);
      if (writeError) break;
    }
    if (readError) break;
  }
  bridge->CloseBoth();
}

common::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& address) {
  // rfind takes the last colon, so "[::1]:5900" gives host "[::1]" and port "5900". An empty host
  // or an empty port fails.
  auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
    return common::Fail("--vnc needs HOST:PORT");
  std::string host = address.substr(0, colon);
  // The size check keeps "[]" unchanged; otherwise "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, address.substr(colon + 1)};
}

}  // namespace

asio::awaitable<void> ServeRemote(std::shared_ptr<Agent> agent, std::shared_ptr<Link> link,
                                  RemoteCommand command) {
  SimShared& shared = agent->Shared();
  auto executor = co_await asio::this_coro::executor;
  auto bridge = std::make_shared<Bridge>(executor, shared.tls);
  auto answer = [&](const std::string& status) {
    link->Send(command.id, "remote", json::object{{"status", status}});
  };

  auto vncAddress = SplitHostPort(shared.config.vnc);
  if (!vncAddress) {
    answer(vncAddress.error());
    co_return;
  }
  tcp::resolver resolver(executor);
  auto [vncResolveError, vncEndpoints] =
      co_await resolver.async_resolve(vncAddress->first, vncAddress->second, use_tuple);
  error_code ec = vncResolveError;
  // ec holds whichever step failed first; connect runs only after resolution succeeds.
  if (!ec) std::tie(ec, std::ignore) = co_await asio::async_connect(bridge->vnc, vncEndpoints, use_tuple);
  if (ec) {
    answer("vnc server: " + ec.message());
    co_return;
  }

  auto [serverResolveError, serverEndpoints] =
      co_await resolver.async_resolve(shared.config.target.host, command.port, use_tuple);
  ec = serverResolveError;
  if (!ec)
    std::tie(ec, std::ignore) =
        co_await asio::async_connect(bridge->tunnel.next_layer(), serverEndpoints, use_tuple);
  if (!ec) std::tie(ec) = co_await bridge->tunnel.async_handshake(asio::ssl::stream_base::client, use_tuple);
  // The token line goes alone, before any byte of the VNC server.
  std::string line = command.token + "\n";
  if (!ec)
    std::tie(ec, std::ignore) = co_await asio::async_write(bridge->tunnel, asio::buffer(line), use_tuple);
  // A failed tunnel step also closes the VNC socket that is already open.
  if (ec) {
    bridge->CloseBoth();
    answer("tunnel: " + ec.message());
    co_return;
  }
  answer("ok");
  // substr logs at most the first 8 characters of the token.
  agent->Note(fmt::format("remote tunnel open for {}", command.token.substr(0, 8)));

  // && waits until both directions have ended.
  co_await (Pump(bridge, bridge->vnc, bridge->tunnel) && Pump(bridge, bridge->tunnel, bridge->vnc));
  agent->Note("remote tunnel closed");
}

}  // namespace talvex::agentsim
