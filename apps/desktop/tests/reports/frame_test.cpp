// The road every report request takes and the query string as the reports decode and resolve
// it, through the real server: token, then query string, then permission; the dashboard reads
// no query string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/users_support.hpp"
#include "core/reports/frame.hpp"
#include "core/util/dates.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace {

using kvtest::Server;

// One server with three logins serves the suite. The tests send only GET requests, so they can
// share it, and no purchase is ever recorded in it.
class ReportFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    server_ = new Server(dir_->path());
    // The owner logs in first because that token is needed to create the other two users.
    owner_ = kvtest::login(*server_);
    kasir_ = kvtest::make_user(*server_, owner_, "kasir1", "kasir");
    manager_ = kvtest::make_user(*server_, owner_, "manajer1", "manager");
  }
  static void TearDownTestSuite() {
    // The server goes before the directory it was started on, so the files are not removed under a
    // running server.
    delete server_;
    delete dir_;
  }
  static inline kvtest::TempDir* dir_ = nullptr;
  static inline Server* server_ = nullptr;
  static inline std::string owner_, kasir_, manager_;
};

// The common start of the 400 answers to a bad query string. Being a plain pointer, it has to
// become a std::string before a literal can be added to it.
constexpr const char* kDeserialize = "Failed to deserialize query string: ";

TEST_F(ReportFrame, EveryRouteChecksTokenThenQueryThenPermission) {
  struct Step {
    const char* what;
    std::string token;
    std::string query;
    int list_status;  // dashboard: the same but a query string never fails it
    std::string list_body;
    int dashboard_status;
    std::string dashboard_body;
  };
  const std::string bad_page = std::string(kDeserialize) + "page: invalid digit found in string";
  // Rows with two faults at once show which check comes first. A bad token with a bad query gives
  // 401, so the token precedes the query; kasir with a bad query gives 400 and not 403, so the
  // query precedes the permission. The dashboard gives kasir 403 in both cases.
  const std::vector<Step> steps = {
      {"no token", "", "", 401, "Missing token", 401, "Missing token"},
      {"no token, bad query", "", "page=x", 401, "Missing token", 401, "Missing token"},
      {"bad token, bad query", "nonsense", "page=x", 401, "Invalid token", 401, "Invalid token"},
      {"kasir", kasir_, "", 403, "Akses ditolak", 403, "Akses ditolak"},
      {"kasir, bad query", kasir_, "page=x", 400, bad_page, 403, "Akses ditolak"},
      {"owner, bad query", owner_, "page=x", 400, bad_page, 200, ""},
      {"manager", manager_, "", 200, "", 200, ""},
  };
  // The routes come from the application's own table, so a report added there is tested without a
  // change here. A route that declares no query record is held to the dashboard columns.
  for (const auto& route : kv::reports::report_routes()) {
    const bool dashboard = route.query == kv::reports::QueryRecord::none;
    for (const Step& step : steps) {
      std::string target = std::string(route.path) + (step.query.empty() ? "" : "?" + step.query);
      kvtest::Server::Headers headers;
      // An empty token sends no Authorization header at all, which is what "Missing token"
      // answers; a header with a nonsense token gets "Invalid token".
      if (!step.token.empty()) headers.emplace_back("Authorization", "Bearer " + step.token);
      auto res = server_->request("GET", target, "", headers);
      int status = dashboard ? step.dashboard_status : step.list_status;
      const std::string& body = dashboard ? step.dashboard_body : step.list_body;
      EXPECT_EQ(res.status, status) << route.path << " " << step.what << ": " << res.body;
      // Failures are plain text with an exact message, successes JSON. The body of a 200 is not
      // compared, so its column in the table stays empty.
      if (status != 200) {
        EXPECT_EQ(res.body, body) << route.path << " " << step.what;
        EXPECT_EQ(res.content_type(), "text/plain; charset=utf-8") << route.path;
      } else {
        EXPECT_EQ(res.content_type(), "application/json") << route.path;
      }
    }
  }
}

