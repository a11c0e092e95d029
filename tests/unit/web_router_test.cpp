/*
 * Tests for RouteTable dispatch. Rows are tried in order and matched by path pattern and exact
 * method, with percent-decoded variables, mounted sub-tables and segment-wise prefixes. The tests
 * also cover trailing-slash 301 redirects, the CORS middleware added by Use, and the admin-index
 * fallback of the table from BuildRouteTable. The handlers from Named write their name and
 * variables, so the reply body shows which row answered. Each request runs Serve to its end
 * through RunVoid.
 */
#include <gtest/gtest.h>

#include "common/embedded.h"
#include "services/web/conventions.h"
#include "services/web/router.h"
#include "services/web/routes.h"
#include "web_test_support.h"

namespace talvex::web {
namespace {

using testing::MakeRequest;

// Answers with its name and the route variables: "name a=1 b=2".
Handler Named(std::string name) {
  // The name is captured by value, so each handler keeps its own copy after Named returns. The
  // expected bodies list variables sorted by key, for example connectionId before id.
  return [name](Request& request, Response& response) -> boost::asio::awaitable<void> {
    std::string body = name;
    for (const auto& [key, value] : request.vars) body += " " + key + "=" + value;
    WriteText(response, body);
    co_return;
  };
}

// The shape of the real table where rows overlap: fixed paths before
// variables, any-method command rows after the specific agent rows, and the
// catch-all prefix last.
std::shared_ptr<RouteTable> SampleTable() {
  // This inner table only answers under the /api/v1 mount of the root table.
  auto api = std::make_shared<const RouteTable>(std::vector<Route>{
      Route::Get("/users", Named("get-users")),
      Route::Post("/users/{login}", Named("edit-user")),
      Route::Put("/users/{login}/state/{state}", Named("state-user")),
      Route::Delete("/users/{login}/role", Named("del-role")),
      Route::Get("/agents", Named("get-agents")),
      Route::Put("/agents/{id}/connections/{connectionId}", Named("link")),
      Route::Any("/agents/{id}/{command}", Named("command")),
      Route::Any("/agents/{id}/{command}/{arg1}", Named("command-arg")),
      Route::Delete("/connections/unassigned", Named("del-unassigned")),
      Route::Delete("/connections/{id}", Named("del-connection")),
      Route::Any("/auth", Named("auth")),
  });
  // Prefix("/") comes last, so it takes everything the earlier rows leave.
  auto root = std::make_shared<RouteTable>(std::vector<Route>{
      Route::Mount("/api/v1", api),
      Route::Any("/socket", Named("socket")),
      Route::Prefix("/remote", Named("remote")),
      Route::Prefix("/", Named("admin")),
  });
  // Use wraps every dispatch of the root table, so the CORS step also runs for redirects and
  // fallbacks.
  root->Use(handleCORS);
  return root;
}

// body is checked only for status 200 and location only for 301.
struct Case {
  std::string method;
  std::string target;
  int status;
  std::string body;      // 200: the handler that answered
  std::string location;  // 301
};

TEST(Router, FirstMatchingRowByPathAndMethod) {
  auto table = SampleTable();
  // Worked examples: PUT /agents/7/connections/9 matches link, but GET on the same path misses
  // that PUT-only row and lands on command-arg. An empty segment ("//restart") fits no variable,
  // so the request drops through the mount to admin. A trailing-slash redirect happens only when
  // the same method matches the trimmed path, so PATCH /users/ reaches admin.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/users", 200, "get-users", ""},
      {"POST", "/api/v1/users/bob", 200, "edit-user login=bob", ""},
      {"PUT", "/api/v1/users/bob/state/true", 200, "state-user login=bob state=true", ""},
      // A method that no API row takes falls through to the admin application.
      {"PATCH", "/api/v1/users", 200, "admin", ""},
      {"GET", "/api/v1/nothing", 200, "admin", ""},
      {"HEAD", "/api/v1/users", 200, "admin", ""},
      // Methods compare exactly.
      {"get", "/api/v1/users", 200, "admin", ""},
      // The command rows take what the specific agent rows leave.
      {"POST", "/api/v1/agents/7/connections", 200, "command command=connections id=7", ""},
      {"PUT", "/api/v1/agents/7/connections/9", 200, "link connectionId=9 id=7", ""},
      {"GET", "/api/v1/agents/7/connections/9", 200, "command-arg arg1=9 command=connections id=7", ""},
      {"DELETE", "/api/v1/connections/unassigned", 200, "del-unassigned", ""},
      {"DELETE", "/api/v1/connections/42", 200, "del-connection id=42", ""},
      // A variable is one non-empty segment; an encoded slash stays inside it.
      {"POST", "/api/v1/users/a%2Fb", 200, "edit-user login=a/b", ""},
      {"POST", "/api/v1/users/%41da", 200, "edit-user login=Ada", ""},
      {"GET", "/api/v1/agents//restart", 200, "admin", ""},
      {"GET", "/api/v1/agents/7/restart/x/y", 200, "admin", ""},
      // Prefixes match whole segments.
      {"GET", "/api/v1", 200, "admin", ""},
      {"GET", "/api/v1x/users", 200, "admin", ""},
      {"GET", "/remote/view.html", 200, "remote", ""},
      {"GET", "/remotex", 200, "admin", ""},
      {"DELETE", "/socket", 200, "socket", ""},
      {"GET", "/", 200, "admin", ""},
      {"GET", "/some/client/route", 200, "admin", ""},
      // Trailing-slash redirection, only where the method matches too.
      {"GET", "/api/v1/users/", 301, "", "/api/v1/users"},
      {"GET", "/api/v1/users/?page=2&count=5", 301, "", "/api/v1/users?page=2&count=5"},
      {"PUT", "/api/v1/users/bob/state/on/", 301, "", "/api/v1/users/bob/state/on"},
      {"POST", "/api/v1/auth/", 301, "", "/api/v1/auth"},
      {"PATCH", "/api/v1/users/", 200, "admin", ""},
      {"GET", "/socket/", 301, "", "/socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto request = MakeRequest(c.method, c.target);
    Response response;
    testing::RunVoid(table->Serve(request, response));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body, c.body);
    }
    if (c.status == 301) {
      EXPECT_EQ(response.Header("Location"), c.location);
    }
    // The CORS step runs for whatever the table selected, redirects included.
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  }
}

