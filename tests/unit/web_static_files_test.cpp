/*
 * Tests for serving embedded files. ServeEmbedded is checked for gzip negotiation and
 * If-None-Match against a hand-built file. AdminApp and RemoteFiles are checked against the real
 * embedded set. Fetch runs ServeEmbedded synchronously on a GET carrying the given headers. Admin
 * requests that do not resolve to a file fall back to index.html, while remote requests that do
 * not resolve get a 404.
 */
#include <gtest/gtest.h>

#include "common/embedded.h"
#include "services/web/static_files.h"
#include "web_test_support.h"

namespace talvex::web {
namespace {

using testing::MakeRequest;

// The assertions read these fields in order as path, Content-Type, plain body, gzip body and ETag.
const common::EmbeddedFile kFile{"admin/app.js", "text/javascript; charset=utf-8", "plain bytes",
                                 "gzip bytes", "\"abc123\""};

Response Fetch(std::vector<std::pair<std::string, std::string>> headers) {
  auto request = MakeRequest("GET", "/app.js");
  request.headers = std::move(headers);
  Response response;
  ServeEmbedded(request, response, kFile);
  return response;
}

TEST(StaticFiles, GzipCopyWhenAccepted) {
  struct Case {
    std::string acceptEncoding;
    bool gzip;
  };
  // gzip is chosen when it is listed in any case with a non-zero q, or when "*" is listed.
  // gzip;q=0, identity, other encodings and an empty header all get the plain bytes, and Vary is
  // sent every time.
  const std::vector<Case> cases = {
      {"", false},    {"gzip", true},      {"deflate, gzip;q=0.5", true},
      {"GZIP", true}, {"gzip;q=0", false}, {"br, deflate", false},
      {"*", true},    {"identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    auto response = Fetch({{"Accept-Encoding", c.acceptEncoding}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.gzip ? "gzip bytes" : "plain bytes");
    EXPECT_EQ(response.Header("Content-Encoding"), c.gzip ? "gzip" : "");
    EXPECT_EQ(response.Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(response.Header("ETag"), "\"abc123\"");
    EXPECT_EQ(response.Header("Vary"), "Accept-Encoding");
  }
}

TEST(StaticFiles, IfNoneMatch) {
  struct Case {
    std::string ifNoneMatch;
    int status;
  };
  // A strong or weak (W/) match, a match anywhere in a list, or "*" gives 304 with an empty body.
  // An unquoted or different tag gives 200, and the ETag is sent in both cases.
  const std::vector<Case> cases = {
      {"\"abc123\"", 304}, {"W/\"abc123\"", 304}, {"\"x\", \"abc123\"", 304},
      {"*", 304},          {"\"abc124\"", 200},   {"abc123", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    auto response = Fetch({{"if-none-match", c.ifNoneMatch}, {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("ETag"), "\"abc123\"");
    if (c.status == 304) {
      EXPECT_TRUE(response.body.empty());
    }
  }
}

TEST(StaticFiles, AdminTreeFallsBackToIndex) {
  const auto* index = common::FindEmbedded("admin/index.html");
  const auto* icon = common::FindEmbedded("admin/favicon.svg");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(icon, nullptr);
  struct Case {
    std::string target;
    const common::EmbeddedFile* file;
  };
  // The query is ignored and escapes are decoded before the lookup. A trailing slash after a file
  // name, an unknown path, a traversal or a bad escape all give the index.
  const std::vector<Case> cases = {
      {"/", index},
      {"/favicon.svg", icon},
      {"/favicon%2Esvg", icon},
      {"/favicon.svg?v=2", icon},
      {"/favicon.svg/", index},
      {"/dashboard", index},
      {"/some/client/route", index},
      {"/index.html", index},
      // Names outside the admin tree never resolve to other embedded files.
      {"/../sql/version_1.sql", index},
      {"/%2E%2E/sql/version_1.sql", index},
      {"/%zz", index},
  };
  auto admin = AdminApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto request = MakeRequest("GET", c.target);
    auto response = testing::Call(admin, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.file->data);
    EXPECT_EQ(response.Header("Content-Type"), c.file->contentType);
  }
}

TEST(StaticFiles, RemoteTreeServesOnlyItsFiles) {
  auto remote = RemoteFiles();
  // A missing file, the bare directory and traversal attempts get 404, not a fallback page.
  for (std::string target : {"/remote/no-such-file.html", "/remote/", "/remote/../admin/index.html",
                             "/remote/%2E%2E/sql/version_1.sql"}) {
    SCOPED_TRACE(target);
    auto request = MakeRequest("GET", target);
    auto response = testing::Call(remote, request);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "404 page not found\n");
  }
  // Only the first embedded file under remote/ is fetched, because of the break at the end; with
  // no such file, the loop checks nothing.
  for (const auto& file : common::AllEmbedded()) {
    if (!file.path.starts_with("remote/")) continue;
    auto request = MakeRequest("GET", "/" + std::string(file.path));
    auto response = testing::Call(remote, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, file.data);
    break;
  }
}

}  // namespace
}  // namespace talvex::web
