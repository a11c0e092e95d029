#include "services/web/static_files.h"

#include <boost/algorithm/string/predicate.hpp>
#include <charconv>
#include <string>

#include "common/embedded.h"
#include "services/web/conventions.h"

namespace talvex::web {

namespace {

// Calls f for each comma-separated element of a header list.
template <class F>
void ForEachListItem(std::string_view list, F f) {
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = TrimBlanks(list.substr(0, comma));
    if (!item.empty()) f(item);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
}

// "gzip" (or "*") listed with a non-zero quality.
bool AcceptsGzip(std::string_view acceptEncoding) {
  bool accepted = false;
  ForEachListItem(acceptEncoding, [&](std::string_view item) {
    auto semi = item.find(';');
    auto coding = TrimBlanks(item.substr(0, semi));
    if (!boost::algorithm::iequals(coding, "gzip") && !boost::algorithm::iequals(coding, "x-gzip") &&
        coding != "*") {
      return;
    }
    bool zero = false;
    if (semi != std::string_view::npos) {
      auto params = TrimBlanks(item.substr(semi + 1));
      if (params.starts_with("q=") || params.starts_with("Q=")) {
        auto q = TrimBlanks(params.substr(2));
        double value = 1;
        auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), value);
        zero = ec == std::errc{} && value <= 0;
      }
    }
    if (!zero) accepted = true;
  });
  return accepted;
}

// Weak comparison, as If-None-Match asks.
bool EtagListMatches(std::string_view list, std::string_view etag) {
  bool matched = false;
  auto opaque = [](std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  ForEachListItem(list, [&](std::string_view item) {
    if (item == "*" || opaque(item) == opaque(etag)) matched = true;
  });
  return matched;
}

std::optional<std::string> DecodedPath(const Request& request) {
  auto path = PercentDecode(request.path, false);
  if (!path || !path->starts_with('/')) return std::nullopt;
  return path->substr(1);
}

}  // namespace

void ServeEmbedded(const Request& request, Response& response, const common::EmbeddedFile& file) {
  bool hasGzip = !file.gzip.empty();
  response.SetHeader("ETag", std::string(file.etag));
  if (hasGzip) response.SetHeader("Vary", "Accept-Encoding");
  auto ifNoneMatch = request.Header("If-None-Match");
  if (!ifNoneMatch.empty() && EtagListMatches(ifNoneMatch, file.etag)) {
    response.status = 304;
    response.body.clear();
    return;
  }
  response.status = 200;
  response.SetHeader("Content-Type", std::string(file.contentType));
  if (hasGzip && AcceptsGzip(request.Header("Accept-Encoding"))) {
    response.SetHeader("Content-Encoding", "gzip");
    response.body.assign(file.gzip);
  } else {
    response.body.assign(file.data);
  }
}

Handler RemoteFiles() {
  return [](Request& request, Response& response) -> boost::asio::awaitable<void> {
    auto path = DecodedPath(request);
    const common::EmbeddedFile* file = path ? common::FindEmbedded(*path) : nullptr;
    if (file) {
      ServeEmbedded(request, response, *file);
    } else {
      WriteError(response, 404, "404 page not found");
    }
    co_return;
  };
}

Handler AdminApp() {
  return [](Request& request, Response& response) -> boost::asio::awaitable<void> {
    const common::EmbeddedFile* file = nullptr;
    auto path = DecodedPath(request);
    if (path && !path->empty()) file = common::FindEmbedded("admin/" + *path);
    if (!file) file = common::FindEmbedded("admin/index.html");
    if (file) {
      ServeEmbedded(request, response, *file);
    } else {
      WriteError(response, 404, "404 page not found");
    }
    co_return;
  };
}

}  // namespace talvex::web
