// Shifts: one open shift per user, opened and closed with the balances the user states.
#include "fixture.hpp"

namespace salestest {
namespace {

using Shifts = SalesTest;

TEST_F(Shifts, OpenReadAndClose) {
  // Any role, purchasing included, keeps a shift of its own.
  const std::string& me = token("pembelian");
  EXPECT_EQ(server().get("/shifts/current", me).body, "null");

  // An empty object is enough to open: the balance then starts at 0, as the dump below shows.
  auto opened = server().post("/shifts/open", "{}", me);
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string id = opened.json().find("id")->as_string();
  auto current = server().get("/shifts/current", me);
  ASSERT_EQ(current.status, 200);
  Value shift = current.json();
  EXPECT_EQ(kv::json::dump(shift),
            "{\"id\":\"" + id + "\",\"is_open\":true,\"opened_at\":\"" +
                shift.find("opened_at")->as_string() + "\",\"opening_balance\":0.0,\"user_id\":\"" +
                user_id("pembelian") + "\",\"user_name\":\"Uji pembelian\"}");

  // A second opening is refused while the first shift is open, whatever balance it states.
  auto again = server().post("/shifts/open", R"({"opening_balance": 100})", me);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "Shift sudah terbuka");
  // Another user's shift is theirs alone.
  EXPECT_EQ(server().get("/shifts/current", token("kasir")).body, "null");
  // A null opening balance is accepted, unlike a null closing balance below.
  EXPECT_EQ(server().post("/shifts/open", R"({"opening_balance": null})", token("kasir")).status,
            200);

  // Closing needs a real number: a missing, quoted or null balance is refused.
  for (const std::string body :
       {"{}", R"({"closing_balance": "75"})", R"({"closing_balance": null})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(server().post("/shifts/close", body, me).status, 422);
  }
  // The refused closings must have left the same shift open.
  EXPECT_EQ(server().get("/shifts/current", me).json().find("id")->as_string(), id);
  // A negative balance is accepted and stored as given, and the extra `note` member does not get
  // the request refused.
  auto closed = server().post("/shifts/close", R"({"closing_balance": -75.5, "note": "x"})", me);
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"success":true})");
  // The columns read: no longer open, the stated balance, and a closing time that is set.
  EXPECT_EQ(
      lines("SELECT is_open, closing_balance, closed_at IS NOT NULL FROM shifts WHERE id = '" + id +
            "'"),
      (std::vector<std::string>{"0|-75.5|1"}));
  EXPECT_EQ(server().get("/shifts/current", me).body, "null");
  // Closing with nothing open changes nothing and answers alike.
  EXPECT_EQ(server().post("/shifts/close", R"({"closing_balance": 1})", me).status, 200);
  auto next = server().post("/shifts/open", R"({"opening_balance": 500})", me);
  ASSERT_EQ(next.status, 200);
  // Opening again makes a new shift; the closed one is not reopened.
  EXPECT_NE(next.json().find("id")->as_string(), id);
  EXPECT_DOUBLE_EQ(server().get("/shifts/current", me).json().find("opening_balance")->as_double(),
                   500);
  // Without a token the request is refused with 401, not answered with "null" as for a user who
  // has no open shift.
  EXPECT_EQ(server().get("/shifts/current").status, 401);
}

}  // namespace
}  // namespace salestest
