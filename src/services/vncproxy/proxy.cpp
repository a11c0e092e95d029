#include "services/vncproxy/proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/options.h"
#include "common/tasks.h"
#include "services/tcp/tcp.h"

namespace talvex::vncproxy {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string RedactToken(std::string_view target) {
  auto query = target.find('?');
  if (query == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, query + 1));
  std::string_view rest = target.substr(query + 1);
  bool first = true;
  while (true) {
    auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    if (!first) out += '&';
    first = false;
    if (pair.starts_with("token=")) {
      out += "token=" + tcp::ShortToken(pair.substr(6));
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

Proxy::Proxy(std::uint32_t logLevel, std::shared_ptr<Logger> sink, TokenHandler tokenHandler)
    : logLevel_(logLevel), logger_(logLevel, std::move(sink)), tokenHandler_(std::move(tokenHandler)) {}

std::size_t Proxy::PeerCount() const {
  std::shared_lock lock(l_);
  return peers_.size();
}

void Proxy::addPeer(const std::shared_ptr<Peer>& peer) {
  std::unique_lock lock(l_);
  peers_.insert(peer);
}

asio::awaitable<void> Proxy::deletePeer(std::shared_ptr<Peer> peer) {
  {
    std::unique_lock lock(l_);
    peers_.erase(peer);
  }
  // Closing waits for the browser's close frame: never under the lock.
  co_await peer->Close();
}

asio::awaitable<void> Proxy::ServeWS(std::shared_ptr<ViewerSocket> ws, web::Request request) {
  auto self = shared_from_this();  // sessions outlive a replaced route table
  logger_.Debug("ServeWS");
  logger_.Debug("request url: {}", RedactToken(request.target));

  auto token = tokenHandler_(request);
  if (!token) {
    logger_.Info("get vnc backend failed: {}", token.error());
    co_await ws->Close();
    co_return;
  }

  // One look-up a second while the agent opens its tunnel.
  const std::int64_t waitSeconds = common::GetOptions()->RemoteTunnelWaitSec;
  tcp::TunnelPtr conn;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::int64_t count = 0; count < waitSeconds && !conn; ++count) {
    logger_.Info("waiting vnc connection for {}", tcp::ShortToken(*token));
    conn = tcp::GetConnection(*token);
    if (!conn) {
      pause.expires_after(1s);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
  if (!conn) {
    // A tunnel that comes later is left to the sweeper.
    logger_.Info("get vnc connection failed");
    co_await ws->Close();
    co_return;
  }

  // The session runs on the tunnel's strand, where the listener's closes of
  // that tunnel run as well.
  auto strand = conn->GetExecutor();
  auto session = Paired(std::move(ws), std::move(conn), std::move(*token));
  co_await asio::co_spawn(strand, std::move(session), asio::use_awaitable);
}

asio::awaitable<void> Proxy::Paired(std::shared_ptr<ViewerSocket> ws, tcp::TunnelPtr conn,
                                    std::string token) {
  auto peer = Peer::NewPeer(ws, conn);
  if (!peer) {
    logger_.Info("new vnc peer failed: {}", peer.error());
    // The tunnel was claimed: leaving it filed would keep it open for good.
    co_await ws->Close();
    conn->CloseNow();
    tcp::DelConnection(token, conn);
    co_return;
  }

  ws->KeepAlive();
  addPeer(*peer);
  auto strand = co_await asio::this_coro::executor;
  common::Spawn(strand, ReadTargetTask(shared_from_this(), *peer));

  auto failure = co_await (*peer)->ReadSource();
  if (failure) logger_.Info("{}", *failure);

  logger_.Info("close peer");
  co_await deletePeer(*peer);
  tcp::DelConnection(token, conn);
}

asio::awaitable<void> Proxy::ReadTargetTask(std::shared_ptr<Proxy> self, std::shared_ptr<Peer> peer) {
  auto failure = co_await peer->ReadTarget();
  if (failure) self->logger_.Info("{}", *failure);
  // The agent's side has ended: end the session for the browser too, which
  // ends the other copy loop and runs the close step.
  co_await peer->Close();
}

}  // namespace talvex::vncproxy
