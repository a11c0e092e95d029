#pragma once
// Points in time and their text forms.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::common {

// Microsecond precision keeps year 1 (the zero time) representable.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

Time Now();
// 0001-01-01T00:00:00Z, the value of a time that was never set.
Time ZeroTime();
inline bool IsZero(Time t) {
  return t == ZeroTime();
}

// RFC 3339 with fractional seconds (trailing zeros dropped) and the local
// zone offset; the zero time is written in UTC.
std::string FormatTime(Time t);
// RFC 3339 with whole seconds, local offset ("Z" in UTC): the log line form.
std::string FormatLogTime(Time t);
// RFC 3339 input with a zone offset or "Z", fractional seconds optional.
std::optional<Time> ParseTime(std::string_view text);
// The database's text form: "YYYY-MM-DD HH:MM:SS" in UTC.
std::string FormatDbTime(Time t);
std::optional<Time> ParseDbTime(std::string_view text);
// One calendar month back in local time; a day past the end of the shorter
// month carries into the next month (31 March -> 3 March, or 2 in leap years).
Time OneMonthBefore(Time t);

}  // namespace talvex::common
