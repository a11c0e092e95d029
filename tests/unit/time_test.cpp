/*
 * Tests the time helpers: RFC 3339 text in the local zone with its offset, parsing that text back,
 * rejecting other forms, the database form in UTC with whole seconds, and stepping one month back
 * in local time. ZoneGuard fixes TZ to a POSIX rule for each test, so local offsets are +02:00 in
 * winter and +03:00 in summer on any machine.
 */
#include "common/time.h"

#include <cstdlib>
#include <ctime>

#include "test_support.h"

namespace talvex::common {
namespace {

using testing::ZoneGuard;

// Dereferences without checking, so it is only given texts the tests expect to parse.
Time Utc(const char* text) {
  return *ParseTime(text);
}

TEST(TimeTest, Rfc3339FormsAndZones) {
  ZoneGuard zone("EET-2EEST,M3.5.0/3,M10.5.0/4");  // +03:00 in summer
  Time t = Utc("2024-06-01T12:50:42.125Z");
  EXPECT_EQ(FormatTime(t), "2024-06-01T15:50:42.125+03:00");
  EXPECT_EQ(FormatLogTime(t), "2024-06-01T15:50:42+03:00");
  EXPECT_EQ(ParseTime(FormatTime(t)), t);
  EXPECT_EQ(FormatTime(Utc("2024-01-01T00:00:00Z")), "2024-01-01T02:00:00+02:00");
  EXPECT_EQ(FormatTime(ZeroTime()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseTime("0001-01-01T00:00:00Z"), ZeroTime());
}

TEST(TimeTest, ParseRejectsWhatIsNotRfc3339) {
  for (const char* text : {"", "2024-06-01", "2024-06-01T10:00:00", "2024-13-01T10:00:00Z",
                           "2024-06-01 10:00:00Z", "2024-06-01T10:00:00+3:00", "2024-06-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(ParseTime(text)) << text;
  }
  EXPECT_EQ(ParseTime("2024-06-01T13:00:00+03:00"), ParseTime("2024-06-01T10:00:00Z"));
}

// The .75 fraction is dropped and the +03:00 offset is removed, so 10:00:00.75+03:00 is stored as
// 07:00:00.
TEST(TimeTest, DatabaseFormIsUtcWithWholeSeconds) {
  ZoneGuard zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
  Time t = Utc("2024-06-01T10:00:00.75+03:00");
  EXPECT_EQ(FormatDbTime(t), "2024-06-01 07:00:00");
  EXPECT_EQ(ParseDbTime("2024-06-01 07:00:00"), Utc("2024-06-01T07:00:00Z"));
  EXPECT_FALSE(ParseDbTime("yesterday"));
}

struct MonthCase {
  const char* now;
  const char* expected;
};

// The month is subtracted from the local date and out-of-range days carry forward. For 31 March
// 2023, 31 February becomes 3 March, because February had 28 days; in 2024 it becomes 2 March.
// Both results fall before the summer switch, so the offset drops to +02:00.
TEST(TimeTest, OneMonthBeforeInLocalTime) {
  ZoneGuard zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
  const MonthCase cases[] = {
      {"2024-06-15T10:00:00+03:00", "2024-05-15T10:00:00+03:00"},
      {"2023-03-31T12:00:00+03:00", "2023-03-03T12:00:00+02:00"},  // 31 February carries into March
      {"2024-03-31T12:00:00+03:00", "2024-03-02T12:00:00+02:00"},  // leap year
      {"2024-01-10T08:30:00+02:00", "2023-12-10T08:30:00+02:00"},
      {"2024-06-01T00:30:00+03:00", "2024-05-01T00:30:00+03:00"},  // local day, not the UTC day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(OneMonthBefore(Utc(c.now))), FormatTime(Utc(c.expected))) << c.now;
  }
}

}  // namespace
}  // namespace talvex::common
