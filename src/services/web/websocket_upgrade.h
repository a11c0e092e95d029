#pragma once
// Hand-over of an HTTP connection that a route switched to WebSocket. Only
// WebSocket endpoints include this (it pulls in Beast).
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <string>
#include <utility>
#include <variant>

#include "services/web/http_types.h"

namespace talvex::web {

namespace beast = boost::beast;
using HttpRequest = beast::http::request<beast::http::string_body>;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The connection after its HTTP request was read: plain TCP or TLS. Endpoints
// visit it with a generic lambda and build websocket::stream<T> over it.
class UpgradableStream {
 public:
  explicit UpgradableStream(PlainStream stream)
      : stream_(std::in_place_type<PlainStream>, std::move(stream)) {}
  explicit UpgradableStream(TlsStream stream) : stream_(std::in_place_type<TlsStream>, std::move(stream)) {}
  UpgradableStream(UpgradableStream&&) = default;
  UpgradableStream& operator=(UpgradableStream&&) = default;

  template <class Visitor>
  decltype(auto) Visit(Visitor&& visitor) {
    return std::visit(std::forward<Visitor>(visitor), stream_);
  }

 private:
  std::variant<PlainStream, TlsStream> stream_;
};

struct UpgradeContext {
  HttpRequest request;  // the upgrade request, to pass to websocket::stream::async_accept
  Request view;         // the same request in our own form (peer, query, headers)
};

}  // namespace talvex::web
