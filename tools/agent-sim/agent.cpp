/*
 * Runs one simulated agent's connection cycle. Run loops over Serve, which connects over TCP
 * (adding TLS for wss), performs the WebSocket handshake, then reads messages and hands each to
 * HandleMessage until the socket ends; Run then pauses before the next attempt. Outgoing messages
 * go through WsLink, where one writer coroutine at a time drains the queue on the agent's strand,
 * so answers keep their order. Stop does not touch the agent's flags, timer or link directly but
 * posts to the strand.
 */
#include "agent.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "commands.h"
#include "common/json.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/version.h"

namespace talvex::agentsim {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

// Makes each awaited operation return its error code as a tuple element instead of throwing, so
// every failure is checked inline.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Bounds both the TCP connect and, later, the WebSocket handshake.
constexpr auto kConnectTimeout = 10s;
// Silence from the server (which pings every 2 seconds) that ends the connection.
constexpr auto kServerSilence = 30s;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The same link serves a plain or a TLS WebSocket; only the stream type differs.
template <class Ws>
class WsLink final : public Link, public std::enable_shared_from_this<WsLink<Ws>> {
 public:
  template <class... Args>
  WsLink(Counters& counters, asio::any_io_executor strand, Args&&... args)
      : ws(strand, std::forward<Args>(args)...), counters_(counters), strand_(std::move(strand)) {}

  // Serializes to one JSON line and queues it. If a writer is already draining, StartWriter does
  // nothing, because that writer picks the new item up on its next turn of the loop.
  void Send(std::int64_t id, std::string_view action, std::optional<json::value> data) override {
    json::object message{{"id", id}, {"action", action}};
    if (data) message.emplace("data", std::move(*data));
    std::string text = common::Serialize(message);
    text.push_back('\n');
    queue_.push_back(std::move(text));
    StartWriter();
  }

  // Only sets a flag; WriteAll sends the close frame after the queue is empty, so answers queued
  // before End still go out first.
  void End() override {
    ending_ = true;
    StartWriter();
  }

  // Dropping the queue and closing the socket makes any pending read or write on the stream fail,
  // which ends both WriteAll and the read loop in Serve.
  void Close() override {
    closed_ = true;
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  asio::any_io_executor Executor() override { return strand_; }

  Ws ws;

 private:
  // The writing_ flag keeps at most one WriteAll running, so frames never interleave on the
  // stream. The coroutine holds a shared pointer, so the link lives on while writes are pending
  // even after Serve drops it.
  void StartWriter() {
    if (writing_ || closed_) return;
    writing_ = true;
    asio::co_spawn(strand_, WriteAll(this->shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> WriteAll(std::shared_ptr<WsLink> self) {
    while (!self->queue_.empty() && !self->closed_) {
      std::string text = std::move(self->queue_.front());
      self->queue_.pop_front();
      auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), use_tuple);
      if (ec) {
        self->Close();
        break;
      }
      self->counters_.sent.fetch_add(1, std::memory_order_relaxed);
    }
    // Reached once the queue is empty or the link is closed. For example, a shutdown answer is
    // queued, End is set, the answer is written, and then the close frame follows.
    if (self->ending_ && !self->closed_) {
      self->closed_ = true;  // nothing more is written; the read loop sees the close reply
      co_await self->ws.async_close(websocket::close_code::normal, use_tuple);
    }
    self->writing_ = false;
  }

  Counters& counters_;
  asio::any_io_executor strand_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool ending_ = false;
  bool closed_ = false;
};

// The TLS stream needs the shared SSL context in its constructor; the plain one takes only the
// strand.
template <class Ws>
std::shared_ptr<WsLink<Ws>> MakeLink(SimShared& shared, asio::any_io_executor strand) {
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    return std::make_shared<WsLink<Ws>>(shared.counters, strand, shared.tls);
  } else {
    return std::make_shared<WsLink<Ws>>(shared.counters, strand);
  }
}

}  // namespace

Agent::Agent(SimShared& shared, asio::any_io_executor strand, AgentState state, std::uint32_t seed)
    : shared_(shared), strand_(strand), pause_(strand), state_(std::move(state)), random_(seed) {}

// Posting moves the flag changes onto the agent's strand. Cancelling the timer ends a pause in Run
// at once, and closing the link ends a read in Serve.
void Agent::Stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopping_ = true;
    self->pause_.cancel();
    if (self->link_) self->link_->Close();
  });
}

// Changes the shared count only on a real transition, so repeated calls with the same value do not
// skew it.
void Agent::SetRegistered(bool registered) {
  if (registered == registered_) return;
  registered_ = registered;
  shared_.counters.registered.fetch_add(registered ? 1 : -1, std::memory_order_relaxed);
  if (registered) Note("registered");
}

// Cycles through 1..99999: after 99999 the next id is 1.
std::int64_t Agent::NextId() {
  lastId_ = lastId_ >= 99999 ? 1 : lastId_ + 1;
  return lastId_;
}

