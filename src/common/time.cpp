/*
 * Formats and parses microsecond Time values in three text forms: RFC 3339 with the local offset,
 * the log stamp without a fraction, and the database form "YYYY-MM-DD HH:MM:SS" in UTC. Formatting
 * shifts the instant by LocalOffset and prints civil fields with FormatCivil and FormatOffset.
 * Parsing walks the text with ReadDigits, Expect and ReadFraction, which advance a shared position
 * only on success, and builds the instant with FromCivil.
 */
#include "common/time.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace talvex::common {

namespace {

using namespace std::chrono;

// The local zone's offset from UTC at that instant, in seconds.
long LocalOffset(sys_seconds instant) {
  std::time_t t = instant.time_since_epoch().count();
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff is the POSIX extension giving seconds east of UTC; a failed conversion falls back to
  // 0, printed as Z.
  return local.tm_gmtoff;
}

std::string FormatOffset(long offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  // Leftover seconds of the offset are dropped: 19800 gives 330 minutes and "+05:30", and -3600
  // gives "-01:00".
  long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string FormatCivil(sys_seconds wall, bool withDate = true) {
  // floor keeps times before 1970 on the right day, so the remainder is always a time of day from
  // 0 up to 24 hours.
  auto days = floor<std::chrono::days>(wall);
  year_month_day date(days);
  hh_mm_ss clock(wall - days);
  std::string text;
  if (withDate) {
    text = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  }
  text += fmt::format("T{:02}:{:02}:{:02}", clock.hours().count(), clock.minutes().count(),
                      clock.seconds().count());
  return text;
}

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // On failure neither pos nor out changes.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<Time> FromCivil(int y, int mo, int d, int h, int mi, int s, long micros) {
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // date.ok rejects days such as the 30th of month 2; a second of 60 is accepted and carries into
  // the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  auto base = sys_days(date) + hours{h} + minutes{mi} + seconds{s};
  return time_point_cast<microseconds>(base) + microseconds{micros};
}

// Optional ".ffffff..." (any number of digits; kept to microseconds).
bool ReadFraction(std::string_view text, std::size_t& pos, long& micros) {
  micros = 0;
  if (pos >= text.size() || text[pos] != '.') return true;
  ++pos;
  std::size_t digits = 0;
  long scale = 100000;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    // Digits past the sixth are consumed but dropped, truncating: ".5" gives 500000 and ".1234567"
    // gives 123456.
    if (digits < 6) micros += (text[pos] - '0') * scale, scale /= 10;
    ++pos;
    ++digits;
  }
  // A dot without digits is an error; no dot at all is a zero fraction.
  return digits > 0;
}

}  // namespace

Time Now() {
  return time_point_cast<microseconds>(system_clock::now());
}

Time ZeroTime() {
  return time_point_cast<microseconds>(sys_days{year{1} / 1 / 1});
}

std::string FormatTime(Time t) {
  auto secs = floor<seconds>(t);
  // A time IsZero accepts is printed with offset 0, so it reads 0001-01-01T00:00:00Z in any zone.
  long offset = IsZero(t) ? 0 : LocalOffset(secs);
  std::string text = FormatCivil(secs + seconds{offset});
  auto micros = (t - secs).count();
  if (micros != 0) {
    // Trailing zeros are trimmed: 120000 microseconds print as ".12".
    std::string fraction = fmt::format("{:06}", micros);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + FormatOffset(offset);
}

std::string FormatLogTime(Time t) {
  auto secs = floor<seconds>(t);
  long offset = LocalOffset(secs);
  return FormatCivil(secs + seconds{offset}) + FormatOffset(offset);
}

std::optional<Time> ParseTime(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!ReadDigits(text, pos, 4, y) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, mo) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, d))
    return std::nullopt;
  // Date and time are separated by T or t, and a zone, either Z or ±hh:mm, is required.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, mi) ||
      !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, s))
    return std::nullopt;
  long micros = 0;
  if (!ReadFraction(text, pos, micros)) return std::nullopt;
  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600L + om * 60L);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  auto local = FromCivil(y, mo, d, h, mi, s, micros);
  if (!local) return std::nullopt;
  // Subtracting the offset gives UTC: 10:00:00+02:00 becomes 08:00:00 UTC.
  return *local - seconds{offset};
}

std::string FormatDbTime(Time t) {
  std::string text = FormatCivil(floor<seconds>(t));
  // Index 10 is the T after the ten-character date and becomes a space; no offset is applied, so
  // the text is UTC.
  text[10] = ' ';
  return text;
}

std::optional<Time> ParseDbTime(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!ReadDigits(text, pos, 4, y) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, mo) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, d))
    return std::nullopt;
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, mi) ||
      !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, s))
    return std::nullopt;
  long micros = 0;
  if (!ReadFraction(text, pos, micros)) return std::nullopt;
  // A trailing Z is optional and an offset is not accepted; the text is always read as UTC.
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) ++pos;
  if (pos != text.size()) return std::nullopt;
  return FromCivil(y, mo, d, h, mi, s, micros);
}

Time OneMonthBefore(Time t) {
  auto secs = floor<seconds>(t);
  auto micros = t - secs;
  std::time_t now = secs.time_since_epoch().count();
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_mon -= 1;    // mktime carries a day past the month's end into the next month
  local.tm_isdst = -1;  // the offset of the earlier date, not of today
  // A tm_mon of -1 from January is normalised by mktime to December of the year before; the
  // sub-second part is then added back unchanged.
  std::time_t earlier = ::mktime(&local);
  return time_point_cast<microseconds>(sys_seconds{seconds{earlier}}) + micros;
}

}  // namespace talvex::common
