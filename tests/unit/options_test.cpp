/*
 * Covers the server options: loading options.json over the defaults, saving every key in
 * declaration order with tab indentation and owner-only mode, and the rules DecodeOptions applies
 * to each field. It also covers SaveFile's numbered backups and its temporary file. Each test
 * resets the global options to fresh defaults in its own temporary directory.
 */
#include "common/options.h"

#include <sys/stat.h>

#include <fstream>

#include "common/files.h"
#include "common/json.h"
#include "test_support.h"

namespace talvex::common {
namespace {

using testing::LogCapture;
using testing::TempDirTest;

class OptionsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetOptions(DefaultOptions());
  }
  static void Write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  // An absent file reads as "<missing>", so comparisons against it fail with a readable value.
  static std::string Read(const std::string& name) { return ReadWholeFile(name).value_or("<missing>"); }
};

// Only WebHttpPort comes from the file; the other fields keep their defaults, such as WebHttpsPort
// 1013 and a generated 16-character Key. Saving writes every field.
TEST_F(OptionsTest, PartialFileKeepsDefaultsAndSavesEveryKey) {
  Write("options.json", R"({"WebHttpPort": 8080})");
  EXPECT_TRUE(LoadOptions());
  auto options = GetOptions();
  EXPECT_EQ(options->WebHttpPort, 8080);
  EXPECT_EQ(options->WebHttpsPort, 1013);
  EXPECT_EQ(options->Key.size(), 16u);
  ASSERT_TRUE(SaveOptions());
  auto saved = ParseJson(Read("options.json"));
  ASSERT_TRUE(saved);
  const auto& object = saved->as_object();
  EXPECT_EQ(object.at("WebHttpPort").as_int64(), 8080);
  EXPECT_EQ(object.at("Key").as_string(), options->Key);
  // Key order is the record's declaration order; empty PEM texts and paths are left out.
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Backup", "WebHttpEnabled", "WebHttpPort", "WebHttpsEnabled",
                                            "WebHttpsPort", "SupportServerUrl", "TCPPort", "TypeLog", "Key",
                                            "NameHeaderRemoteIp", "StorageDriver", "StorageConfig",
                                            "CommandTimeoutSec", "RemoteTunnelWaitSec",
                                            "InitialAdminPassword", "RemoteViewerPassword"}));
}

