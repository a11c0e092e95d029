#pragma once
// The proxy's log lines: "[vncproxy] " before each message, info and debug
// lines each switched on by a bit of a level mask.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace talvex::vncproxy {

// Where the proxy's lines go; the process logger provides both levels.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debugf(std::string_view line) = 0;
  virtual void Infof(std::string_view line) = 0;
};

// The sink over the process logger (info and debug levels of the process).
std::shared_ptr<Logger> ProcessLogger();

inline constexpr std::uint32_t kLogInfo = 1;
inline constexpr std::uint32_t kLogDebug = 2;

class MaskedLogger {
 public:
  MaskedLogger(std::uint32_t level, std::shared_ptr<Logger> sink) : level_(level), sink_(std::move(sink)) {}

  template <class... Args>
  void Info(fmt::format_string<Args...> format, Args&&... args) const {
    if (level_ & kLogInfo) sink_->Infof(Prefixed(fmt::format(format, std::forward<Args>(args)...)));
  }
  template <class... Args>
  void Debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (level_ & kLogDebug) sink_->Debugf(Prefixed(fmt::format(format, std::forward<Args>(args)...)));
  }

 private:
  static std::string Prefixed(std::string message) { return "[vncproxy] " + message; }

  std::uint32_t level_;
  std::shared_ptr<Logger> sink_;
};

}  // namespace talvex::vncproxy
