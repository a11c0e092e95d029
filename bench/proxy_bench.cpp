// Throughput driver of the VNC proxy benchmark (bench/proxy_bench.py runs
// it): one browser WebSocket and one agent-side TCP connection through a
// proxy, bytes pushed one way, the time until the other end has them all.
//
//   proxy_bench --direction t2w|w2t --message BYTES --total BYTES --ws URL
//               (--tunnel-port PORT --token TOKEN | --target-listen PORT)
//
// With --tunnel-port the agent side is a TLS tunnel to the Talvex server
// (token line first); with --target-listen it is the TCP connection that a
// proxy such as websockify opens to its target. Prints one line:
//   bytes=N seconds=S mib_per_s=X
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Defaults are 64 KiB per message and 256 MiB in total (256 << 20 = 268 435 456 bytes). After
// Parse, wsPort is set and exactly one of tunnelPort and targetListen is nonzero.
struct Config {
  std::string direction;
  std::size_t message = 65536;
  std::size_t total = 256u << 20;
  std::string host = "127.0.0.1";
  std::string wsPort;
  std::string wsTarget = "/";
  unsigned short tunnelPort = 0;
  std::string token;
  unsigned short targetListen = 0;
};

// The whole text must parse as an unsigned decimal. An empty value, a suffix such as "64k" or a
// value too large for size_t throws.
std::size_t Number(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw std::runtime_error("bad number " + std::string(text));
  return value;
}

Config Parse(int argc, char** argv) {
  Config config;
  // Options are read as key/value pairs. A last key with no value after it is ignored, because the
  // loop needs i + 1 < argc.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i], value = argv[i + 1];
    if (key == "--direction") {
      config.direction = value;
    } else if (key == "--message") {
      config.message = Number(value);
    } else if (key == "--total") {
      config.total = Number(value);
    } else if (key == "--ws") {
      // ws://HOST:PORT/PATH?QUERY
      std::string_view rest = value.substr(value.find("://") + 3);
      auto slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      config.wsTarget = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
      auto colon = authority.rfind(':');
      config.host = std::string(authority.substr(0, colon));
      config.wsPort = std::string(authority.substr(colon + 1));
    } else if (key == "--tunnel-port") {
      config.tunnelPort = static_cast<unsigned short>(Number(value));
    } else if (key == "--token") {
      config.token = value;
    } else if (key == "--target-listen") {
      config.targetListen = static_cast<unsigned short>(Number(value));
    } else {
      throw std::runtime_error("unknown option " + std::string(key));
    }
  }
  if (config.direction != "t2w" && config.direction != "w2t") throw std::runtime_error("--direction t2w|w2t");
  if (config.wsPort.empty()) throw std::runtime_error("--ws is required");
  // !a == !b holds when both ports are zero or both are set, so exactly one agent-side mode must
  // be chosen.
  if (!config.tunnelPort == !config.targetListen) throw std::runtime_error("--tunnel-port or --target-listen");
  return config;
}

// With this completion token an operation returns (error_code, result) instead of throwing. Each
// call site then raises its own runtime_error with a prefix naming the failed side.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The agent's side: a TLS tunnel or a plain TCP connection.
struct AgentSide {
  // Both streams are always constructed; useTls picks the one that is used. With verify_none the
  // TLS handshake accepts whatever certificate the tunnel server presents.
  explicit AgentSide(asio::io_context& io) : ssl(asio::ssl::context::tls_client), tls(io, ssl), plain(io) {
    ssl.set_verify_mode(asio::ssl::verify_none);
  }
  template <class Buffer>
  asio::awaitable<std::size_t> ReadSome(const Buffer& buffer) {
    // Returns after the first chunk arrives, which may be smaller than the buffer. The caller
    // keeps its own count.
    auto [ec, n] = useTls ? co_await tls.async_read_some(buffer, kTuple) : co_await plain.async_read_some(buffer, kTuple);
    if (ec) throw std::runtime_error("agent read: " + ec.message());
    co_return n;
  }
  template <class Buffer>
  asio::awaitable<void> Write(const Buffer& buffer) {
    // async_write completes only when the whole buffer has been written.
    auto [ec, n] =
        useTls ? co_await asio::async_write(tls, buffer, kTuple) : co_await asio::async_write(plain, buffer, kTuple);
    if (ec) throw std::runtime_error("agent write: " + ec.message());
  }
  asio::ssl::context ssl;
  asio::ssl::stream<tcp::socket> tls;
  tcp::socket plain;
  bool useTls = false;
};

