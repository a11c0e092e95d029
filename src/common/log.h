#pragma once
// The process-wide levelled logger: "time=... level=... msg=..." lines to
// log.txt (once opened) and to the console.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace talvex::common {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

std::string_view LevelName(Level level);
// Case-insensitive; "warn" is accepted for "warning".
std::optional<Level> ParseLevel(std::string_view name);

void SetLevel(Level level);
Level GetLevel();
inline bool LevelEnabled(Level level) {
  return static_cast<int>(level) <= static_cast<int>(GetLevel());
}

// Writes one line when the level is enabled. A panic line is always written
// and then raises PanicError.
void WriteLog(Level level, std::string_view message);

// Formats the message of one line (fmt syntax) without writing it.
std::string FormatLogLine(Level level, std::string_view message);

// Init steps 5 and 6: open log.txt for appending and add it as first sink.
void OpenLogFile();
// Size above 2 MiB: log.txt becomes log.txt.old and a new log.txt starts.
void RotateLogFiles();
// The last n pieces of a file split at CR and LF (see the logs route).
Result<std::string> GetLastLineWithSeek(const std::string& path, long n, bool reverse);

// Tests and tools may observe every written line (after formatting).
using LogObserver = std::function<void(Level, std::string_view line)>;
int AddLogObserver(LogObserver observer);
void RemoveLogObserver(int id);
// Console output on or off (tests silence it).
void SetConsoleLogging(bool enabled);

template <class... Args>
void Log(Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (level != Level::Panic && !LevelEnabled(level)) return;
  WriteLog(level, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::Error, format, std::forward<Args>(args)...);
}
template <class... Args>
void LogWarning(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::Warning, format, std::forward<Args>(args)...);
}
template <class... Args>
void LogInfo(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void LogDebug(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::Debug, format, std::forward<Args>(args)...);
}
// Writes the line, then raises PanicError.
template <class... Args>
[[noreturn]] void LogPanic(fmt::format_string<Args...> format, Args&&... args) {
  WriteLog(Level::Panic, fmt::format(format, std::forward<Args>(args)...));
  throw PanicError("panic");  // not reached: WriteLog raises
}

}  // namespace talvex::common
