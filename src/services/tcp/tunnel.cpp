#include "services/tcp/tunnel.h"

#include <boost/asio/dispatch.hpp>

namespace talvex::tcp {

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

Tunnel::Tunnel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {
  boost::system::error_code ec;
  auto remote = stream_.next_layer().remote_endpoint(ec);
  peer_ = ec ? std::string("unknown") : FormatEndpoint(remote);
}

void Tunnel::Close() {
  asio::dispatch(GetExecutor(), [self = shared_from_this()] { self->CloseNow(); });
}

void Tunnel::CloseNow() {
  auto& socket = Socket();
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace talvex::tcp
