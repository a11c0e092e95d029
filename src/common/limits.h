#pragma once
// Limits and time-outs of the whole server, in one place.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talvex::common::limits {

using namespace std::chrono_literals;

inline constexpr std::size_t kMaxRequestBody = 8 * 1024 * 1024;   // 413 above
inline constexpr std::size_t kMaxAgentMessage = 4 * 1024 * 1024;  // agent WebSocket message
inline constexpr std::size_t kUploadInMemory = 1'000'000;         // multipart kept in memory
inline constexpr auto kSupportRequestTimeout = 15s;               // support-server request
inline constexpr std::size_t kSupportReplyMax = 8u << 20;         // support-server reply body
inline constexpr auto kSaveCycle = 60s;                           // periodic save cycle
inline constexpr auto kPurgeDelay = 60s;                          // first purge tick delay
inline constexpr auto kPurgeInterval = 24h;                       // purge ticker
inline constexpr std::uintmax_t kLogRotateSize = 2'097'152;       // log.txt above this rotates
inline constexpr auto kFailedSignInPause = 1s;                    // after a failed sign-in
inline constexpr auto kListenerStartCheck = 1s;                   // web Thread start check
inline constexpr int kFallbackHttpPort = 1011;                    // fallback listener
inline constexpr auto kAgentReadDeadline = 10s;                   // agent must send within
inline constexpr auto kAgentWriteDeadline = 1s;                   // every agent write
inline constexpr auto kAgentKeepAlive = 2s;                       // ping + status period
inline constexpr auto kAgentFetchSettings = 20s;                  // settings request delay
inline constexpr auto kAgentFetchConnections = 5s;                // connections after settings
inline constexpr auto kAgentUpgradePause = 1s;                    // pause after WS upgrade
inline constexpr std::size_t kAgentWsBuffer = 10240;              // agent WS read/write buffers
inline constexpr auto kTunnelTokenDeadline = 60s;                 // token line must arrive
inline constexpr std::size_t kTunnelReadAhead = 4096;             // token line read-ahead
inline constexpr auto kTunnelSweepPeriod = 60s;                   // sweeper period
inline constexpr double kTunnelMaxUnclaimedMinutes = 10.0;        // swept after
inline constexpr std::size_t kProxyChunk = 32768;                 // VNC copy buffer / message
inline constexpr auto kProxyKeepAlive = 30s;                      // tunnel TCP keep-alive
inline constexpr auto kTunnelAcceptRetryMax = 1s;                 // pause cap after accept errors
inline constexpr std::size_t kProxyIdleBuffers = 64;              // copy buffers kept for reuse
inline constexpr auto kViewerIdleTimeout = 60s;                   // viewer WebSocket: ping at half
inline constexpr auto kViewerHandshakeTimeout = 30s;              // viewer WebSocket upgrade
inline constexpr auto kViewerCloseTimeout = 5s;                   // close frame exchange at session end
inline constexpr int kCookieLifetimeDays = 365;                   // session cookie expiry
inline constexpr std::size_t kPasswordHashThreads = 2;            // argon2 pool bound
inline constexpr auto kStoreBusyTimeout = 5s;                     // SQLite waits for a lock
inline constexpr std::size_t kStoreReaderThreads = 2;             // store reads run here
inline constexpr std::size_t kStoreMaxBatch = 4096;               // rows in one write transaction
inline constexpr std::size_t kStoreCachedStatements = 64;         // prepared per connection
inline constexpr std::int64_t kStoreCacheKiB = 65536;             // page cache per connection

// HTTP transport.
inline constexpr std::size_t kMaxRequestHeader = 1024 * 1024;  // 431 above
inline constexpr auto kRejectedBodyDrain = 2s;                 // read past a refused body before closing
inline constexpr auto kTlsShutdown = 1s;                       // close_notify exchange at close

}  // namespace talvex::common::limits
