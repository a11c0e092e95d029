#pragma once
// One agent tunnel: the accepted TLS connection that carries a VNC stream.
// The listener files it under its token; the proxy that claims it reads and
// writes the same stream.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

namespace talvex::tcp {

namespace asio = boost::asio;

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

  // The socket's executor must be a strand: every operation on the stream
  // (handshake, token read, proxy copies, close) runs on it.
  Tunnel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context);

  Stream& GetStream() { return stream_; }
  asio::ip::tcp::socket& Socket() { return stream_.next_layer(); }
  asio::any_io_executor GetExecutor() { return stream_.get_executor(); }
  // "host:port" of the agent, as it was at accept time.
  const std::string& PeerAddress() const { return peer_; }
  // True when a read would find bytes at once (decrypted, still encrypted
  // in the TLS engine, or in the socket). On the strand.
  bool InputBuffered();
  // Decrypts what the TLS engine already holds into the buffer, without
  // waiting for the socket: many small records cost one asynchronous read.
  // On the strand, while no other read of the stream is in progress.
  std::size_t ReadBuffered(asio::mutable_buffer buffer);

  // Closes the TCP connection from any thread: the close runs on the
  // tunnel's strand, so it never races an operation in progress.
  void Close();
  // The same, for code already running on the strand.
  void CloseNow();

 private:
  std::shared_ptr<asio::ssl::context> context_;  // outlives the stream built from it
  Stream stream_;
  std::string peer_;
};

using TunnelPtr = std::shared_ptr<Tunnel>;

// Bytes waiting in a TLS engine (decrypted or not) or in its socket.
bool InputBuffered(SSL* ssl, asio::ip::tcp::socket& socket);

// "host:port", "[v6]:port"; IPv4-mapped IPv6 addresses in their IPv4 form.
std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace talvex::tcp