// The clock starts before either coroutine runs. operator&& runs sender and receiver concurrently
// and finishes when both have finished. The measured time therefore ends when the receiving side
// has counted total bytes. An exception in either side ends the measurement with that exception.
asio::awaitable<double> Measure(const Config& config, websocket::stream<beast::tcp_stream>& ws, AgentSide& agent) {
  std::vector<char> data(config.message, 'x');
  std::vector<char> sink(1 << 16);
  auto started = std::chrono::steady_clock::now();

  auto sendWs = [&]() -> asio::awaitable<void> {
    // Whole messages are sent until at least total bytes are out. For example, total 100 with
    // message 64 sends two messages, 128 bytes.
    for (std::size_t sent = 0; sent < config.total; sent += config.message) {
      auto [ec, n] = co_await ws.async_write(asio::buffer(data), kTuple);
      if (ec) throw std::runtime_error("ws write: " + ec.message());
    }
  };
  auto receiveAgent = [&]() -> asio::awaitable<void> {
    // The 64 KiB sink is reused for every read. Counting stops as soon as total bytes have
    // arrived.
    for (std::size_t got = 0; got < config.total;) got += co_await agent.ReadSome(asio::buffer(sink));
  };
  auto sendAgent = [&]() -> asio::awaitable<void> {
    for (std::size_t sent = 0; sent < config.total; sent += config.message) co_await agent.Write(asio::buffer(data));
  };
  auto receiveWs = [&]() -> asio::awaitable<void> {
    for (std::size_t got = 0; got < config.total;) {
      // async_read_some returns parts of the frame payload rather than whole messages, so only the
      // byte count matters here.
      auto [ec, n] = co_await ws.async_read_some(asio::buffer(sink), kTuple);
      if (ec) throw std::runtime_error("ws read: " + ec.message());
      got += n;
    }
  };
  if (config.direction == "w2t") {
    co_await (sendWs() && receiveAgent());
  } else {
    co_await (sendAgent() && receiveWs());
  }
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The agent side is set up first. It is either connected, TLS-handshaken and sent the token, or a
// listener is opened. Then the WebSocket is connected and handshaken. Only after that is the
// target connection accepted, so a proxy that dials its target when the browser arrives finds the
// port already listening.
asio::awaitable<void> Run(const Config& config, asio::io_context& io) {
  auto executor = co_await asio::this_coro::executor;
  AgentSide agent(io);
  tcp::resolver resolver(executor);
  std::optional<tcp::acceptor> acceptor;

  if (config.tunnelPort) {
    agent.useTls = true;
    co_await agent.tls.next_layer().async_connect({asio::ip::make_address(config.host), config.tunnelPort},
                                                  asio::use_awaitable);
    co_await agent.tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    // The token ends with a newline and is written before any payload, so it arrives as the first
    // line on the tunnel.
    std::string line = config.token + "\n";
    co_await asio::async_write(agent.tls, asio::buffer(line), asio::use_awaitable);
  } else {
    acceptor.emplace(executor, tcp::endpoint(asio::ip::make_address(config.host), config.targetListen));
  }

  websocket::stream<beast::tcp_stream> ws(executor);
  auto endpoints = co_await resolver.async_resolve(config.host, config.wsPort, asio::use_awaitable);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
  // The decorator adds an Origin header to the upgrade request.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(beast::http::field::origin, "http://127.0.0.1"); }));
  // With binary frames and no automatic fragmentation, each write is one frame of `message` bytes.
  // In Beast, a read_message_max of 0 removes the size limit on incoming messages.
  ws.binary(true);
  ws.auto_fragment(false);
  ws.read_message_max(0);
  co_await ws.async_handshake(config.host + ":" + config.wsPort, config.wsTarget, asio::use_awaitable);
  if (acceptor) agent.plain = co_await acceptor->async_accept(asio::use_awaitable);

  double seconds = co_await Measure(config, ws, agent);
  // Example: 256 MiB in 2.0 s prints mib_per_s=128.0 (268435456 / 2 / 1048576).
  std::printf("bytes=%zu seconds=%.4f mib_per_s=%.1f\n", config.total, seconds,
              static_cast<double>(config.total) / seconds / (1 << 20));
  // Close errors are ignored. The agent socket that was never opened is closed too, which does no
  // harm.
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  agent.plain.close(ignored);
  agent.tls.next_layer().close(ignored);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Config config = Parse(argc, argv);
    asio::io_context io;
    std::exception_ptr failure;
    // The completion handler only stores the exception. It is rethrown after io.run() returns, so
    // the catch below prints it and returns 1.
    asio::co_spawn(io, Run(config, io), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "proxy_bench: %s\n", error.what());
    return 1;
  }
}
