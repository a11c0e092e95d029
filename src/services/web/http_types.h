#pragma once
// The web service's own request and response types. Handlers see only these;
// the transport (server*.cpp) translates to and from Beast.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvex::web {

class UpgradableStream;  // websocket_upgrade.h
struct UpgradeContext;

// A WebSocket endpoint takes over the connection once the route's handler
// has returned; it runs for the life of the socket.
using UpgradeHandler = std::function<boost::asio::awaitable<void>(UpgradableStream, UpgradeContext)>;

struct Request {
  std::string method;  // as received (case kept)
  std::string target;  // path and query as received
  std::string path;    // path part of target, still percent-encoded
  std::string query;   // query part without "?", still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peerIp;  // connection's peer host ("127.0.0.1", "::1")
  std::uint16_t peerPort = 0;
  bool tls = false;
  std::map<std::string, std::string, std::less<>> vars;  // route variables, percent-decoded

  // First header of that name (case-insensitive); empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of a query parameter, percent-decoded ("+" is a blank).
  std::optional<std::string> Query(std::string_view name) const;
  // A route variable; empty when the route has none of that name.
  std::string Var(std::string_view name) const;
  // "host:port" ("[::1]:port" for IPv6), the form used in log lines.
  std::string PeerAddress() const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  UpgradeHandler upgrade;  // set by WebSocket endpoints instead of a body
  // Runs once the reply has been written (or its write failed): work that
  // must not start before the client has its answer, like a listener restart.
  std::function<void()> afterReply;

  // Replaces every earlier header of that name (case-insensitive).
  void SetHeader(std::string_view name, std::string value);
  // Adds one more header of that name (Set-Cookie).
  void AddHeader(std::string_view name, std::string value);
  std::string_view Header(std::string_view name) const;
};

// Percent-decoding of a URL component; "+" becomes a blank when plusIsSpace.
// nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// A route's handler (after the access wrapper, if any).
using Handler = std::function<boost::asio::awaitable<void>(Request&, Response&)>;

}  // namespace talvex::web
