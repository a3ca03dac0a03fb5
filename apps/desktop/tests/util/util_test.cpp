// Shared helpers: number texts of messages, Unicode lowering and calendar dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace {

// Tables of literal inputs and expected results drive the helpers for number text, lowering and
// dates, and each loop attaches its input to a failure so the row can be found. Most cases depend
// on their arguments alone. Two date tests also use process state: one reads the clock, the other
// switches the time zone through ZoneScope, which puts the old zone back before the next row runs.
TEST(NumberText, FixedAndShortest) {
  struct Case {
    double value;
    const char* fixed4;
    const char* shortest;
  };
  // The shortest form is expected without an exponent at either end of the scale: 1e-7 is written
  // out as 0.0000001 and 1e21 as all 22 digits.
  const Case cases[] = {
      {2.5, "2.5000", "2.5"},
      {12.0, "12.0000", "12"},
      {0.00005, "0.0001", "0.00005"},  // rounded from the exact binary value, as printf
      {11.99995, "12.0000", "11.99995"},
      {1e-7, "0.0000", "0.0000001"},
      {1234567.125, "1234567.1250", "1234567.125"},
      {-0.5, "-0.5000", "-0.5"},
      {1e21, "1000000000000000000000.0000", "1000000000000000000000"},
      {0.1 + 0.2, "0.3000", "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(kv::format_fixed(c.value, 4), c.fixed4);
    EXPECT_EQ(kv::format_shortest(c.value), c.shortest);
    // Exact equality is intended: the shortest text must still identify the same double. 0.1 + 0.2
    // therefore keeps its 17 digits, since "0.3" would read back as a different value.
    EXPECT_EQ(kv::parse_real(kv::format_shortest(c.value)), c.value);
  }
  // The smallest positive double: "0.", then 323 zeros, then the 5, which makes 2 + 323 + 1 = 326
  // characters.
  EXPECT_EQ(kv::format_shortest(5e-324).size(), 326u);
}

// As the screens write quantities (formatQty): what a stock refusal names.
TEST(NumberText, Quantity) {
  // Dots group thousands and a comma starts the decimals, at most two, with trailing zeros
  // dropped. Rounding comes first: 2.999 becomes 3,00 and prints as "3", while -0.001 becomes zero
  // and must lose its minus sign.
  const std::pair<double, const char*> cases[] = {
      {2, "2"},           {1500, "1500"},
      {2.5, "2,5"},       {1234.5, "1.234,5"},
      {0.333333, "0,33"}, {2.999, "3"},
      {0.1 + 0.2, "0,3"}, {-1.25, "-1,25"},
      {-0.001, "0"},      {1234567.25, "1.234.567,25"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(kv::format_quantity(value), text) << value;
}

TEST(TextRules, LowerUnicode) {
  EXPECT_EQ(kv::lower_unicode("ÉCLAIR Dus"), "éclair dus");
  // Lowering depends on position: the first sigma becomes σ, but the one ending the word becomes
  // ς, so a character-by-character mapping would fail here.
  EXPECT_EQ(kv::lower_unicode("ΣΟΦΟΣ"), "σοφος");
  // Not UTF-8: only ASCII letters change, the stray byte stays.
  EXPECT_EQ(kv::lower_unicode("AB\xff"), "ab\xff");
}

TEST(Dates, CalendarDates) {
  struct Case {
    const char* text;
    bool ok;
  };
  // 2000 is a leap year because 400 divides it, 1900 is not. The full-width digit and the leading
  // plus sign check that only plain ASCII digits count, even where a lenient number parser would
  // accept the text.
  const Case cases[] = {
      {"2024-02-29", true},   {"2023-02-29", false}, {"2000-02-29", true},
      {"1900-02-29", false},  {"2024-04-31", false}, {"2024-12-31", true},
      {"2024-13-01", false},  {"2024-00-10", false}, {"2024-01-00", false},
      {"2024-2-09", false},   {"2024/02/09", false}, {"2024-02-09 10:00", false},
      {"２024-02-09", false}, {"", false},           {"+024-02-09", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::is_calendar_date(c.text), c.ok) << c.text;
}

TEST(Dates, TodayAndDueDate) {
  // Read the clock around the call, so a midnight in between cannot fail the test.
  auto local_date = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  std::time_t before = std::time(nullptr);
  std::string today = kv::local_today();
  std::string due = kv::default_due_date();
  std::time_t after = std::time(nullptr);
  EXPECT_TRUE(today == local_date(before) || today == local_date(after)) << today;
  constexpr std::time_t k30Days = 30 * 86400;
  EXPECT_TRUE(due == local_date(before + k30Days) || due == local_date(after + k30Days)) << due;
  EXPECT_TRUE(kv::is_calendar_date(due));
  // A date passed in comes back unchanged, and so does an empty one: it is not replaced by the
  // thirty-day default.
  EXPECT_EQ(kv::default_due_date(std::string("2030-01-31")), "2030-01-31");
  EXPECT_EQ(kv::default_due_date(std::string()), "");
}

// The process's zone for one test, then the one it had.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* had = std::getenv("TZ")) saved_ = had;
    setenv("TZ", zone, 1);
    // localtime_r need not reread TZ by itself, so the change is applied explicitly, here and
    // again after restoring.
    tzset();
  }
  ~ZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from set to an empty text: the destructor then
  // removes the variable.
  std::optional<std::string> saved_;
};

TEST(Dates, LocalDaysBeginAtTheirFirstUtcMoment) {
  struct Case {
    const char* zone;
    const char* day;
    const char* start;  // UTC
    const char* end;
  };
  // The end is the first moment of the next local day, so Jakarta, seven hours ahead, gives 17:00
  // to 17:00 UTC. The last two rows would leave the four-digit years: the start is held at
  // 0000-01-01 00:00:00, and the end is written as 24:00:00, which as text still sorts after every
  // time of that day.
  const Case cases[] = {
      {"UTC", "2024-12-17", "2024-12-17 00:00:00", "2024-12-18 00:00:00"},
      {"Asia/Jakarta", "2024-12-17", "2024-12-16 17:00:00", "2024-12-17 17:00:00"},
      {"Asia/Jakarta", "2024-12-31", "2024-12-30 17:00:00", "2024-12-31 17:00:00"},
      {"America/Bogota", "2024-12-31", "2024-12-31 05:00:00", "2025-01-01 05:00:00"},
      {"Asia/Kolkata", "2024-02-29", "2024-02-28 18:30:00", "2024-02-29 18:30:00"},
      // Summer time begins at midnight: 2024-09-08 has no 00:00 and lasts 23 hours.
      {"America/Santiago", "2024-09-08", "2024-09-08 04:00:00", "2024-09-09 03:00:00"},
      // It ends at midnight: 2024-04-06 runs to 24:00 summer time and lasts 25 hours.
      {"America/Santiago", "2024-04-06", "2024-04-06 03:00:00", "2024-04-07 04:00:00"},
      {"Etc/GMT-7", "0000-01-01", "0000-01-01 00:00:00", "0000-01-01 17:00:00"},
      {"America/Bogota", "9999-12-31", "9999-12-31 05:00:00", "9999-12-31 24:00:00"},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(kv::local_day_start_utc(c.day), c.start) << c.zone << " " << c.day;
    EXPECT_EQ(kv::local_day_end_utc(c.day), c.end) << c.zone << " " << c.day;
  }
}

TEST(Dates, BoundDays) {
  struct Case {
    const char* text;
    std::optional<std::string> day;
  };
  // A time after the date is checked, then dropped: it needs at least hours and minutes, and hour
  // 24 or a zone offset makes the whole text invalid.
  const Case cases[] = {
      {"2024-03-31", "2024-03-31"},
      {"2024-03-31 12:00:00", "2024-03-31"},
      {"2024-03-31T08:15", "2024-03-31"},
      {"2024-03-31 23:59:59.125", "2024-03-31"},
      {"2024-3-31", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-31 24:00", std::nullopt},
      {"2024-03-31 12", std::nullopt},
      {"2024-03-31 12:00:00+07:00", std::nullopt},
      {"2024-03-31x", std::nullopt},
      {" 2024-03-31", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::bound_day(c.text), c.day) << c.text;
}

}  // namespace
