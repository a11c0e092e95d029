/*
 * Route matching and dispatch for the web service. A RouteTable splits each route pattern into
 * segments once, and for a request splits the path into raw segments and percent-decoded ones that
 * stay aligned. MatchPath tries routes in table order and returns the first result: mounts recurse
 * into their own table with the rest of the path, prefixes match leading segments, exact routes
 * fill route variables or offer a trailing-slash redirect. Serve turns the result into a handler
 * (404, 301 or the route's) and runs it through the table's middleware chain.
 */
#include "services/web/router.h"

#include <span>

#include "services/web/conventions.h"

namespace talvex::web {

namespace {

// "/a/{b}" -> {"a", "{b}"}; "/" -> {""}, like a request path.
std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> segments;
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = pattern.find('/', start);
    segments.emplace_back(pattern.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// "{}" also counts as a variable, with an empty name.
bool IsVariable(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Literal segments must equal the decoded path segment; a variable takes any
// non-empty one.
using Decoded = std::span<const std::optional<std::string>>;

// Variables are filled only after every segment matched; pattern {"users", "{login}"} against
// "/users/al%20b" stores login = "al b". A segment that failed to decode matches nothing, not even
// a variable.
bool SegmentsMatch(std::span<const std::string> pattern, Decoded path,
                   std::map<std::string, std::string, std::less<>>* vars) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!path[i]) return false;
    if (IsVariable(pattern[i])) {
      if (path[i]->empty()) return false;
    } else if (*path[i] != pattern[i]) {
      return false;
    }
  }
  if (vars) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (IsVariable(pattern[i])) (*vars)[pattern[i].substr(1, pattern[i].size() - 2)] = *path[i];
    }
  }
  return true;
}

// Prefix {"api"} matches "/api" and "/api/x" but not "/apix"; the path may be longer than the
// prefix.
bool PrefixMatches(std::span<const std::string> prefix, Decoded path) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!path[i] || *path[i] != prefix[i]) return false;
  }
  return true;
}

// The last middleware receives the target directly; earlier ones receive a wrapper that runs the
// rest of the chain. The wrapper captures chain and target by reference, which holds because both
// outlive this awaited call.
boost::asio::awaitable<void> RunChain(const std::vector<Middleware>& chain, std::size_t index,
                                      Request& request, Response& response, const Handler& target) {
  if (index == chain.size()) {
    co_await target(request, response);
  } else if (index + 1 == chain.size()) {
    co_await chain[index](request, response, target);
  } else {
    Handler next = [&chain, index, &target](Request& req, Response& res) {
      return RunChain(chain, index + 1, req, res, target);
    };
    co_await chain[index](request, response, next);
  }
}

