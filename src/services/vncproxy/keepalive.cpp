// TCP keep-alive with a probe period: the one platform-specific call of the
// proxy.
#ifdef _WIN32
#include <mstcpip.h>
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cerrno>

#include "services/vncproxy/peer.h"

namespace talvex::vncproxy {

// One period serves as both the idle time and the probe interval. For example, 30 s sends the
// first probe after 30 s idle, then one every 30 s.
common::Status EnableKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds period) {
  error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return common::Fail("enable vnc backend connection keepalive failed: " + ec.message());

  auto seconds = static_cast<int>(period.count());
#ifdef _WIN32
  tcp_keepalive values{};
  values.onoff = 1;
  // Windows takes milliseconds: 30 s becomes 30000.
  values.keepalivetime = static_cast<ULONG>(seconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(seconds) * 1000;
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr) != 0)
    ec.assign(WSAGetLastError(), asio::error::get_system_category());
#else
  // Idle time before the first probe and the time between probes.
  if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) != 0 ||
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) != 0)
    ec.assign(errno, asio::error::get_system_category());
#endif
  // Either platform's failure gives the same message prefix.
  if (ec) return common::Fail("set vnc backend connection keepalive period failed: " + ec.message());
  return common::Ok();
}

}  // namespace talvex::vncproxy
