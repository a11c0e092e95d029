#pragma once
// The VNC WebSocket proxy: joins a viewer's WebSocket to the agent tunnel
// filed under the session's token and copies bytes both ways.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "common/errors.h"
#include "services/vncproxy/log.h"
#include "services/vncproxy/peer.h"
#include "services/web/http_types.h"

namespace talvex::vncproxy {

// Takes the session's token out of the upgrade request.
using TokenHandler = std::function<common::Result<std::string>(const web::Request&)>;

class Proxy : public std::enable_shared_from_this<Proxy> {
 public:
  Proxy(std::uint32_t logLevel, std::shared_ptr<Logger> sink, TokenHandler tokenHandler);

  // One viewer session, from the accepted WebSocket to its end. The
  // WebSocket is closed when it returns.
  boost::asio::awaitable<void> ServeWS(std::shared_ptr<ViewerSocket> ws, web::Request request);

  // Live sessions of this instance.
  std::size_t PeerCount() const;

 private:
  boost::asio::awaitable<void> Paired(std::shared_ptr<ViewerSocket> ws, tcp::TunnelPtr conn,
                                      std::string token);
  static boost::asio::awaitable<void> ReadTargetTask(std::shared_ptr<Proxy> self, std::shared_ptr<Peer> peer);
  void addPeer(const std::shared_ptr<Peer>& peer);
  boost::asio::awaitable<void> deletePeer(std::shared_ptr<Peer> peer);

  std::uint32_t logLevel_;
  MaskedLogger logger_;
  std::unordered_set<std::shared_ptr<Peer>> peers_;
  mutable std::shared_mutex l_;  // guards peers_
  TokenHandler tokenHandler_;
};

// The request target with the value of "token" cut to the short form that
// log lines carry.
std::string RedactToken(std::string_view target);

}  // namespace talvex::vncproxy