// An upper-case OPTIONS request gets the fixed CORS reply before matching, whether or not any row
// exists for the path, and even with a trailing slash.
TEST(Router, PreflightIsAnsweredBeforeAnyHandler) {
  auto table = SampleTable();
  for (std::string target : {"/api/v1/users", "/api/v1/unknown", "/", "/api/v1/users/"}) {
    SCOPED_TRACE(target);
    auto request = MakeRequest("OPTIONS", target);
    Response response;
    testing::RunVoid(table->Serve(request, response));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "POST, GET, PUT, DELETE, OPTIONS");
    EXPECT_EQ(response.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(response.Header("Access-Control-Max-Age"), "6400");
    EXPECT_EQ(response.Header("Access-Control-Allow-Headers"),
              "Authorization, X-Requested-With, X-HTTP-Method-Override, Content-Type, Accept");
  }
  // Lower-case "options" is an ordinary method.
  auto request = MakeRequest("options", "/api/v1/auth");
  Response response;
  testing::RunVoid(table->Serve(request, response));
  EXPECT_EQ(response.body, "auth");
}

TEST(Router, CorsHeadersReplaceEarlierValues) {
  auto table = std::make_shared<RouteTable>(
      std::vector<Route>{Route::Prefix("/", [](Request&, Response& response) -> boost::asio::awaitable<void> {
        response.SetHeader("Access-Control-Max-Age", "1");
        WriteOk(response);
        co_return;
      })});
  // The outer middleware adds a stray Max-Age before handleCORS runs. The test then expects
  // exactly one such header, holding the handler's value, so no step leaves a duplicate behind.
  table->Use([](Request& request, Response& response, const Handler& next) -> boost::asio::awaitable<void> {
    response.AddHeader("Access-Control-Max-Age", "99");
    co_await handleCORS(request, response, next);
  });
  auto request = MakeRequest("GET", "/x");
  Response response;
  testing::RunVoid(table->Serve(request, response));
  int count = 0;
  for (const auto& [name, value] : response.headers) count += name == "Access-Control-Max-Age";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(response.Header("Access-Control-Max-Age"), "1");
}

TEST(Router, NoMatchingRowIsNotFound) {
  // This table has no prefix row, so an unmatched path gets the plain 404 reply.
  RouteTable table({Route::Get("/only", Named("only"))});
  auto request = MakeRequest("GET", "/other");
  Response response;
  testing::RunVoid(table.Serve(request, response));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "404 page not found\n");
}

// The production table from BuildRouteTable sends whatever no row takes, including an unknown
// method on an API path, to the embedded admin index as HTML.
TEST(RouteTable, ServesTheAdminIndexForWhatNoRowTakes) {
  auto table = BuildRouteTable();
  const auto* index = common::FindEmbedded("admin/index.html");
  ASSERT_NE(index, nullptr);
  for (auto [method, target] : {std::pair{"PATCH", "/api/v1/config"},
                                {"GET", "/api/v1/nothing"},
                                {"GET", "/some/client/route"},
                                {"GET", "/"}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    auto request = MakeRequest(method, target);
    Response response;
    testing::RunVoid(table->Serve(request, response));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, index->data);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  }
  // Match can be queried without serving. The test expects a Redirect kind with the trimmed path
  // as the location.
  auto match = table->Match("GET", "/api/v1/config/");
  EXPECT_EQ(match.kind, RouteMatch::Kind::Redirect);
  EXPECT_EQ(match.location, "/api/v1/config");
}

}  // namespace
}  // namespace talvex::web
