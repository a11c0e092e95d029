/*
 * Wraps an accepted socket in a TLS stream and records the peer address at construction. It reads
 * bytes OpenSSL already holds without waiting, and closes the socket on the tunnel's strand.
 */
#include "services/tcp/tunnel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <climits>

namespace talvex::tcp {

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

// context_ is declared before stream_, so it is initialized first and *context_ is valid here.
Tunnel::Tunnel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {
  boost::system::error_code ec;
  auto remote = stream_.next_layer().remote_endpoint(ec);
  // The peer may already be gone at accept time; the address is then "unknown".
  peer_ = ec ? std::string("unknown") : FormatEndpoint(remote);
}

bool InputBuffered(SSL* ssl, asio::ip::tcp::socket& socket) {
  if (SSL_pending(ssl) > 0) return true;
  BIO* engineInput = SSL_get_rbio(ssl);
  if (engineInput && BIO_ctrl_pending(engineInput) > 0) return true;
  boost::system::error_code ec;
  // A failed query counts as nothing waiting.
  return socket.available(ec) > 0 && !ec;
}

bool Tunnel::InputBuffered() {
  return tcp::InputBuffered(stream_.native_handle(), Socket());
}

std::size_t Tunnel::ReadBuffered(asio::mutable_buffer buffer) {
  SSL* ssl = stream_.native_handle();
  BIO* engineInput = SSL_get_rbio(ssl);
  std::size_t total = 0;
  while (total < buffer.size()) {
    // Stops once neither decrypted bytes nor buffered ciphertext remain, so SSL_read never needs
    // the socket.
    if (SSL_pending(ssl) <= 0 && (!engineInput || BIO_ctrl_pending(engineInput) == 0)) break;
    // SSL_read takes an int length, so larger buffers are clamped.
    int room = static_cast<int>(std::min<std::size_t>(buffer.size() - total, INT_MAX));
    int n = SSL_read(ssl, static_cast<char*>(buffer.data()) + total, room);
    if (n <= 0) {
      // An incomplete record, or an end or failure that the next
      // asynchronous read reports.
      ERR_clear_error();
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void Tunnel::Close() {
  // shared_from_this keeps the tunnel alive until the close runs; dispatch runs it at once when
  // already on the strand.
  asio::dispatch(GetExecutor(), [self = shared_from_this()] { self->CloseNow(); });
}

void Tunnel::CloseNow() {
  auto& socket = Socket();
  // Repeat closes, from Sweep, FileConnection or the proxy, do nothing.
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace talvex::tcp
