// The two reply shapes: compact JSON with sorted keys and real numbers that show they are real,
// or a status with a plain text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/http/request.hpp"

namespace {

using kv::json::Object;
using kv::json::Value;

TEST(Reply, JsonIsCompactSortedAndKeepsNumberKinds) {
  Value page = Value::object();
  page["total"] = 3;
  page["items"] = kv::json::Array{Value(15000.0), Value(0.5), Value(-2.0), Value(1e21), Value(0.1)};
  page["page"] = std::int64_t{1};
  page["limit"] = 25;
  page["Zeta"] = nullptr;
  page["nan"] = std::numeric_limits<double>::quiet_NaN();
  page["inf"] = -std::numeric_limits<double>::infinity();
  page["text"] = std::string("baris \"1\"\n\\ \x01 \xC3\xA9");
  page["ok"] = true;
  auto reply = kv::http::json_response(page);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body,
            R"({"Zeta":null,"inf":null,"items":[15000.0,0.5,-2.0,1e+21,0.1],"limit":25,)"
            R"("nan":null,"ok":true,"page":1,"text":"baris \"1\"\n\\ \u0001 )"
            "\xC3\xA9"
            R"(","total":3})");
}

TEST(Reply, FailureIsTheTextAsPlainBody) {
  auto reply = kv::http::error_reply(kv::bad_request("Metode bayar wajib dipilih"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "Metode bayar wajib dipilih");
  EXPECT_EQ(kv::http::respond(kv::Status(kv::Ok{})).body, R"({"success":true})");
  EXPECT_EQ(kv::http::respond(kv::Status(kv::not_found("Produk tidak ditemukan"))).status, 404);
}

}  // namespace

#include "core/http/paging.hpp"

namespace {

TEST(Paging, ClampsAndSaturates) {
  struct Case {
    std::optional<std::int64_t> page, limit;
    std::int64_t want_page, want_limit, want_offset;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {{}, {}, 1, 25, 0},
      {3, 10, 3, 10, 20},
      {0, 0, 1, 1, 0},
      {-5, 1000, 1, 100, 0},
      {kMax, 100, kMax, 100, kMax},
      {std::numeric_limits<std::int64_t>::min(), -1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    auto got = kv::http::paging(c.page, c.limit);
    EXPECT_EQ(got.page, c.want_page);
    EXPECT_EQ(got.limit, c.want_limit);
    EXPECT_EQ(got.offset, c.want_offset);
  }
}

}  // namespace
