/*
 * Tests sign-in, sign-out and the session check of the web API against three stored users and one
 * stored role. SignIn posts credentials to handleAuth, and CookieValue pulls the sealed "_identid"
 * session from the reply. WithCookie sends that session back on a request whose peer address and
 * user agent default to the sign-in values. Check runs checkSession and reports either the login
 * or the error reply. Some tests change the stored users file or the Key and header-name options
 * partway through, so later expectations depend on the order of the steps inside each test.
 */
#include <gtest/gtest.h>

#include "common/archive.h"
#include "common/json.h"
#include "common/options.h"
#include "common/security.h"
#include "components/accounts/accounts.h"
#include "components/users/users.h"
#include "registry_test_support.h"
#include "services/web/auth.h"
#include "web_test_support.h"

namespace talvex::web {
namespace {

using testing::MakeRequest;
using testing::RunSync;
using users::User;

constexpr const char* kAgent = "Mozilla/5.0 (test)";
constexpr const char* kPassword = "secret-pass";

// A function-local static, so the slow password hash is computed once on first use and shared by
// every stored user.
const std::string& PasswordHash() {
  static const std::string hash = common::HashPassword(kPassword);
  return hash;
}

std::string CookieValue(const Response& response) {
  for (const auto& [name, value] : response.headers) {
    if (name != "Set-Cookie" || !value.starts_with("_identid=")) continue;
    return value.substr(9, value.find(';') - 9);
  }
  return "<none>";
}

// admin (level 90, disabled: the admin login passes anyway); oper (level 10
// in acc-1 with role viewer: permissions 5 and 8); off (level 10, disabled).
class AuthTest : public ::testing::Test {
 protected:
  // The roles file maps account, then role, to a permission list. Users must be loaded before
  // accounts, in the same order the files were written.
  void SetUp() override {
    testing::ResetArchive();
    boost::json::object stored;
    stored["admin"] = users::UserToJson({.Login = "admin",
                                         .AccountId = accounts::kDefaultAccountId,
                                         .Password = PasswordHash(),
                                         .Enabled = false,
                                         .Level = 90,
                                         .Digest = std::string(64, 'a')});
    stored["oper"] = users::UserToJson({.Login = "oper",
                                        .AccountId = "acc-1",
                                        .Password = PasswordHash(),
                                        .Role = "viewer",
                                        .Enabled = true,
                                        .Level = 10,
                                        .Digest = std::string(64, 'b')});
    stored["off"] = users::UserToJson({.Login = "off",
                                       .AccountId = "acc-1",
                                       .Password = PasswordHash(),
                                       .Role = "viewer",
                                       .Enabled = false,
                                       .Level = 10,
                                       .Digest = std::string(64, 'c')});
    common::SaveInternalFile(users::kUsersFile, stored);
    boost::json::object roles;
    roles["acc-1"] = boost::json::object{{"viewer", boost::json::array{5, 8}}};
    common::SaveInternalFile(users::kRolesFile, roles);
    users::loadUsers();
    accounts::loadAccounts();
  }

  // Credentials travel in the query as a123 and a321. The User-Agent is appended after any caller
  // headers, and the default peer matches WithCookie's default so that the session checks out
  // later.
  Response SignIn(const std::string& login, const std::string& password, const std::string& peer = "10.0.0.7",
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto request = MakeRequest("POST", "/api/v1/auth?a123=" + login + "&a321=" + password, peer);
    request.headers = std::move(headers);
    request.headers.emplace_back("User-Agent", kAgent);
    Response response;
    testing::RunVoid(handleAuth(request, response));
    return response;
  }

  std::string CookieFor(const std::string& login) {
    auto response = SignIn(login, kPassword);
    EXPECT_EQ(response.status, 200) << response.body;
    return CookieValue(response);
  }

  // Another cookie comes before "_identid", so the session must be found among several cookies in
  // one header.
  static Request WithCookie(const std::string& cookie, const std::string& peer = "10.0.0.7",
                            const std::string& agent = kAgent) {
    auto request = MakeRequest("GET", "/api/v1/agents", peer);
    request.headers = {{"Cookie", "theme=dark; _identid=" + cookie}, {"User-Agent", agent}};
    return request;
  }

