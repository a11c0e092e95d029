/*
 * Formats log lines as time=, level= and msg= fields and writes each line, under one mutex, to up
 * to three sinks: the log.txt descriptor, standard output and the registered observer callbacks.
 * The level threshold and the console switch are atomics that are read without the lock. A panic
 * line skips the threshold, is written to the sinks, and is then thrown as PanicError once the
 * lock is released. RotateLogFiles moves a log.txt that has grown too large to log.txt.old and
 * reopens it, and GetLastLineWithSeek returns the last lines of a file.
 */
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/limits.h"
#include "common/time.h"

namespace talvex::common {

namespace {

// Indexed by the numeric value of a Level in both directions (by LevelName and ParseLevel), so
// this order must follow the enumeration.
constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning",
                                                    "info",  "debug", "trace"};
constexpr const char* kLogFile = "log.txt";
constexpr const char* kOldLogFile = "log.txt.old";

std::atomic<int> configuredLevel{static_cast<int>(Level::Info)};
std::atomic<bool> consoleEnabled{true};

// Guards the sinks and the observers; a line is written whole to each sink.
std::mutex sinkMutex;
int logFd = -1;
std::map<int, LogObserver> observers;
int nextObserverId = 1;

// A short write continues from where it stopped; an error or a zero-byte write drops the rest of
// the line without reporting it.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int OpenLog(int extraFlags) {
  return ::open(kLogFile, O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0666);
}

}  // namespace

std::string_view LevelName(Level level) {
  auto index = static_cast<std::size_t>(level);
  // A value beyond the seven names prints as unknown.
  return index < kNames.size() ? kNames[index] : "unknown";
}

std::optional<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matching ignores case, so "DEBUG" gives Level::Debug, and "warn" is accepted as a second
  // spelling of warning.
  if (lower == "warn") return Level::Warning;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == lower) return static_cast<Level>(i);
  }
  return std::nullopt;
}

void SetLevel(Level level) {
  configuredLevel.store(static_cast<int>(level));
}
Level GetLevel() {
  return static_cast<Level>(configuredLevel.load());
}

std::string FormatLogLine(Level level, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 64);
  line += "time=";
  line += FormatLogTime(Now());
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  line += message;
  line += '\n';
  return line;
}

void WriteLog(Level level, std::string_view message) {
  // Panic lines bypass the threshold, so they are written at any configured level.
  if (level != Level::Panic && !LevelEnabled(level)) return;
  std::string line = FormatLogLine(level, message);
  {
    std::lock_guard lock(sinkMutex);
    if (logFd >= 0) WriteAll(logFd, line);
    if (consoleEnabled.load()) WriteAll(STDOUT_FILENO, line);
    // Observers are called while sinkMutex is held, so they must not log, or add or remove
    // observers, themselves.
    for (auto& [id, observer] : observers) observer(level, line);
  }
  // The exception is thrown only after every sink has received the line and the lock has been
  // released.
  if (level == Level::Panic) throw PanicError(std::string(message));
}

void OpenLogFile() {
  // The file is opened before the lock is taken; a failed open stores -1, and the console remains
  // the only sink.
  int fd = OpenLog(O_APPEND);
  std::lock_guard lock(sinkMutex);
  if (logFd >= 0) ::close(logFd);
  logFd = fd;  // -1 keeps the console as the only sink
}

void RotateLogFiles() {
  struct stat info {};
  if (::stat(kLogFile, &info) != 0) return;
  // Nothing happens when the file is missing or is no larger than 2,097,152 bytes.
  if (static_cast<std::uintmax_t>(info.st_size) <= limits::kLogRotateSize) return;
  {
    std::lock_guard lock(sinkMutex);
    // While logFd is -1, lines written by other threads reach only the console and the observers.
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
  }
  ::unlink(kOldLogFile);
  if (::rename(kLogFile, kOldLogFile) != 0) return;  // console only until a later cycle succeeds
  // O_TRUNC empties any log.txt that was created between the rename and this open.
  int fd = OpenLog(O_TRUNC | O_APPEND);
  {
    std::lock_guard lock(sinkMutex);
    logFd = fd;
  }
  // This is logged after the lock is released, because WriteLog takes the same mutex.
  LogInfo("rotated log file");
}

Result<std::string> GetLastLineWithSeek(const std::string& path, long n, bool reverse) {
  std::ifstream file(path, std::ios::binary);
  // The message is the same for every open failure, whatever errno says.
  if (!file) return Fail("open " + path + ": no such file or directory");
  std::ostringstream content;
  content << file.rdbuf();
  std::string data = content.str();

  // Pieces end at every CR or LF; k separators make k + 1 pieces.
  std::vector<std::string_view> pieces;
  std::string_view view(data);
  std::size_t start = 0;
  // A CR LF pair leaves an empty piece between its two separators, so "a", CR, LF, "b" splits into
  // a, an empty piece, and b.
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (view[i] == '\n' || view[i] == '\r') {
      pieces.push_back(view.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(view.substr(start));

  // An n of zero or less gives an empty text, and an n larger than the piece count takes every
  // piece. Empty pieces count towards n but are skipped in the output, so for a file ending in a
  // newline, n = 2 returns only its last line.
  std::size_t take = n <= 0 ? 0 : std::min(pieces.size(), static_cast<std::size_t>(n));
  std::vector<std::string_view> last(pieces.end() - static_cast<std::ptrdiff_t>(take), pieces.end());
  if (reverse) std::reverse(last.begin(), last.end());
  std::string result;
  for (auto piece : last) {
    if (piece.empty()) continue;
    result += piece;
    result += '\n';
  }
  return result;
}

int AddLogObserver(LogObserver observer) {
  std::lock_guard lock(sinkMutex);
  // Ids start at 1 and are never reused, so a stale id removes nothing.
  int id = nextObserverId++;
  observers.emplace(id, std::move(observer));
  return id;
}

void RemoveLogObserver(int id) {
  std::lock_guard lock(sinkMutex);
  observers.erase(id);
}

void SetConsoleLogging(bool enabled) {
  consoleEnabled.store(enabled);
}

}  // namespace talvex::common
