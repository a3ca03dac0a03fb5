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
