#pragma once
// Errors are values: operations return a short lower-case text on failure.
#include <expected>
#include <stdexcept>
#include <string>

namespace talvex::common {

using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(std::move(text));
}
inline Status Ok() {
  return {};
}

// Raised by a panic-level log line; caught by the task helper's recovery step.
// Carries the stack trace of the point where it was raised.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message);
  const std::string& Stack() const { return stack_; }

 private:
  std::string stack_;
};

}  // namespace talvex::common
