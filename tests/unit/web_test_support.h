#pragma once
// Helpers for the web service tests: requests without sockets, run to their end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>
#include <utility>

#include "services/web/http_types.h"

namespace talvex::testing {

// Runs one coroutine that returns nothing on its own event loop until it ends.
inline void RunVoid(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

inline web::Request MakeRequest(std::string method, std::string target, std::string peer = "10.0.0.7") {
  web::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  auto mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
  request.peerIp = std::move(peer);
  request.peerPort = 40000;
  return request;
}

// Runs a handler on a request and returns the response.
inline web::Response Call(const web::Handler& handler, web::Request& request) {
  web::Response response;
  RunVoid(handler(request, response));
  return response;
}

}  // namespace talvex::testing