// Raw segments keep the client's percent-encoding; mount "/api" and {"a", "b"} give "/api/a/b".
std::string JoinPath(std::string_view mount, std::span<const std::string_view> raw) {
  std::string out(mount);
  for (auto segment : raw) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

// Raw and decoded spans cover the same segments index by index; Tail drops the same leading count
// from both.
struct RouteTable::Path {
  std::span<const std::string_view> raw;
  std::span<const std::optional<std::string>> decoded;

  Path Tail(std::size_t from) const { return {raw.subspan(from), decoded.subspan(from)}; }
};

Route Route::Get(std::string pattern, Handler handler) {
  return {"GET", std::move(pattern), false, std::move(handler), {}};
}
Route Route::Post(std::string pattern, Handler handler) {
  return {"POST", std::move(pattern), false, std::move(handler), {}};
}
Route Route::Put(std::string pattern, Handler handler) {
  return {"PUT", std::move(pattern), false, std::move(handler), {}};
}
Route Route::Delete(std::string pattern, Handler handler) {
  return {"DELETE", std::move(pattern), false, std::move(handler), {}};
}
// An empty method accepts every method.
Route Route::Any(std::string pattern, Handler handler) {
  return {"", std::move(pattern), false, std::move(handler), {}};
}
Route Route::Prefix(std::string prefix, Handler handler) {
  return {"", std::move(prefix), true, std::move(handler), {}};
}
// A mount has no handler; matching is passed on to its table.
Route Route::Mount(std::string prefix, std::shared_ptr<const RouteTable> table) {
  return {"", std::move(prefix), true, {}, std::move(table)};
}

RouteTable::RouteTable(std::vector<Route> routes) {
  routes_.reserve(routes.size());
  for (auto& route : routes) {
    auto segments = SplitPattern(route.pattern);
    // A prefix ending in "/" ("/" itself included) takes the same paths as without it.
    if (route.prefix && !segments.empty() && segments.back().empty()) segments.pop_back();
    routes_.push_back({std::move(route), std::move(segments)});
  }
}

RouteMatch RouteTable::Match(std::string_view method, std::string_view path, std::string_view query) const {
  // A path without a leading "/" gives the default result, which Serve answers with 404.
  if (!path.starts_with('/')) return {};
  std::vector<std::string_view> raw;
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    raw.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::vector<std::optional<std::string>> decoded;
  decoded.reserve(raw.size());
  for (auto segment : raw) decoded.push_back(PercentDecode(segment, false));
  // "/" splits to {""} and "/a/" to {"a", ""}, the same shape SplitPattern gives patterns.
  auto match = MatchPath(method, Path{raw, decoded}, "");
  if (match.kind == RouteMatch::Kind::Redirect && !query.empty()) {
    match.location += '?';
    match.location += query;
  }
  return match;
}

RouteMatch RouteTable::MatchPath(std::string_view method, const Path& path,
                                 std::string_view mountPath) const {
  // The first route in table order that serves or redirects wins, so a redirect offered by an
  // earlier route is returned before a later route is tried.
  for (const auto& [route, segments] : routes_) {
    if (route.prefix) {
      if (!PrefixMatches(segments, path.decoded)) continue;
      if (route.table) {
        // The mount path grows by the raw segments the prefix consumed, so inner redirects carry
        // the full path; a miss inside the mount moves on to later routes.
        std::string mount = JoinPath(mountPath, path.raw.first(segments.size()));
        auto inner = route.table->MatchPath(method, path.Tail(segments.size()), mount);
        if (inner.kind != RouteMatch::Kind::None) return inner;
        continue;
      }
      if (!route.method.empty() && route.method != method) continue;
      RouteMatch match;
      match.kind = RouteMatch::Kind::Serve;
      match.handler = &route.handler;
      return match;
    }
    if (!route.method.empty() && route.method != method) continue;
    RouteMatch match;
    if (SegmentsMatch(segments, path.decoded, &match.vars)) {
      match.kind = RouteMatch::Kind::Serve;
      match.handler = &route.handler;
      return match;
    }
    // Trailing-slash redirection, both ways.
    std::size_t n = path.raw.size();
    // Path ends in "/" and matches without it: route "/users" with request "/users/" redirects to
    // "/users". Requiring two segments keeps "/" itself out of this case.
    if (n >= 2 && path.raw.back().empty() && SegmentsMatch(segments, path.decoded.first(n - 1), nullptr)) {
      match.kind = RouteMatch::Kind::Redirect;
      match.location = JoinPath(mountPath, path.raw.first(n - 1));
      return match;
    }
    // Route ends in "/" and the path lacks it: route "/users/" with request "/users" redirects to
    // "/users/".
    if (!segments.empty() && segments.back().empty() && n + 1 == segments.size() &&
        SegmentsMatch(std::span(segments).first(segments.size() - 1), path.decoded, nullptr)) {
      match.kind = RouteMatch::Kind::Redirect;
      match.location = JoinPath(mountPath, path.raw) + "/";
      return match;
    }
  }
  return {};
}

boost::asio::awaitable<void> RouteTable::Serve(Request& request, Response& response) const {
  auto match = Match(request.method, request.path, request.query);
  // local lives through the awaited chain below, so target may point at it; a served match points
  // at the route's own handler in routes_.
  Handler local;
  const Handler* target = match.handler;
  switch (match.kind) {
    case RouteMatch::Kind::None:
      local = [](Request&, Response& res) -> boost::asio::awaitable<void> {
        WriteError(res, 404, "404 page not found");
        co_return;
      };
      target = &local;
      break;
    case RouteMatch::Kind::Redirect:
      local = [location = std::move(match.location)](Request& req,
                                                     Response& res) -> boost::asio::awaitable<void> {
        WriteRedirect(res, location, 301);
        // The 301 body is dropped for methods other than GET and HEAD.
        if (req.method != "GET" && req.method != "HEAD") res.body.clear();
        co_return;
      };
      target = &local;
      break;
    case RouteMatch::Kind::Serve:
      request.vars = std::move(match.vars);
      break;
  }
  // The middleware runs for 404 and redirect replies as well as for served routes.
  co_await RunChain(middleware_, 0, request, response, *target);
}

}  // namespace talvex::web