  // The check's answer: the user's login, or the error reply.
  std::pair<std::optional<std::string>, Response> Check(const Request& request,
                                                        std::vector<users::Permission> permissions = {}) {
    Response response;
    auto user = RunSync(checkSession(std::move(permissions), response, request));
    return {user ? std::optional(user->Login) : std::nullopt, response};
  }

  testing::LogCapture logs;
};

TEST_F(AuthTest, SignInIsCaseInsensitiveAndSealsTheSession) {
  // The login is matched without case ("ADMIN" signs in "admin"), and the reply masks the password
  // and omits Digest and AccountId.
  auto response = SignIn("ADMIN", kPassword);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.Header("Content-Type"), "application/json");
  auto reply = common::ParseJson(response.body);
  ASSERT_TRUE(reply);
  const auto& object = reply->as_object();
  EXPECT_EQ(object.at("Login"), "admin");
  EXPECT_EQ(object.at("Password"), "***");
  EXPECT_FALSE(object.contains("Digest"));
  EXPECT_FALSE(object.contains("AccountId"));
  // Level 90: every account.
  ASSERT_TRUE(object.at("Accounts").is_array());
  EXPECT_EQ(object.at("Accounts").as_array().size(), accounts::GetAccounts(1, -1, "", "").Data.size());

  std::string setCookie;
  for (const auto& [name, value] : response.headers) {
    if (name == "Set-Cookie") setCookie = value;
  }
  EXPECT_NE(setCookie.find("; Path=/"), std::string::npos);
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos);
  // The cookie must expire one year from now, found as next year's number followed by a space in
  // the Set-Cookie text.
  auto year =
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
          .year();
  EXPECT_NE(setCookie.find(std::to_string(static_cast<int>(year) + 1) + " "), std::string::npos) << setCookie;

  // The sealed session records the login, the client address, the user agent, the user's digest at
  // sign-in and a 16-character salt.
  auto session = common::UnpackSessionFromDigest(CookieValue(response));
  ASSERT_TRUE(session);
  const auto& fields = session->as_object();
  EXPECT_EQ(fields.at("Login"), "admin");
  EXPECT_EQ(fields.at("Address"), "10.0.0.7");
  EXPECT_EQ(fields.at("UserAgent"), kAgent);
  EXPECT_EQ(fields.at("Digest").as_string(), std::string(64, 'a'));
  EXPECT_EQ(fields.at("Salt").as_string().size(), 16u);
}

TEST_F(AuthTest, SignInReplyOfAnOperatorListsOnlyItsAccount) {
  auto response = SignIn("oper", kPassword);
  ASSERT_EQ(response.status, 200);
  auto reply = common::ParseJson(response.body);
  ASSERT_TRUE(reply);
  // acc-1 is not a registered account.
  EXPECT_EQ(reply->as_object().at("Accounts"), boost::json::array{nullptr});
}

TEST_F(AuthTest, SignInAnswers) {
  // The same sign-in over TLS adds "; Secure" to the cookie.
  auto tlsRequest = MakeRequest("POST", std::string("/api/v1/auth?a123=oper&a321=") + kPassword);
  tlsRequest.tls = true;
  Response tls;
  testing::RunVoid(handleAuth(tlsRequest, tls));
  EXPECT_NE(tls.Header("Set-Cookie").find("; Secure"), std::string::npos);

  // An IPv6 peer cannot sign in, and the reply is 417.
  auto ipv6 = SignIn("oper", kPassword, "::1");
  EXPECT_EQ(ipv6.status, 417);
  EXPECT_EQ(ipv6.body, "not valid IP address\n");

  auto options = *common::GetOptions();
  // A ten-character Key makes sealing fail with 500, whereas the sixteen-character Key set later
  // in SessionCheckTable works.
  options.Key = "ten-chars!";
  common::SetOptions(options);
  auto badKey = SignIn("oper", kPassword);
  EXPECT_EQ(badKey.status, 500);
  EXPECT_EQ(badKey.body, "security issue\n");
}