// The file opens with "{\n\t\"Backup\": " (13 characters), nests objects with two tabs, ends on
// '}' with no newline, and gets mode 0600.
TEST_F(OptionsTest, FileFormatIsTabIndentedWithoutTrailingNewlineAndOwnerOnly) {
  ASSERT_TRUE(SaveOptions());
  std::string text = Read("options.json");
  EXPECT_EQ(text.substr(0, 13), "{\n\t\"Backup\": ");
  EXPECT_NE(text.find("\t\"StorageConfig\": {\n\t\t\"File\": \"db.sqlite3\"\n\t}"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  struct stat info {};
  ASSERT_EQ(::stat("options.json", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

struct DecodeCase {
  const char* name;
  const char* json;
  bool ok;
  std::function<void(const Options&)> check;
};

// A bad field makes the status fail, but decoding goes on, so other fields still apply. Defaults
// are Debug for TypeLog and 1011 for WebHttpPort. Ports accept only integers, StorageConfig merges
// into the default object, and null clears it.
TEST_F(OptionsTest, DecodeRules) {
  const DecodeCase cases[] = {
      {"level names ignore case", R"({"TypeLog": "WARN"})", true,
       [](const Options& o) { EXPECT_EQ(o.TypeLog, Level::Warning); }},
      {"warn is warning", R"({"TypeLog": "warn"})", true,
       [](const Options& o) { EXPECT_EQ(o.TypeLog, Level::Warning); }},
      {"numeric level fails and keeps debug", R"({"TypeLog": 3})", false,
       [](const Options& o) { EXPECT_EQ(o.TypeLog, Level::Debug); }},
      {"unknown level name fails", R"({"TypeLog": "loud"})", false,
       [](const Options& o) { EXPECT_EQ(o.TypeLog, Level::Debug); }},
      {"wrong type leaves the field, others apply", R"({"WebHttpPort": "x", "TCPPort": 2000})", false,
       [](const Options& o) {
         EXPECT_EQ(o.WebHttpPort, 1011);
         EXPECT_EQ(o.TCPPort, 2000);
       }},
      {"fractional port is a wrong type", R"({"WebHttpPort": 80.5})", false,
       [](const Options& o) { EXPECT_EQ(o.WebHttpPort, 1011); }},
      {"keys match without regard to case", R"({"webhttpport": 81, "BACKUP": true})", true,
       [](const Options& o) {
         EXPECT_EQ(o.WebHttpPort, 81);
         EXPECT_TRUE(o.Backup);
       }},
      {"storage config merges", R"({"StorageConfig": {"Extra": 1}})", true,
       [](const Options& o) {
         ASSERT_TRUE(o.StorageConfig);
         EXPECT_EQ(o.StorageConfig->at("File").as_string(), "db.sqlite3");
         EXPECT_EQ(o.StorageConfig->at("Extra").as_int64(), 1);
       }},
      {"storage config null empties", R"({"StorageConfig": null})", true,
       [](const Options& o) { EXPECT_FALSE(o.StorageConfig); }},
      {"unknown keys are ignored", R"({"Whatever": [1, 2]})", true, [](const Options&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = DefaultOptions();
    auto status = DecodeOptions(*ParseJson(c.json), options);
    // A status with a value means the decode succeeded.
    EXPECT_EQ(status.has_value(), c.ok);
    c.check(options);
  }
}

// Loading "WARN" also sets the global log level, and saving writes back the canonical name
// "warning".
TEST_F(OptionsTest, WarnLevelIsWrittenBackAsWarning) {
  Write("options.json", R"({"TypeLog": "WARN"})");
  EXPECT_TRUE(LoadOptions());
  EXPECT_EQ(GetLevel(), Level::Warning);
  ASSERT_TRUE(SaveOptions());
  EXPECT_NE(Read("options.json").find("\"TypeLog\": \"warning\""), std::string::npos);
}

// A missing file fails and logs; truncated JSON fails as well and leaves the default port 1011.
TEST_F(OptionsTest, BadFilesAreLoggedAndKeepDefaults) {
  LogCapture log;
  EXPECT_FALSE(LoadOptions());
  EXPECT_TRUE(log.Contains("error loading options.json: "));
  Write("options.json", "{\"WebHttpPort\": 9");  // truncated
  EXPECT_FALSE(LoadOptions());
  EXPECT_EQ(GetOptions()->WebHttpPort, 1011);
}

// Each DefaultOptions call generates a new Key.
TEST_F(OptionsTest, TwoStartsMakeDifferentKeys) {
  EXPECT_NE(DefaultOptions().Key, DefaultOptions().Key);
}

// With backup on, each save shifts the copies, so .0 holds the previous content and .10 the
// oldest. After 12 saves there is no .11, and a 13th save drops the content of the first.
TEST_F(OptionsTest, BackupKeepsElevenCopiesNewestFirst) {
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(SaveFile("options.json", json::value(i), true));
  EXPECT_EQ(Read("options.json"), "12");
  EXPECT_EQ(Read("options.json.0"), "11");
  EXPECT_EQ(Read("options.json.10"), "1");
  EXPECT_FALSE(std::filesystem::exists("options.json.11"));
  ASSERT_TRUE(SaveFile("options.json", json::value(13), true));
  EXPECT_EQ(Read("options.json.10"), "2");  // the first save's content is gone
}

// Without backup the file is overwritten in place, no .0 is made, and existing numbered copies are
// not touched.
TEST_F(OptionsTest, WithoutBackupNumberedCopiesAreLeftAlone) {
  Write("options.json.3", "old");
  ASSERT_TRUE(SaveFile("options.json", json::value(1), false));
  ASSERT_TRUE(SaveFile("options.json", json::value(2), false));
  EXPECT_EQ(Read("options.json"), "2");
  EXPECT_FALSE(std::filesystem::exists("options.json.0"));
  EXPECT_EQ(Read("options.json.3"), "old");
}

// A stale .tmp is overwritten and is gone once the save completes.
TEST_F(OptionsTest, LeftoverTemporaryFileIsReplaced) {
  Write("options.json.tmp", "garbage from an interrupted save");
  ASSERT_TRUE(SaveFile("options.json", json::value("fresh"), false));
  EXPECT_EQ(Read("options.json"), "\"fresh\"");
  EXPECT_FALSE(std::filesystem::exists("options.json.tmp"));
}

// A non-empty directory stands where the temporary file would go, so the save fails, logs "error
// saving options.json: ", and the existing file keeps its content.
TEST_F(OptionsTest, FailedWriteLeavesTheFileUntouched) {
  Write("options.json", "\"kept\"");
  std::filesystem::create_directory("options.json.tmp");  // the temporary file cannot be created
  std::filesystem::create_directory("options.json.tmp/x");
  LogCapture log;
  EXPECT_FALSE(SaveFile("options.json", json::value("new"), false));
  EXPECT_EQ(Read("options.json"), "\"kept\"");
  EXPECT_TRUE(log.Contains("error saving options.json: "));
}

}  // namespace
}  // namespace talvex::common