// Each call moves both figures by a random step in [-3, 3) and clamps them. For example, mem 94
// plus 2.5 gives 96.5, which is stored as 95.
json::object Agent::StatusData() {
  std::uniform_real_distribution<double> step(-3.0, 3.0);
  state_.mem = std::clamp(state_.mem + step(random_), 5.0, 95.0);
  state_.cpu = std::clamp(state_.cpu + step(random_), 0.0, 100.0);
  return json::object{{"mem", state_.mem}, {"cpu", state_.cpu}, {"system", shared_.systemDescription}};
}

void Agent::Note(std::string_view text) const {
  if (shared_.verbose) common::LogInfo("{}: {}", state_.serial, text);
}

// The task counts itself in started for its whole life; WaitForAgents in sim.cpp polls this count
// to see when the agents have finished.
asio::awaitable<void> Agent::Run() {
  shared_.counters.started.fetch_add(1, std::memory_order_relaxed);
  while (!stopping_) {
    Next next = shared_.config.target.tls ? co_await Serve<TlsWs>() : co_await Serve<PlainWs>();
    if (stopping_ || next == Next::Stop) break;
    // A real agent waits a little before it tries again; spread the retries.
    auto delay = next == Next::Reconnect ? 2000ms : std::chrono::milliseconds(1000 + random_() % 2000);
    // Restart or update waits a fixed 2000 ms. Any other outcome, including a failed connect,
    // waits 1000 to 2999 ms drawn from the agent's own generator.
    pause_.expires_after(delay);
    co_await pause_.async_wait(use_tuple);
  }
  shared_.counters.started.fetch_sub(1, std::memory_order_relaxed);
}

template <class Ws>
asio::awaitable<Next> Agent::Serve() {
  auto link = MakeLink<Ws>(shared_, strand_);
  Ws& ws = link->ws;
  Counters& counters = shared_.counters;
  const Target& target = shared_.config.target;

  auto& tcp = beast::get_lowest_layer(ws);
  tcp.expires_after(kConnectTimeout);
  // The tcp_stream expiry set above covers this connect, which tries the resolved endpoints in
  // turn.
  auto [connectError, endpoint] = co_await tcp.async_connect(shared_.endpoints, use_tuple);
  beast::error_code ec = connectError;
  if (!ec && !stopping_) {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      // Sets the SNI host name before the TLS handshake.
      SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target.host.c_str());
      std::tie(ec) = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
    }
  }
  if (!ec && !stopping_) {
    // The stream's own deadline is cleared because the WebSocket timeouts below take over: 10 s
    // for the handshake, 30 s of silence, and no pings of our own.
    tcp.expires_never();
    websocket::stream_base::timeout timeouts{kConnectTimeout, kServerSilence, false};
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, fmt::format("talvex-agent-sim/{}", common::kVersion));
    }));
    // A message larger than this limit fails the read, which ends the connection.
    ws.read_message_max(common::limits::kMaxAgentMessage);
    std::string host = target.host + ":" + target.port;
    std::tie(ec) = co_await ws.async_handshake(host, target.path, use_tuple);
  }
  // A failure caused by Stop is not counted. Returning Continue leaves the choice to Run, which
  // breaks because stopping_ is set.
  if (ec || stopping_) {
    if (!stopping_) {
      counters.failures.fetch_add(1, std::memory_order_relaxed);
      Note(fmt::format("connect: {}", ec.message()));
    }
    co_return Next::Continue;
  }

  ws.text(true);
  // Publishing the link lets Stop close this connection.
  link_ = link;
  counters.connected.fetch_add(1, std::memory_order_relaxed);
  Note("connected");

  Next next = Next::Continue;
  beast::flat_buffer buffer;
  while (!stopping_) {
    // Every end of the connection arrives here as a read error: Close, the reply to End's close
    // frame, the idle timeout or the server going away.
    auto [readError, size] = co_await ws.async_read(buffer, use_tuple);
    if (readError) {
      // Counted as a disconnect only when neither Stop nor a handled command ended the link.
      if (!stopping_ && next == Next::Continue) {
        counters.disconnects.fetch_add(1, std::memory_order_relaxed);
        Note(fmt::format("disconnected: {}", readError.message()));
      }
      break;
    }
    counters.received.fetch_add(1, std::memory_order_relaxed);
    // The view points into the buffer, so the buffer is consumed only after decoding has copied
    // what it needs.
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    auto message = DecodeMessage(text);
    buffer.consume(buffer.size());
    if (!message) {
      Note(fmt::format("unreadable message: {}", message.error()));
      continue;
    }
    if (next != Next::Continue) continue;  // ending: wait for the close reply
    next = HandleMessage(*this, link, *message);
    // The answer goes out before the close; the read loop ends with the close reply.
    if (next != Next::Continue) link->End();
  }
  // This cleanup runs on every exit from the loop, so the connected and registered counts return
  // to their earlier values.
  link->Close();
  link_.reset();
  SetRegistered(false);
  counters.connected.fetch_sub(1, std::memory_order_relaxed);
  co_return next;
}

}  // namespace talvex::agentsim
