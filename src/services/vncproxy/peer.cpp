#include "services/vncproxy/peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/limits.h"

namespace talvex::vncproxy {

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
static_assert(BufferPool::kBufferSize == common::limits::kProxyChunk);
}  // namespace

BufferPool::Lease BufferPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto buffer = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(buffer));
    }
  }
  return Lease(this, std::make_unique_for_overwrite<std::byte[]>(kBufferSize));
}

void BufferPool::Put(std::unique_ptr<std::byte[]> buffer) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < keepIdle_) idle_.push_back(std::move(buffer));
}

std::size_t BufferPool::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

BufferPool& bcopy() {
  static BufferPool pool(common::limits::kProxyIdleBuffers);
  return pool;
}

common::Result<std::shared_ptr<Peer>> Peer::NewPeer(std::shared_ptr<ViewerSocket> ws, tcp::TunnelPtr conn) {
  if (!ws) return common::Fail("websocket connection is nil");
  auto period = std::chrono::duration_cast<std::chrono::seconds>(common::limits::kProxyKeepAlive);
  if (auto status = EnableKeepAlive(conn->Socket(), period); !status) return common::Fail(status.error());
  return std::shared_ptr<Peer>(new Peer(std::move(ws), std::move(conn)));
}

// Each chunk is written whole before the next read: a slow reader on either
// side slows the writer on the other, and nothing is held beyond one chunk.
asio::awaitable<std::optional<std::string>> Peer::ReadSource() {
  auto lease = bcopy().Take();
  auto buffer = lease.Buffer();
  for (;;) {
    auto [readError, n] = co_await source_->ReadSome(buffer);
    // Small messages that have already arrived go out in one write.
    while (!readError && n < buffer.size() && source_->InputBuffered()) {
      auto [moreError, more] = co_await source_->ReadSome(buffer + n);
      readError = moreError;
      n += more;
    }
    if (n > 0) {
      auto [writeError, written] =
          co_await asio::async_write(target_->GetStream(), asio::buffer(buffer, n), kTuple);
      if (writeError) co_return Failure("source", writeError);
    }
    if (readError == asio::error::eof) co_return std::nullopt;
    if (readError) co_return Failure("source", readError);
  }
}

asio::awaitable<std::optional<std::string>> Peer::ReadTarget() {
  auto lease = bcopy().Take();
  auto buffer = lease.Buffer();
  for (;;) {
    auto [readError, n] = co_await target_->GetStream().async_read_some(buffer, kTuple);
    // TLS records that have already arrived join one message, up to a chunk.
    if (!readError) n += target_->ReadBuffered(buffer + n);
    while (!readError && n < buffer.size() && target_->InputBuffered()) {
      auto [moreError, more] = co_await target_->GetStream().async_read_some(buffer + n, kTuple);
      readError = moreError;
      n += more;
      if (!readError) n += target_->ReadBuffered(buffer + n);
    }
    if (n > 0) {
      auto writeError = co_await source_->Write(asio::buffer(buffer, n));
      if (writeError) co_return Failure("target", writeError);
    }
    // An agent that closes without a TLS close_notify has still ended cleanly.
    if (readError == asio::error::eof || readError == asio::ssl::error::stream_truncated)
      co_return std::nullopt;
    if (readError) co_return Failure("target", readError);
  }
}

std::optional<std::string> Peer::Failure(std::string_view direction, const error_code& ec) const {
  // After this peer's own close, the other loop's failure says only that.
  if (closing_) return std::nullopt;
  if (direction == "source")
    return "copy source(" + source_->Origin() + ") => target(" + target_->PeerAddress() +
           ") failed: " + ec.message();
  return "copy target(" + target_->PeerAddress() + ") => source(" + source_->Origin() +
         ") failed: " + ec.message();
}

asio::awaitable<void> Peer::Close() {
  if (!closing_) {
    closing_ = true;
    co_await source_->Close();
  }
  target_->CloseNow();
}

}  // namespace talvex::vncproxy
