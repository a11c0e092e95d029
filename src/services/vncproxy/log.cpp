/*
 * Forwards proxy lines to the process log at their level, through one sink created on first use.
 */
#include "services/vncproxy/log.h"

#include "common/log.h"

namespace talvex::vncproxy {

namespace {

class ProcessSink final : public Logger {
 public:
  // Passed through "{}" so braces in the line are not read as format fields.
  void Debugf(std::string_view line) override { common::LogDebug("{}", line); }
  void Infof(std::string_view line) override { common::LogInfo("{}", line); }
};

}  // namespace

std::shared_ptr<Logger> ProcessLogger() {
  static const auto sink = std::make_shared<ProcessSink>();
  return sink;
}

}  // namespace talvex::vncproxy
