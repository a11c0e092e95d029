/*
 * Tests for the system configuration handlers. ConfigReply must list the options without the four
 * secret keys, with the remaining keys in OptionsToJson order. handleSetConfig must answer 400 to
 * each invalid body and leave the process-wide options unchanged. The second test resets the
 * archive first because it reads and could change global state.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/options.h"
#include "registry_test_support.h"
#include "services/web/handlers_system.h"
#include "web_test_support.h"

namespace talvex::web {
namespace {

TEST(SystemHandlers, ConfigReplyHidesTheSecrets) {
  auto options = common::DefaultOptions();
  options.WebHttpsCert = "CERT";
  options.WebHttpsKey = "KEY";
  auto reply = ConfigReply(options);
  for (const char* hidden : {"Key", "WebHttpsKey", "InitialAdminPassword", "RemoteViewerPassword"}) {
    EXPECT_FALSE(reply.contains(hidden)) << hidden;
  }
  // Every other key, in the order of options.json.
  auto full = common::OptionsToJson(options);
  // The expected list filters the same four keys out of the full serialization, so the comparison
  // checks key order as well as membership.
  std::vector<std::string> expected;
  for (const auto& member : full) {
    std::string key = member.key();
    if (key != "Key" && key != "WebHttpsKey" && key != "InitialAdminPassword" &&
        key != "RemoteViewerPassword") {
      expected.push_back(key);
    }
  }
  std::vector<std::string> keys;
  for (const auto& member : reply) keys.emplace_back(member.key());
  EXPECT_EQ(keys, expected);
  // These two values come from DefaultOptions and from the certificate set above, which shows that
  // non-secret values pass through unchanged.
  EXPECT_EQ(reply.at("TypeLog"), "debug");
  EXPECT_EQ(reply.at("WebHttpsCert"), "CERT");
}

TEST(SystemHandlers, RefusedChangesLeaveTheOptions) {
  testing::ResetArchive();
  // This snapshot is compared after every refused body.
  auto before = common::GetOptions();
  struct Case {
    std::string body;
    std::string error;  // empty: any decoding error text
  };
  // One row pairs a valid Backup with an unusable port, so any partial apply would show up as a
  // change in the options.
  const std::vector<Case> cases = {
      {R"({"WebHttpEnabled": false, "WebHttpsEnabled": false})", "cannot disable http and https together\n"},
      {R"({"Backup": true, "WebHttpPort": "x"})", ""},
      {R"({"TypeLog": "loud"})", ""},
      {R"([1, 2])", ""},
      {"{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = testing::MakeRequest("POST", "/api/v1/config");
    request.body = c.body;
    Response response;
    users::User admin{.Login = "admin", .Level = 90};
    testing::RunVoid(handleSetConfig(request, response, admin));
    EXPECT_EQ(response.status, 400);
    if (!c.error.empty()) {
      EXPECT_EQ(response.body, c.error);
    }
    // A refused change must not schedule any work to run after the reply.
    EXPECT_FALSE(response.afterReply);
    EXPECT_EQ(common::GetOptions(), before);  // the very same snapshot
  }
}

}  // namespace
}  // namespace talvex::web
