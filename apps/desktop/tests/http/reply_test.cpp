// The two reply shapes: compact JSON with sorted keys and real numbers that show they are real,
// or a status with a plain text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/http/request.hpp"

namespace {

using kv::json::Object;
using kv::json::Value;

TEST(Reply, JsonIsCompactSortedAndKeepsNumberKinds) {
  Value page = Value::object();
  // Keys go in unsorted on purpose, so the expected body can only match if the dump orders them
  // itself.
  page["total"] = 3;
  page["items"] = kv::json::Array{Value(15000.0), Value(0.5), Value(-2.0), Value(1e21), Value(0.1)};
  page["page"] = std::int64_t{1};
  page["limit"] = 25;
  // Sorting is by byte: uppercase Z (0x5A) comes before every lowercase letter, so this key leads
  // the body although it is the fifth one set.
  page["Zeta"] = nullptr;
  // JSON has no spelling for NaN or infinity, so both must come out as null instead of producing
  // text a parser would reject.
  page["nan"] = std::numeric_limits<double>::quiet_NaN();
  page["inf"] = -std::numeric_limits<double>::infinity();
  // The quote, newline, backslash and control byte need escapes, while the two UTF-8 bytes at the
  // end must pass through unescaped.
  page["text"] = std::string("baris \"1\"\n\\ \x01 \xC3\xA9");
  page["ok"] = true;
  auto reply = kv::http::json_response(page);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"Zeta":null,"inf":null,"items":[15000.0,0.5,-2.0,1e21,0.1],"limit":25,)"
                        R"("nan":null,"ok":true,"page":1,"text":"baris \"1\"\n\\ \u0001 )"
                        "\xC3\xA9"
                        R"(","total":3})");
}

// Shortest digits that read back, always visibly real, no padded or signed exponent.
TEST(Reply, RealSpellings) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits run up to 1e15 and the exponent form starts at 1e16; on the small side 0.001
  // stays plain and 1e-5 does not. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // the literal itself is already rounded to the even neighbour ending in 992.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100000.0, "100000.0"},
      {1250000.0, "1250000.0"},
      {-3.0, "-3.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1e21, "1e21"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {11.5, "11.5"},
      {1234.5678, "1234.5678"},
      {1e-5, "1e-5"},
      {-2.5e-7, "-2.5e-7"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {123456789012.75, "123456789012.75"},
  };
  for (const auto& c : cases) {
    std::string text = kv::json::dump(Value(c.value));
    EXPECT_EQ(text, c.text) << c.text;
    // This comparison treats -0.0 and 0.0 as equal, so only the text check above it catches a lost
    // minus sign.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << c.text;  // reads back
  }
}

TEST(Reply, FailureIsTheTextAsPlainBody) {
  auto reply = kv::http::error_reply(kv::bad_request("Metode bayar wajib dipilih"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "Metode bayar wajib dipilih");
  EXPECT_EQ(kv::http::respond(kv::Status(kv::Ok{})).body, R"({"success":true})");
  // The error's own status must survive the trip through respond, which answers 200-style JSON
  // only for an Ok.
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
  // Offset is (page - 1) * limit on the clamped values: page 3 with limit 10 skips 20 rows. An
  // absent limit becomes 25 but an explicit 0 becomes 1, so the two must stay distinguishable. For
  // page kMax with limit 100 the product would overflow, and the offset stops at kMax instead of
  // wrapping negative.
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