TEST_F(AuthTest, SessionCheckTable) {
  std::string oper = CookieFor("oper");
  std::string admin = CookieFor("admin");
  std::string off = CookieFor("off");

  // Step 1: the cookie must unseal and match the user agent and address.
  std::string changed = oper;
  // Swaps the middle character between 'A' and 'B', so the tampered cookie always differs from the
  // original.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  // Missing cookie, another address, another user agent, tampering, undecodable text and the
  // IPv4-mapped form of the same address are each refused with 401, and the cookie is cleared.
  for (const auto& request : {MakeRequest("GET", "/api/v1/agents"), WithCookie(oper, "10.0.0.8"),
                              WithCookie(oper, "10.0.0.7", "curl/8"), WithCookie(changed),
                              WithCookie("not base64"), WithCookie(oper, "::ffff:10.0.0.7")}) {
    auto [user, response] = Check(request);
    EXPECT_FALSE(user);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "session is not valid\n");
    EXPECT_TRUE(response.Header("Set-Cookie").starts_with("_identid=;"));
  }
  EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "session"), 0);

  // Step 4: permissions, unless level 90.
  {
    // A missing permission gives 403 and keeps the cookie. The error log names the user and the
    // permission.
    auto [user, response] = Check(WithCookie(oper), {users::kPowerAgents});
    EXPECT_FALSE(user);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "incorrect access\n");
    EXPECT_EQ(response.Header("Set-Cookie"), "");
    EXPECT_EQ(
        testing::CountLogLines(logs, common::Level::Error, "incorrect access for oper with Power Agents"), 1);
  }
  EXPECT_EQ(Check(WithCookie(oper), {users::kReadEvents}).first, "oper");
  EXPECT_EQ(Check(WithCookie(oper), {}).first, "oper");
  // Level 90 passes any permission check.
  EXPECT_EQ(Check(WithCookie(admin), {users::kManagingUsers}).first, "admin");

  // Step 5: enabled, or the login "admin" (which is disabled here).
  {
    // The disabled user "off" gets 403 without the cookie being cleared. The admin login below
    // passes even though it is disabled too.
    auto [user, response] = Check(WithCookie(off));
    EXPECT_FALSE(user);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "user is not enabled\n");
    EXPECT_EQ(response.Header("Set-Cookie"), "");
    EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "user is not activated"), 1);
  }
  EXPECT_EQ(Check(WithCookie(admin)).first, "admin");

  // Step 3: the user's digest changed since sign-in.
  auto stored = *common::LoadInternalFile(users::kUsersFile);
  stored.as_object()["oper"].as_object()["Digest"] = std::string(64, 'd');
  common::SaveInternalFile(users::kUsersFile, stored);
  users::loadUsers();
  {
    auto [user, response] = Check(WithCookie(oper));
    EXPECT_FALSE(user);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "digest is not valid\n");
    EXPECT_TRUE(response.Header("Set-Cookie").starts_with("_identid=;"));
    EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "digest is not valid"), 1);
  }

  // Step 2: the user is gone.
  ASSERT_TRUE(users::DeleteUser("off"));
  {
    auto [user, response] = Check(WithCookie(off));
    EXPECT_FALSE(user);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "login is not valid\n");
    EXPECT_TRUE(response.Header("Set-Cookie").starts_with("_identid=;"));
    EXPECT_EQ(testing::CountLogLines(logs, common::Level::Error, "login is not valid"), 1);
  }

  // A new Key ends every session.
  auto options = *common::GetOptions();
  options.Key = "another-key-16ch";
  common::SetOptions(options);
  EXPECT_EQ(Check(WithCookie(admin)).second.status, 401);
}

TEST_F(AuthTest, ClientAddressOfLoopbackPeersComesFromTheHeader) {
  struct Case {
    std::string peer;
    std::string header;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", "10.0.0.5", "10.0.0.7"},  // ignored from other peers
      {"127.0.0.1", "10.0.0.5", "10.0.0.5"},
      {"127.9.9.9", "10.0.0.5", "10.0.0.5"},  // all of 127.0.0.0/8
      {"127.0.0.1", "", "0.0.0.0"},
      {"127.0.0.1", "::1", "0.0.0.0"},
      {"127.0.0.1", "localhost", "127.0.0.1"},  // a host name is resolved
      {"::1", "10.0.0.5", std::nullopt},        // no IPv6 clients
      {"2001:db8::1", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " " + c.header);
    auto request = MakeRequest("GET", "/", c.peer);
    if (!c.header.empty()) request.headers.emplace_back("x-remote-ip", c.header);
    EXPECT_EQ(RunSync(ClientAddress(request)), c.address);
  }
  // The header's name is an option.
  auto options = *common::GetOptions();
  options.NameHeaderRemoteIp = "X-Real-IP";
  common::SetOptions(options);
  auto request = MakeRequest("GET", "/", "127.0.0.1");
  // Once the option names X-Real-IP, that header wins even though X-Remote-IP is present.
  request.headers = {{"X-Remote-IP", "10.0.0.5"}, {"X-Real-IP", "10.0.0.6"}};
  EXPECT_EQ(RunSync(ClientAddress(request)), "10.0.0.6");
}

