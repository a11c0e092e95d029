/*
 * Carries the browser's VNC viewer WebSocket from the /socket route into the VNC proxy.
 * HandleVNCSocket first requires an Origin header that parses as a URL or absolute path, then sets
 * an upgrade handler that the transport runs after the reply. ServeUpgrade picks the plain or TLS
 * stream, ServeViewer wraps it in a BeastViewerSocket and performs the WebSocket accept, and on
 * success the proxy takes over through the ViewerSocket interface. The socket object is shared so
 * the close timer can keep it alive; its time-outs switch from handshake-only at accept to idle
 * pings when the proxy calls KeepAlive.
 */
#include "services/web/remote.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "common/limits.h"
#include "common/log.h"
#include "services/tcp/tcp.h"
#include "services/web/websocket_upgrade.h"

namespace talvex::web {

namespace {

namespace asio = boost::asio;
namespace websocket = beast::websocket;
namespace limits = common::limits;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The browser's WebSocket over the plain or TLS connection.
template <class Stream>
class BeastViewerSocket final : public vncproxy::ViewerSocket,
                                public std::enable_shared_from_this<BeastViewerSocket<Stream>> {
 public:
  BeastViewerSocket(Stream stream, std::string origin) : ws_(std::move(stream)), origin_(std::move(origin)) {}

  asio::awaitable<error_code> Accept(const HttpRequest& request) {
    // The WebSocket's own time-outs replace the HTTP reading deadline. Only
    // the handshake is timed here: the idle timer and its pings run on the
    // executor that arms them, so they start once the session has moved to
    // the tunnel's strand (KeepAlive).
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits::kViewerHandshakeTimeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "Talvex"); }));
    // Binary frames for the VNC byte stream.
    ws_.binary(true);
    ws_.auto_fragment(false);  // one chunk, one frame
    auto [ec] = co_await ws_.async_accept(request, kTuple);
    co_return ec;
  }

  // Called by the proxy once the session runs on its strand; from then on a browser that stops
  // answering pings is dropped after the idle time-out.
  void KeepAlive() override {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits::kViewerHandshakeTimeout;
    timeout.idle_timeout = limits::kViewerIdleTimeout;  // a vanished browser misses the pings
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
  }

  asio::awaitable<std::pair<error_code, std::size_t>> ReadSome(asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await ws_.async_read_some(buffer, kTuple);
    // A close from the browser is reported as end of stream, the same signal a plain socket gives.
    if (ec == websocket::error::closed) ec = asio::error::eof;
    co_return std::pair{ec, n};
  }

  asio::awaitable<error_code> Write(asio::const_buffer message) override {
    auto [ec, n] = co_await ws_.async_write(message, kTuple);
    co_return ec;
  }

  // Runs once per socket; later calls return at once. The timer holds a shared pointer, so the
  // object outlives the close if the timer fires first, and the socket is closed in every case at
  // the end.
  asio::awaitable<void> Close() override {
    if (closing_) co_return;
    closing_ = true;
    if (ws_.is_open()) {
      // A browser that does not answer the close frame, or does not read,
      // has its connection cut when the time is up.
      asio::steady_timer deadline(co_await asio::this_coro::executor, limits::kViewerCloseTimeout);
      deadline.async_wait([self = this->shared_from_this()](error_code ec) {
        if (!ec) self->CutConnection();
      });
      auto reason = websocket::close_reason(websocket::close_code::normal);
      co_await ws_.async_close(reason, kTuple);
      deadline.cancel();
    }
    CutConnection();
  }

  // Whether bytes can be read without waiting: over TLS the check goes through tcp::InputBuffered
  // with the TLS handle, over a plain socket it is the kernel's available count.
  bool InputBuffered() override {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      return tcp::InputBuffered(ws_.next_layer().native_handle(), socket);
    } else {
      error_code ec;
      return socket.available(ec) > 0 && !ec;
    }
  }

  const std::string& Origin() const override { return origin_; }

 private:
  void CutConnection() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<Stream> ws_;
  std::string origin_;
  bool closing_ = false;  // on the session's strand
};

template <class Stream>
asio::awaitable<void> ServeViewer(Stream stream, UpgradeContext context,
                                  std::shared_ptr<vncproxy::Proxy> proxy) {
  // The Origin header is kept for the proxy before the request view is moved into the session.
  auto origin = std::string(context.view.Header("Origin"));
  auto ws = std::make_shared<BeastViewerSocket<Stream>>(std::move(stream), std::move(origin));
  // A request that is no WebSocket upgrade has been answered by the accept.
  if (auto ec = co_await ws->Accept(context.request)) co_return;
  co_await proxy->ServeWS(ws, std::move(context.view));
}

asio::awaitable<void> ServeUpgrade(std::shared_ptr<vncproxy::Proxy> proxy, UpgradableStream stream,
                                   UpgradeContext context) {
  // Visit hands the concrete plain or TLS stream to the lambda; context and proxy are moved
  // because only one branch runs.
  auto session = stream.Visit(
      [&](auto& raw) { return ServeViewer(std::move(raw), std::move(context), std::move(proxy)); });
  co_await std::move(session);
}

}  // namespace

std::shared_ptr<vncproxy::Proxy> newVNCProxy() {
  return std::make_shared<vncproxy::Proxy>(vncproxy::kLogInfo | vncproxy::kLogDebug,
                                           vncproxy::ProcessLogger(), vncTokenHandler);
}

common::Result<std::string> vncTokenHandler(const Request& request) {
  std::string token = request.Query("token").value_or("");
  // The literal "undefined" is logged as is, any other token only in its shortened form.
  common::LogDebug("vnc socket token: {}", token == "undefined" ? token : tcp::ShortToken(token));
  if (token.empty() || token == "undefined") return common::Fail("no token provided");
  return token;
}

bool OriginIsUrl(std::string_view origin) {
  if (origin.empty()) return false;
  if (origin.front() == '/') return boost::urls::parse_origin_form(origin).has_value();
  return boost::urls::parse_uri(origin).has_value();
}

// The proxy pointer is copied into both the route handler and each upgrade handler, keeping it
// alive for every session.
Handler HandleVNCSocket(std::shared_ptr<vncproxy::Proxy> proxy) {
  return [proxy](Request& request, Response& response) -> asio::awaitable<void> {
    if (!OriginIsUrl(request.Header("Origin"))) {
      response.status = 403;
      response.body.clear();
      co_return;
    }
    // No body is written; the transport runs this after the handler returns, on the upgraded
    // connection.
    response.upgrade = [proxy](UpgradableStream stream, UpgradeContext context) {
      return ServeUpgrade(proxy, std::move(stream), std::move(context));
    };
  };
}

}  // namespace talvex::web
