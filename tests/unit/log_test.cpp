/*
 * Covers the logger: the text line format, level filtering and level names, the log.txt file sink,
 * rotation into log.txt.old, reading the tail of a file with GetLastLineWithSeek, and LogPanic
 * inside a spawned task. Each test runs in its own temporary directory with the level at Debug, so
 * every level is written. TearDown reopens the log file so the sink follows the directory of the
 * next test.
 */
#include "common/log.h"

#include <fstream>
#include <regex>

#include "common/errors.h"
#include "common/files.h"
#include "common/tasks.h"
#include "test_support.h"

namespace talvex::common {
namespace {

using testing::LogCapture;
using testing::TempDirTest;

class LogTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetLevel(Level::Debug);
  }
  void TearDown() override {
    OpenLogFile();  // reopen in the next test's directory
    TempDirTest::TearDown();
  }
  // Binary mode keeps the bytes exact, so CR characters in the tail cases reach the file
  // unchanged.
  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
};

TEST_F(LogTest, LineFormat) {
  LogCapture log;
  LogInfo("config is changed");
  LogError("with \"quotes\" and {} blanks", 2);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The time must be RFC 3339 seconds with Z or an offset, the level a lower-case word, and the
  // message the rest of the line up to its newline.
  std::regex form(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) level=(\w+) msg=(.*)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
  EXPECT_EQ(match[2], "info");
  EXPECT_EQ(match[3], "config is changed");
  ASSERT_TRUE(std::regex_match(lines[1], match, form));
  // The {} placeholder is filled with 2, and the quotes appear without escaping.
  EXPECT_EQ(match[3], "with \"quotes\" and 2 blanks");
}

// A level change applies from the very next call.
TEST_F(LogTest, LevelFiltersLinesAtOnce) {
  LogCapture log;
  SetLevel(Level::Error);
  LogWarning("hidden");
  SetLevel(Level::Warning);
  LogWarning("shown");
  EXPECT_FALSE(log.Contains("hidden"));
  EXPECT_TRUE(log.Contains("level=warning msg=shown"));
}

TEST_F(LogTest, LevelNames) {
  // Parsing ignores case and accepts WARN for Warning; an unknown name gives nullopt.
  EXPECT_EQ(ParseLevel("WARN"), Level::Warning);
  EXPECT_EQ(ParseLevel("Trace"), Level::Trace);
  EXPECT_EQ(ParseLevel("verbose"), std::nullopt);
  EXPECT_EQ(LevelName(Level::Panic), "panic");
}

TEST_F(LogTest, FileSinkReceivesLines) {
  OpenLogFile();
  LogInfo("to the file");
  auto content = ReadWholeFile("log.txt");
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("level=info msg=to the file\n"), std::string::npos);
}

// A file of exactly 2,097,152 bytes (2 MiB) does not rotate, and the existing .old file stays.
// Once the file grows past that size, rotation replaces .old with it and starts a fresh file whose
// only line notes the rotation.
TEST_F(LogTest, RotationHappensOnlyAboveTwoMebibytes) {
  Write("log.txt", std::string(2'097'152, 'a'));
  Write("log.txt.old", "previous");
  OpenLogFile();
  RotateLogFiles();
  EXPECT_EQ(std::filesystem::file_size("log.txt"), 2'097'152u);
  EXPECT_EQ(*ReadWholeFile("log.txt.old"), "previous");

  LogInfo("b");  // one more line crosses the boundary
  auto sizeBefore = std::filesystem::file_size("log.txt");
  RotateLogFiles();
  EXPECT_EQ(std::filesystem::file_size("log.txt.old"), sizeBefore);
  auto fresh = ReadWholeFile("log.txt");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->find("level=info msg=rotated log file\n"), std::string::npos);
  EXPECT_EQ(fresh->find('\n'), fresh->size() - 1);  // it is the first and only line
  LogInfo("after");
  EXPECT_NE(ReadWholeFile("log.txt")->find("msg=after"), std::string::npos);
}

struct TailCase {
  const char* name;
  std::string content;
  long n;
  bool reverse;
  std::string expected;
};

// Both '\r' and '\n' split pieces, n counts pieces from the end, and blank pieces are dropped
// after counting. With "a\nb\nc\n" and n = 2, the last pieces are "c" and the empty one after the
// final break, so only "c" is returned. Every returned line ends in '\n', and a missing file is a
// failure.
TEST_F(LogTest, GetLastLineWithSeek) {
  const TailCase cases[] = {
      {"all lines in file order", "a\nb\nc\n", 500, false, "a\nb\nc\n"},
      {"the empty piece after the last break counts", "a\nb\nc\n", 2, false, "c\n"},
      {"reverse", "a\nb\nc\n", 500, true, "c\nb\na\n"},
      {"blank lines are dropped", "a\n\n\nb\n", 500, false, "a\nb\n"},
      {"a CRLF pair encloses an empty piece", "a\r\nb\r\nc", 3, false, "b\nc\n"},
      {"no final break", "a\nb", 1, false, "b\n"},
      {"empty file", "", 500, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("tail.txt", c.content);
    auto result = GetLastLineWithSeek("tail.txt", c.n, c.reverse);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
  }
  EXPECT_FALSE(GetLastLineWithSeek("missing.txt", 10, false));
}

TEST_F(LogTest, FiveHundredPiecesGiveTheLast499Lines) {
  std::string content;
  for (int i = 1; i <= 1000; ++i) content += "line " + std::to_string(i) + "\n";
  Write("log.txt", content);
  auto result = GetLastLineWithSeek("log.txt", 500, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(std::count(result->begin(), result->end(), '\n'), 499);
  EXPECT_EQ(result->substr(0, 9), "line 502\n");
}

// A private io_context keeps this away from the shared loop. The panic logs a panic line, then an
// error line with the same message followed by ": " and a stack. The other task still runs.
TEST_F(LogTest, PanicInATaskIsLoggedWithAStackAndEndsOnlyThatTask) {
  LogCapture log;
  asio::io_context io;
  bool otherTaskRan = false;
  Spawn(io.get_executor(), []() -> asio::awaitable<void> {
    LogPanic("listener exploded: {}", 7);
    co_return;
  }());
  Spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    otherTaskRan = true;
    co_return;
  }());
  io.run();
  EXPECT_TRUE(otherTaskRan);
  EXPECT_TRUE(log.Contains("level=panic msg=listener exploded: 7"));
  EXPECT_TRUE(log.Contains("level=error msg=listener exploded: 7: "));
}

}  // namespace
}  // namespace talvex::common
