#pragma once
// The HTTP client for the support server. Requests run on one worker thread
// of their own that drives libcurl's multi interface, so neither the event
// loop nor the blocking pool waits on a slow or silent support server; the
// awaiting coroutine resumes on its own executor.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "common/errors.h"

namespace talvex::web::support {

struct Reply {
  long status = 0;
  std::string statusLine;  // "404 Not Found" (the last response after redirects)
  std::string body;
};

// GET url following redirects, http and https only, within timeout. A failure
// to connect, a malformed address or the time-out is an error with libcurl's
// text.
boost::asio::awaitable<common::Result<Reply>> Get(std::string url, std::chrono::milliseconds timeout);

}  // namespace talvex::web::support
