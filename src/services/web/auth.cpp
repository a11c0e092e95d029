#include "services/web/auth.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <ctime>
#include <memory>

#include "common/json.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "common/security.h"
#include "components/accounts/accounts.h"
#include "components/listing.h"
#include "components/users/users.h"
#include "services/web/conventions.h"

namespace talvex::web {

namespace asio = boost::asio;
namespace json = boost::json;
namespace limits = common::limits;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> FailedSignInPause() {
  asio::steady_timer timer(co_await asio::this_coro::executor, limits::kFailedSignInPause);
  co_await timer.async_wait(kTuple);
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string CookieDate(common::Time t) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// One calendar year later; 29 February carries into 1 March.
common::Time OneYearAfter(common::Time t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  year_month_day next = ymd + years{1};
  sys_days nextDay = sys_days{next.year() / next.month() / 1} + (ymd.day() - std::chrono::day{1});
  return nextDay + (t - day);
}

void AddCookie(Response& response, const Request& request, std::string_view value,
               std::optional<common::Time> expires) {
  std::string cookie = std::string(kSessionCookie) + "=" + std::string(value) + "; Path=/";
  if (expires) cookie += "; Expires=" + CookieDate(*expires);
  cookie += "; HttpOnly";
  if (request.tls) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  response.AddHeader("Set-Cookie", std::move(cookie));
}

}  // namespace

json::object SessionToJson(const Session& session) {
  json::object object;
  object["Address"] = session.Address;
  object["UserAgent"] = session.UserAgent;
  object["LastAct"] = common::TimeToJson(session.LastAct);
  object["Digest"] = session.Digest;
  object["Login"] = session.Login;
  object["Salt"] = session.Salt;
  return object;
}

common::Status DecodeSession(const json::value& value, Session& session) {
  if (!value.is_object()) return common::Fail("session is not an object");
  common::FieldDecoder decoder(value.get_object());
  decoder.Text("Address", session.Address)
      .Text("UserAgent", session.UserAgent)
      .Timestamp("LastAct", session.LastAct)
      .Text("Digest", session.Digest)
      .Text("Login", session.Login)
      .Text("Salt", session.Salt);
  return decoder.Status();
}

asio::awaitable<std::optional<std::string>> ClientAddress(const Request& request) {
  boost::system::error_code ec;
  auto peer = asio::ip::make_address_v4(request.peerIp, ec);
  if (ec) co_return std::nullopt;
  if (!peer.is_loopback()) co_return peer.to_string();

  constexpr const char* kUnknown = "0.0.0.0";
  std::string headerName = common::GetOptions()->NameHeaderRemoteIp;
  if (headerName.empty()) co_return kUnknown;
  std::string value(request.Header(headerName));
  if (value.empty()) co_return kUnknown;
  auto literal = asio::ip::make_address_v4(value, ec);
  if (!ec) co_return literal.to_string();
  // A host name.
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [resolveEc, results] = co_await resolver.async_resolve(asio::ip::tcp::v4(), value, "", kTuple);
  if (resolveEc || results.empty()) co_return kUnknown;
  co_return results.begin()->endpoint().address().to_string();
}

std::optional<std::string> FindCookie(const Request& request, std::string_view name) {
  for (const auto& [header, list] : request.headers) {
    if (!boost::algorithm::iequals(header, "Cookie")) continue;
    std::string_view rest = list;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      auto value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

void SetSessionCookie(Response& response, const Request& request, const std::string& value,
                      common::Time expires) {
  AddCookie(response, request, value, expires);
}

void ClearSessionCookie(Response& response, const Request& request) {
  AddCookie(response, request, "", std::nullopt);
}

json::object SignedInUserJson(const users::User& user) {
  users::User reply = users::MakePublic(user);
  if (user.Level == users::kLevelTop) {
    json::array list;
    for (const auto& account : accounts::GetAccounts(1, -1, "", "").Data)
      list.push_back(accounts::AccountToJson(account));
    reply.Accounts = std::move(list);
  } else {
    auto account = accounts::GetAccount(user.AccountId);
    json::array list;
    list.push_back(account ? json::value(accounts::AccountToJson(*account)) : json::value(nullptr));
    reply.Accounts = std::move(list);
  }
  return users::UserToJson(reply);
}

asio::awaitable<void> handleAuth(Request& request, Response& response) {
  std::string login = components::ToLower(FormValue(request, "a123").value_or(""));
  std::string password = FormValue(request, "a321").value_or("");

  auto user = users::GetUser(login);
  if (!user) {
    co_await FailedSignInPause();
    WriteError(response, 401, "unknown credentials");
    co_return;
  }
  if (!co_await users::ValidatePassword(*user, std::move(password))) {
    co_await FailedSignInPause();
    WriteError(response, 401, "not auth");
    co_return;
  }
  auto address = co_await ClientAddress(request);
  if (!address) {
    WriteError(response, 417, "not valid IP address");
    co_return;
  }

  Session session;
  session.Address = *address;
  session.UserAgent = std::string(request.Header("User-Agent"));
  session.LastAct = common::Now();
  session.Digest = user->Digest;
  session.Login = login;
  session.Salt = common::RandomString(16);
  auto packed = common::PackSessionToDigest(SessionToJson(session));
  if (!packed) {
    WriteError(response, 500, "security issue");
    co_return;
  }
  SetSessionCookie(response, request, *packed, OneYearAfter(session.LastAct));
  packBody(response, SignedInUserJson(*user));
}

asio::awaitable<void> handleExit(Request& request, Response& response) {
  ClearSessionCookie(response, request);
  WriteRedirect(response, "/", 307);
  co_return;
}

asio::awaitable<std::optional<Session>> GetSessionCookie(const Request& request) {
  auto cookie = FindCookie(request, kSessionCookie);
  if (!cookie) co_return std::nullopt;
  auto unpacked = common::UnpackSessionFromDigest(*cookie);
  if (!unpacked) co_return std::nullopt;
  Session session;
  if (!DecodeSession(*unpacked, session)) co_return std::nullopt;
  auto address = co_await ClientAddress(request);
  if (!address) co_return std::nullopt;
  if (request.Header("User-Agent") != session.UserAgent) co_return std::nullopt;
  if (*address != session.Address) co_return std::nullopt;
  co_return session;
}

asio::awaitable<std::optional<users::User>> checkSession(std::vector<users::Permission> permissions,
                                                         Response& response, const Request& request) {
  auto session = co_await GetSessionCookie(request);
  if (!session) {
    ClearSessionCookie(response, request);
    WriteError(response, 401, "session is not valid");
    co_return std::nullopt;
  }
  auto user = users::GetUser(session->Login);
  if (!user) {
    ClearSessionCookie(response, request);
    common::LogError("login is not valid");
    WriteError(response, 401, "login is not valid");
    co_return std::nullopt;
  }
  if (user->Digest != session->Digest) {
    ClearSessionCookie(response, request);
    common::LogError("digest is not valid");
    WriteError(response, 401, "digest is not valid");
    co_return std::nullopt;
  }
  if (!permissions.empty() && user->Level != users::kLevelTop) {
    auto granted = users::GetPermissions(user->AccountId, user->Role);
    for (auto permission : permissions) {
      if (std::find(granted.begin(), granted.end(), permission) != granted.end()) continue;
      common::LogError("incorrect access for {} with {}", user->Login, users::String(permission));
      WriteError(response, 403, "incorrect access");
      co_return std::nullopt;
    }
  }
  if (!user->Enabled && user->Login != users::kAdminLogin) {
    common::LogError("user is not activated");
    WriteError(response, 403, "user is not enabled");
    co_return std::nullopt;
  }
  co_return user;
}

namespace {

asio::awaitable<void> RunRoleHandler(std::shared_ptr<const RoleHandlerFn> handler,
                                     users::ServiceLevel minimum, Request& request, Response& response) {
  std::vector<users::Permission> none;
  auto user = co_await checkSession(std::move(none), response, request);
  if (!user) co_return;
  if (user->Level < minimum) {
    WriteError(response, 403, "forbidden access");
    co_return;
  }
  co_await (*handler)(request, response, *user);
}

asio::awaitable<void> RunUserHandler(std::shared_ptr<const UserHandlerFn> handler,
                                     std::shared_ptr<const std::vector<users::Permission>> permissions,
                                     Request& request, Response& response) {
  auto user = co_await checkSession(*permissions, response, request);
  if (!user) co_return;
  std::string accountId = user->AccountId;
  if (auto header = request.Header("account"); !header.empty()) {
    if (header != user->AccountId && user->Level != users::kLevelTop) {
      WriteError(response, 403, "forbidden access");
      co_return;
    }
    accountId = std::string(header);
  }
  co_await (*handler)(request, response, accountId, *user);
}

}  // namespace

Handler roleHandler(users::ServiceLevel minimum, RoleHandlerFn handler) {
  auto shared = std::make_shared<const RoleHandlerFn>(std::move(handler));
  return [shared, minimum](Request& request, Response& response) {
    return RunRoleHandler(shared, minimum, request, response);
  };
}

Handler userHandler(std::vector<users::Permission> permissions, UserHandlerFn handler) {
  auto shared = std::make_shared<const UserHandlerFn>(std::move(handler));
  auto list = std::make_shared<const std::vector<users::Permission>>(std::move(permissions));
  return [shared, list](Request& request, Response& response) {
    return RunUserHandler(shared, list, request, response);
  };
}

asio::awaitable<void> HandleGetMyUser(Request& request, Response& response, const std::string& accountId,
                                      const users::User& user) {
  (void)request;
  (void)accountId;
  packBody(response, SignedInUserJson(user));
  co_return;
}

}  // namespace talvex::web
