#pragma once
// One viewer session: the browser's WebSocket joined to an agent's tunnel,
// with one copy loop per direction over pooled 32 KiB buffers.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "services/tcp/tunnel.h"

namespace talvex::vncproxy {

namespace asio = boost::asio;
using boost::system::error_code;

// The browser's end of a session: a WebSocket that sends binary messages.
// Its operations run on the session's strand.
class ViewerSocket {
 public:
  virtual ~ViewerSocket() = default;
  // Up to buffer.size() bytes of message payload, in order across message
  // boundaries. The browser's close (or end of stream) is asio::error::eof.
  virtual asio::awaitable<std::pair<error_code, std::size_t>> ReadSome(asio::mutable_buffer buffer) = 0;
  // One binary message; completes once the bytes are written to the socket.
  virtual asio::awaitable<error_code> Write(asio::const_buffer message) = 0;
  // Sends the close frame (1000, normal closure) and ends the connection.
  // Bounded in time; later calls return at once.
  virtual asio::awaitable<void> Close() = 0;
  // Starts the idle time-out with keep-alive pings; called on the executor
  // the session runs on, before the first read.
  virtual void KeepAlive() {}
  // True when a read would find message bytes at once.
  virtual bool InputBuffered() = 0;
  // The upgrade request's Origin header.
  virtual const std::string& Origin() const = 0;
};

// bcopy: the process-wide pool of copy buffers. A copy loop holds one buffer
// for its whole run; a few idle buffers are kept for the next session.
class BufferPool {
 public:
  class Lease {
   public:
    Lease(BufferPool* pool, std::unique_ptr<std::byte[]> buffer) : pool_(pool), buffer_(std::move(buffer)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (buffer_) pool_->Put(std::move(buffer_));
    }
    asio::mutable_buffer Buffer() const { return asio::buffer(buffer_.get(), BufferPool::kBufferSize); }

   private:
    BufferPool* pool_;
    std::unique_ptr<std::byte[]> buffer_;
  };

  static constexpr std::size_t kBufferSize = 32768;

  explicit BufferPool(std::size_t keepIdle) : keepIdle_(keepIdle) {}
  Lease Take();
  std::size_t IdleCount() const;

 private:
  void Put(std::unique_ptr<std::byte[]> buffer);

  std::size_t keepIdle_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::byte[]>> idle_;
};

BufferPool& bcopy();

class Peer {
 public:
  // Fails with "websocket connection is nil" without a WebSocket; turns TCP
  // keep-alive on for the tunnel with probes every 30 seconds.
  static common::Result<std::shared_ptr<Peer>> NewPeer(std::shared_ptr<ViewerSocket> ws, tcp::TunnelPtr conn);

  // Browser to tunnel, until the browser ends. nullopt for a clean end and
  // for failures that only report this peer's own close.
  asio::awaitable<std::optional<std::string>> ReadSource();
  // Tunnel to browser, until the tunnel ends; the same rules.
  asio::awaitable<std::optional<std::string>> ReadTarget();
  // Closes the WebSocket (close frame 1000), then the tunnel. A second call
  // closes the tunnel at once.
  asio::awaitable<void> Close();

  const std::shared_ptr<ViewerSocket>& Source() const { return source_; }
  const tcp::TunnelPtr& Target() const { return target_; }

 private:
  Peer(std::shared_ptr<ViewerSocket> source, tcp::TunnelPtr target)
      : source_(std::move(source)), target_(std::move(target)) {}
  std::optional<std::string> Failure(std::string_view direction, const error_code& ec) const;

  std::shared_ptr<ViewerSocket> source_;
  tcp::TunnelPtr target_;
  bool closing_ = false;  // on the session's strand
};

// Keep-alive on a tunnel's TCP connection with the given probe period.
common::Status EnableKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds period);

}  // namespace talvex::vncproxy