TEST_F(ReportFrame, QueryStringRejections) {
  struct Case {
    std::string query;
    std::string reason;  // empty: accepted
  };
  // Decoding comes before parsing: "+" turns into a blank and is refused, while %2B arrives as a
  // real plus sign and "+3" is a valid number. Field names are case-sensitive, so "Page" is an
  // unknown field, and unknown fields may hold anything and be repeated. An empty number and one
  // outside 64 bits each have their own message.
  const std::vector<Case> cases = {
      {"page=abc", "page: invalid digit found in string"},
      {"page=2.5", "page: invalid digit found in string"},
      {"page=+", "page: invalid digit found in string"},
      {"page=%202", "page: invalid digit found in string"},
      {"page=", "page: cannot parse integer from empty string"},
      {"limit=99999999999999999999", "limit: number too large to fit in target type"},
      {"page=-99999999999999999999", "page: number too small to fit in target type"},
      {"page=1&page=2", "duplicate field `page`"},
      {"search=a&search=b", "duplicate field `search`"},
      {"low_stock_only=1", "low_stock_only: provided string was not `true` or `false`"},
      {"low_stock_only=TRUE", "low_stock_only: provided string was not `true` or `false`"},
      {"low_stock_only=", "low_stock_only: provided string was not `true` or `false`"},
      {"Page=x&foo=1&foo=2&page=%2B3", ""},
      {"page=+3", "page: invalid digit found in string"},  // "+" is a blank
      {"low_stock_only=true&date_from=&page=-0", ""},
      {"payment_method=a&payment_method=b", ""},  // not a field of this report
  };
  for (const Case& c : cases) {
    auto res = server_->get("/reports/sales?" + c.query, owner_);
    if (c.reason.empty()) {
      EXPECT_EQ(res.status, 200) << c.query << ": " << res.body;
    } else {
      EXPECT_EQ(res.status, 400) << c.query;
      EXPECT_EQ(res.body, kDeserialize + c.reason) << c.query;
    }
  }
  // The same repeated field that the sales report lets pass is refused here, because this report
  // does have a payment_method.
  auto twice =
      server_->get("/reports/sales-by-payment-method?payment_method=a&payment_method=b", owner_);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, std::string(kDeserialize) + "duplicate field `payment_method`");
}

TEST_F(ReportFrame, RangeAndPageResolution) {
  const std::string today = kv::local_today();
  // The first eight characters are the year and month with both dashes, so 2024-05-17 becomes
  // 2024-05-01.
  const std::string month_start = today.substr(0, 8) + "01";
  struct Case {
    std::string query;
    std::string date_from, date_to;
    std::int64_t page, limit;
  };
  // An empty bound counts as not given and takes the default, but a single blank counts as given
  // and is echoed. Dates are not rewritten: "2024-2-9+10:00" loses only its plus sign. A page
  // below 1 becomes 1, and limit 0 becomes 1 and 500 becomes 100. The last row's offset would not
  // fit in 64 bits, and the request must still answer 200.
  const std::vector<Case> cases = {
      {"", month_start, today, 1, 25},
      {"date_from=&date_to=", month_start, today, 1, 25},
      {"date_from=%20", " ", today, 1, 25},
      {"date_from=2024-02-01", "2024-02-01", today, 1, 25},
      {"date_to=2024-2-9+10:00", month_start, "2024-2-9 10:00", 1, 25},
      {"page=0", month_start, today, 1, 25},
      {"page=-3&limit=0", month_start, today, 1, 1},
      {"page=2&limit=10", month_start, today, 2, 10},
      {"limit=500", month_start, today, 1, 100},
      {"page=9223372036854775807&limit=100", month_start, today, 9223372036854775807, 100},
  };
  for (const Case& c : cases) {
    auto res = server_->get("/reports/purchases?" + c.query, owner_);
    // Stops here on a failure, since an error body is plain text and the lines below need JSON.
    ASSERT_EQ(res.status, 200) << c.query << ": " << res.body;
    auto body = res.json();
    EXPECT_EQ(body.find("date_from")->as_string(), c.date_from) << c.query;
    EXPECT_EQ(body.find("date_to")->as_string(), c.date_to) << c.query;
    EXPECT_EQ(body.find("page")->as_int(), c.page) << c.query;
    EXPECT_EQ(body.find("limit")->as_int(), c.limit) << c.query;
    // With no purchases in this database the list is empty for any range, so only the resolved
    // values matter here.
    EXPECT_TRUE(body.find("items")->as_array().empty()) << c.query;
  }
}

TEST_F(ReportFrame, DashboardIgnoresItsQueryString) {
  // The answer without a query string is the yardstick. Nothing is written between the requests,
  // so the later bodies must match it to the letter.
  auto plain = server_->get("/reports/dashboard", owner_);
  ASSERT_EQ(plain.status, 200);
  // Each of the first three would be a 400 on a report that reads its query; the last one has
  // broken percent escapes.
  for (const char* query : {"page=abc", "page=1&page=2", "low_stock_only=1", "%zz=%"}) {
    auto res = server_->get(std::string("/reports/dashboard?") + query, owner_);
    EXPECT_EQ(res.status, 200) << query;
    EXPECT_EQ(res.body, plain.body) << query;
  }
}

}  // namespace