TEST_F(AuthTest, SessionBoundToTheForwardedAddress) {
  auto response = SignIn("oper", kPassword, "127.0.0.1", {{"X-Remote-IP", "10.0.0.5"}});
  ASSERT_EQ(response.status, 200);
  auto cookie = CookieValue(response);
  auto forwarded = WithCookie(cookie, "127.0.0.1");
  forwarded.headers.emplace_back("X-Remote-IP", "10.0.0.5");
  EXPECT_EQ(Check(forwarded).first, "oper");
  EXPECT_EQ(Check(WithCookie(cookie, "10.0.0.5")).first, "oper");
  EXPECT_EQ(Check(WithCookie(cookie, "127.0.0.1")).second.status, 401);  // now 0.0.0.0
}

TEST_F(AuthTest, Wrappers) {
  std::string oper = CookieFor("oper");
  std::string admin = CookieFor("admin");
  std::string seen;
  // roleHandler(90, …) admits only level-90 users and refuses others with 403 "forbidden access"
  // before the inner handler runs.
  auto roleProbe =
      roleHandler(90, [&](Request&, Response& response, const User& user) -> boost::asio::awaitable<void> {
        seen = user.Login;
        response.body = "ran";
        co_return;
      });
  auto userProbe = userHandler({},
                               [&](Request&, Response& response, const std::string& account,
                                   const User& user) -> boost::asio::awaitable<void> {
                                 seen = user.Login + "@" + account;
                                 response.body = "ran";
                                 co_return;
                               });

  auto request = WithCookie(oper);
  auto refused = testing::Call(roleProbe, request);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "forbidden access\n");
  request = WithCookie(admin);
  EXPECT_EQ(testing::Call(roleProbe, request).body, "ran");
  EXPECT_EQ(seen, "admin");

  struct Case {
    std::string cookie;
    std::optional<std::string> header;
    std::string seen;  // empty: refused with 403
  };
  // A missing or empty Account header means the user's own account. A level-10 user is refused any
  // other account, while level 90 may name any account and defaults to the default account.
  const std::vector<Case> cases = {
      {oper, std::nullopt, "oper@acc-1"},
      {oper, "", "oper@acc-1"},
      {oper, "acc-1", "oper@acc-1"},
      {oper, "acc-2", ""},
      {admin, std::nullopt, std::string("admin@") + accounts::kDefaultAccountId},
      {admin, "acc-2", "admin@acc-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    seen.clear();
    auto probe = WithCookie(c.cookie);
    if (c.header) probe.headers.emplace_back("Account", *c.header);
    auto response = testing::Call(userProbe, probe);
    EXPECT_EQ(seen, c.seen);
    if (c.seen.empty()) {
      EXPECT_EQ(response.status, 403);
      EXPECT_EQ(response.body, "forbidden access\n");
    }
  }
}

TEST_F(AuthTest, SignOutClearsTheCookie) {
  auto request = MakeRequest("GET", "/api/v1/exit");
  Response response;
  testing::RunVoid(handleExit(request, response));
  // Sign-out needs no session; it redirects to "/" and clears the cookie without an expiry or
  // Secure.
  EXPECT_EQ(response.status, 307);
  EXPECT_EQ(response.Header("Location"), "/");
  EXPECT_EQ(response.Header("Set-Cookie"), "_identid=; Path=/; HttpOnly; SameSite=Lax");
}

TEST(Cookies, FirstOfTheName) {
  auto request = MakeRequest("GET", "/");
  // Cookie headers are found in any case, the first cookie of a name wins across headers,
  // surrounding quotes are dropped, and a missing name gives nullopt.
  request.headers = {{"cookie", "a=1; _identid=\"first\"; _identid=second"}, {"Cookie", "_identid=third"}};
  EXPECT_EQ(FindCookie(request, "_identid"), "first");
  EXPECT_EQ(FindCookie(request, "a"), "1");
  EXPECT_EQ(FindCookie(request, "b"), std::nullopt);
}

}  // namespace
}  // namespace talvex::web
