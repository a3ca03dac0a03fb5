// Shared helpers: number texts of messages, Unicode lowering and calendar dates.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace {

TEST(NumberText, FixedAndShortest) {
  struct Case {
    double value;
    const char* fixed4;
    const char* shortest;
  };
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
    EXPECT_EQ(kv::parse_real(kv::format_shortest(c.value)), c.value);
  }
  EXPECT_EQ(kv::format_shortest(5e-324).size(), 326u);
}

TEST(TextRules, LowerUnicode) {
  EXPECT_EQ(kv::lower_unicode("ÉCLAIR Dus"), "éclair dus");
  EXPECT_EQ(kv::lower_unicode("ΣΟΦΟΣ"), "σοφος");
  // Not UTF-8: only ASCII letters change, the stray byte stays.
  EXPECT_EQ(kv::lower_unicode("AB\xff"), "ab\xff");
}

TEST(Dates, CalendarDates) {
  struct Case {
    const char* text;
    bool ok;
  };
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
  auto utc_date = [](std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  std::time_t before = std::time(nullptr);
  std::string today = kv::utc_today();
  std::string due = kv::default_due_date();
  std::time_t after = std::time(nullptr);
  EXPECT_TRUE(today == utc_date(before) || today == utc_date(after)) << today;
  constexpr std::time_t k30Days = 30 * 86400;
  EXPECT_TRUE(due == utc_date(before + k30Days) || due == utc_date(after + k30Days)) << due;
  EXPECT_TRUE(kv::is_calendar_date(due));
  EXPECT_EQ(kv::default_due_date(std::string("2030-01-31")), "2030-01-31");
  EXPECT_EQ(kv::default_due_date(std::string()), "");
}

}  // namespace
