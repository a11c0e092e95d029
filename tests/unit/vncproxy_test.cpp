// VNC proxy pieces that need no socket: the token handler, the Origin rule,
// token redaction in log lines, the level mask and the copy-buffer pool.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "services/vncproxy/log.h"
#include "services/vncproxy/peer.h"
#include "services/vncproxy/proxy.h"
#include "services/web/remote.h"

namespace {

namespace vncproxy = talvex::vncproxy;
namespace web = talvex::web;

// The query is appended to the target only when it is non-empty, so an empty query leaves the
// target as "/socket".
web::Request UpgradeRequest(std::string query) {
  web::Request request;
  request.method = "GET";
  request.path = "/socket";
  request.query = std::move(query);
  request.target = request.path + (request.query.empty() ? "" : "?" + request.query);
  return request;
}

// An absent or empty token and the literal "undefined" are all refused. The value is
// percent-decoded (%2D becomes "-"), and "Undefined" passes, so the refusal compares
// case-sensitively.
TEST(VncTokenHandler, RefusesMissingAndUndefined) {
  struct Case {
    std::string query;
    std::string expected;  // the token, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", "no token provided", false},
      {"token=", "no token provided", false},
      {"token=undefined", "no token provided", false},
      {"other=1", "no token provided", false},
      {"token=6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13", "6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13", true},
      {"a=1&token=abc%2Ddef&b=2", "abc-def", true},
      {"token=Undefined", "Undefined", true},
  };
  for (const auto& c : cases) {
    auto token = web::vncTokenHandler(UpgradeRequest(c.query));
    ASSERT_EQ(token.has_value(), c.ok) << c.query;
    EXPECT_EQ(c.ok ? *token : token.error(), c.expected) << c.query;
  }
}

// A bare "/" counts as a URL. "null", a host without a scheme, a host containing a space and "::"
// do not.
TEST(VncOrigin, MustParseAsUrl) {
  for (const char* good :
       {"http://127.0.0.1:1011", "https://admin.example.test", "chrome-extension://abcdef", "/"})
    EXPECT_TRUE(web::OriginIsUrl(good)) << good;
  for (const char* bad : {"", "null", "example.test", "http://exa mple.test", "::"})
    EXPECT_FALSE(web::OriginIsUrl(bad)) << bad;
}

// Only a parameter named exactly "token" is shortened to the leading part of its value. Other
// parameters, and names that merely end in "token", are left alone.
TEST(VncLog, TokensInRequestUrlsAreShortened) {
  EXPECT_EQ(vncproxy::RedactToken("/socket?token=6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13"),
            "/socket?token=6f1c2a8e");
  EXPECT_EQ(vncproxy::RedactToken("/socket?a=1&token=6f1c2a8e-93b4&b=2"), "/socket?a=1&token=6f1c2a8e&b=2");
  EXPECT_EQ(vncproxy::RedactToken("/socket?mytoken=secretsecret"), "/socket?mytoken=secretsecret");
  EXPECT_EQ(vncproxy::RedactToken("/socket"), "/socket");
}

// Records each line with its level word in front, so the test can tell which sink method received
// it.
class RecordingLogger final : public vncproxy::Logger {
 public:
  void Debugf(std::string_view line) override { lines.push_back("debug " + std::string(line)); }
  void Infof(std::string_view line) override { lines.push_back("info " + std::string(line)); }
  std::vector<std::string> lines;
};

TEST(VncLog, LevelMaskSelectsLinesAndPrefixes) {
  struct Case {
    std::uint32_t level;
    std::vector<std::string> expected;
  };
  // Each bit of the mask turns on one level and 0 turns off both. Lines gain the "[vncproxy] "
  // prefix, and Info fills its "{}" placeholder.
  const std::vector<Case> cases = {
      {0, {}},
      {vncproxy::kLogInfo, {"info [vncproxy] close peer"}},
      {vncproxy::kLogDebug, {"debug [vncproxy] ServeWS"}},
      {vncproxy::kLogInfo | vncproxy::kLogDebug, {"debug [vncproxy] ServeWS", "info [vncproxy] close peer"}},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingLogger>();
    vncproxy::MaskedLogger logger(c.level, sink);
    logger.Debug("ServeWS");
    logger.Info("close {}", "peer");
    EXPECT_EQ(sink->lines, c.expected) << c.level;
  }
}

TEST(VncBufferPool, ReusesBuffersAndKeepsFewIdle) {
  // The argument 2 limits how many returned buffers are kept idle for reuse.
  vncproxy::BufferPool pool(2);
  std::set<void*> first;
  {
    // No buffer is idle yet, so the three leases get three distinct 32768-byte buffers.
    auto a = pool.Take();
    auto b = pool.Take();
    auto c = pool.Take();
    for (auto* lease : {&a, &b, &c}) {
      EXPECT_EQ(lease->Buffer().size(), 32768u);
      first.insert(lease->Buffer().data());
    }
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(pool.IdleCount(), 0u);
  }
  // Three came back, two are kept.
  EXPECT_EQ(pool.IdleCount(), 2u);
  // The reused buffer is one of the first three, and one idle buffer remains.
  auto again = pool.Take();
  EXPECT_TRUE(first.contains(again.Buffer().data()));
  EXPECT_EQ(pool.IdleCount(), 1u);
}

}  // namespace
