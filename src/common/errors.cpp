/*
 * Builds a PanicError that captures the current stack trace as text for later reporting.
 */
#include "common/errors.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace talvex::common {

PanicError::PanicError(const std::string& message) : std::runtime_error(message) {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  stack_ = trace.str();
}

}  // namespace talvex::common
