// Request decoding: every rejection status and text, on hand-made requests and small records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/decode.hpp"

namespace {

using kv::http::Request;

// A record tells the decoder about itself through `kName` and `visit`, and the decoder fills the
// members in place. Both members are plain strings, so each must be present and must be text:
// leaving out `password` or sending null for `username` is refused with 422.
struct LoginReq {
  // Shows up in rejection texts such as "expected struct LoginReq with 2 elements", so renaming it
  // changes the messages the tests compare.
  static constexpr std::string_view kName = "LoginReq";
  std::string username;
  std::string password;
  template <class V>
  void visit(V& v) {
    // The string is the member name looked up in the JSON and quoted in errors. The order of these
    // calls matters too: a body sent as an array is matched by position, so `["kasir","rahasia"]`
    // puts the first element in `username`. Swapping the two lines would swap the values.
    v("username", username);
    v("password", password);
  }
};

struct CartItemInput {
  static constexpr std::string_view kName = "CartItemInput";
  std::string product_id;
  double qty = 0;
  // `std::optional` is what lets a member be left out; the lines sent by these tests carry no
  // discount and still decode.
  std::optional<double> discount;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("qty", qty);
    v("discount", discount);
  }
};

// Covers the shapes LoginReq lacks: a list of nested records, an integer, and optional members of
// two types. Errors inside the list carry the whole path to the value, such as `items[0].qty`.
struct CreateSaleReq {
  static constexpr std::string_view kName = "CreateSaleReq";
  std::vector<CartItemInput> items;
  std::int64_t count = 0;
  std::optional<bool> print;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("items", items);
    v("count", count);
    v("print", print);
    v("note", note);
  }
};

// Builds a request straight in memory, with no socket or router involved. Passing `std::nullopt`
// as the type leaves the header out altogether, which is a different case from a header with a
// wrong value.
Request json_request(std::string body,
                     std::optional<std::string> content_type = "application/json") {
  Request req;
  req.method = "POST";
  req.path = "/x";
  if (content_type) req.headers.emplace_back("content-type", *content_type);
  req.body = std::move(body);
  return req;
}

constexpr const char* k415 = "Expected request with `Content-Type: application/json`";
// Goes with status 422 in the tables: the JSON could be read, but a value does not fit the record.
// `kSyntax` goes with 400, where the reading itself failed. Both are followed by the reason and a
// position.
const std::string kShape = "Failed to deserialize the JSON body into the target type: ";
const std::string kSyntax = "Failed to parse the request body as JSON: ";

struct BodyCase {
  const char* name;
  std::optional<std::string> content_type;
  std::string body;
  int status;  // 200: decoded
  std::string text;
};

// Runs each row through `decode_body<T>` and compares status and full text, so a changed word or
// column fails the row. `T` is given by the caller because a row holds only text and cannot name
// its record.
template <class T>
void run_body_cases(const std::vector<BodyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = kv::http::decode_body<T>(json_request(c.body, c.content_type));
    if (c.status == 200) {
      // The message is streamed only when the expectation fails, so `error()` is not called on a
      // decoded result.
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    // An unexpected success returns from this helper, since there is no error to read; the
    // remaining rows of that table are then not run, though the calling test goes on.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status, c.status);
    EXPECT_EQ(got.error().message, c.text);
  }
}

TEST(DecodeBody, ContentTypeRule) {
  const std::string ok = R"({"username":"a","password":"b"})";
  run_body_cases<LoginReq>({
      {"plain json", "application/json", ok, 200, ""},
      {"with charset", "application/json; charset=utf-8", ok, 200, ""},
      {"any case", "Application/JSON", ok, 200, ""},
      {"+json subtype", "application/vnd.kelvarind+json", ok, 200, ""},
      {"text/plain", "text/plain", ok, 415, k415},
      {"no header", std::nullopt, ok, 415, k415},
      {"json-like", "application/jsonp", ok, 415, k415},
      {"text/json", "text/json", ok, 415, k415},
      // The type is checked before the body is looked at.
      {"text/plain, broken body", "text/plain", "{", 415, k415},
  });
}

TEST(DecodeBody, RecordShapes) {
  run_body_cases<LoginReq>({
      {"missing field", "application/json", R"({"username":"a"})", 422,
       kShape + "missing field `password` at line 1 column 16"},
      {"array in declared order", "application/json", R"(["kasir","rahasia"])", 200, ""},
      {"array too short", "application/json", R"(["kasir"])", 422,
       kShape + "invalid length 1, expected struct LoginReq with 2 elements at line 1 column 9"},
      {"array too long", "application/json", R"(["a","b","c"])", 400,
       kSyntax + "trailing characters at line 1 column 10"},
      {"duplicate member", "application/json", R"({"username":"a","username":"b","password":"c"})",
       422, kShape + "duplicate field `username` at line 1 column 26"},
      {"unknown member skipped", "application/json",
       R"({"username":"a","password":"b","remember":true})", 200, ""},
      {"number for text", "application/json", R"({"username":1,"password":"b"})", 422,
       kShape + "username: invalid type: integer `1`, expected a string at line 1 column 13"},
      {"null for required text", "application/json", R"({"username":null,"password":"b"})", 422,
       kShape + "username: invalid type: null, expected a string at line 1 column 16"},
      {"not an object", "application/json", R"("admin")", 422,
       kShape + "invalid type: string \"admin\", expected struct LoginReq at line 1 column 7"},
      {"trailing characters", "application/json", R"({"username":"a","password":"b"} x)", 400,
       kSyntax + "trailing characters at line 1 column 33"},
      {"trailing white space", "application/json", "{\"username\":\"a\",\"password\":\"b\"}\n\t ",
       200, ""},
      {"empty body", "application/json", "", 400,
       kSyntax + "EOF while parsing a value at line 1 column 0"},
      {"cut short", "application/json", "{\"username\":\"a\",\n", 400,
       kSyntax + "EOF while parsing an object at line 2 column 0"},
      {"invalid UTF-8 in a string", "application/json",
       "{\"username\":\"\xFF\",\"password\":\"b\"}", 400,
       kSyntax + "username: invalid unicode code point at line 1 column 14"},
  });
}

// Values are not converted between JSON types, even when the conversion would lose nothing: `1e3`
// is refused for an integer although it equals 1000, and `1` is not taken for true. The one
// widening allowed is an integer for a real, as in `"qty":2`. 9223372036854775808 is one above the
// largest `int64_t`, so it is an invalid value rather than an invalid type.
TEST(DecodeBody, NoCoercionBetweenTypes) {
  run_body_cases<CreateSaleReq>({
      {"valid", "application/json",
       R"({"items":[{"product_id":"p","qty":2}],"count":1,"print":true,"note":null})", 200, ""},
      {"number in quotes", "application/json",
       R"({"items":[{"product_id":"p","qty":"2"}],"count":1})", 422,
       kShape + "items[0].qty: invalid type: string \"2\", expected f64 at line 1 column 37"},
      {"fraction for an integer", "application/json", R"({"items":[],"count":1.5})", 422,
       kShape + "count: invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {"exponent for an integer", "application/json", R"({"items":[],"count":1e3})", 422,
       kShape + "count: invalid type: floating point `1000.0`, expected i64 at line 1 column 23"},
      {"integer out of range", "application/json", R"({"items":[],"count":9223372036854775808})",
       422,
       kShape +
           "count: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {"1 for a flag", "application/json", R"({"items":[],"count":1,"print":1})", 422,
       kShape + "print: invalid type: integer `1`, expected a boolean at line 1 column 31"},
      {"object for a list", "application/json", R"({"items":{},"count":1})", 422,
       kShape + "items: invalid type: map, expected a sequence at line 1 column 11"},
      {"missing field in a line", "application/json", R"({"items":[{"qty":1}],"count":1})", 422,
       kShape + "items[0]: missing field `product_id` at line 1 column 19"},
  });
}

// A refusal names at most 100 characters of the value, cut between characters, and its length.
TEST(DecodeBody, RefusalsEchoNoWholeValue) {
  std::string accents;
  // Each accent is one character but two bytes in UTF-8, which tells the two counts apart: the
  // text is reported as 150 characters, while the column moves by 300 bytes.
  for (int i = 0; i < 150; ++i) accents += "\u00e9";
  std::string first100;
  for (int i = 0; i < 100; ++i) first100 += "\u00e9";
  // Ends with the opening quote of the value, so its size is that quote's column, 35. The refusal
  // points at the closing quote: 35 + 300 + 1 = 336 for the long text, and 35 + 200 + 1 = 236 for
  // the one of exactly 100 characters.
  const std::string head = R"({"items":[{"product_id":"p","qty":")";
  // 300 digits, about 1e299, still fit in a double. That keeps these rows on the 422 path; a
  // number too large for a double would be refused with 400 before its type was considered. The
  // columns follow from the 24 and 20 bytes in front of the digits: 324 and 320.
  const std::string digits = "1" + std::string(299, '0');
  run_body_cases<CreateSaleReq>({
      {"a long text for a number", "application/json", head + accents + R"("}],"count":1})", 422,
       kShape + "items[0].qty: invalid type: string \"" + first100 +
           "\"... (150 characters), expected f64 at line 1 column " +
           std::to_string(head.size() + accents.size() + 1)},
      {"a long integer for a text", "application/json",
       R"({"items":[{"product_id":)" + digits + R"(,"qty":1}],"count":1})", 422,
       kShape + "items[0].product_id: invalid type: integer `" + digits.substr(0, 100) +
           "`... (300 characters), expected a string at line 1 column 324"},
      {"a long integer out of range", "application/json", R"({"items":[],"count":)" + digits + "}",
       422,
       kShape + "count: invalid value: integer `" + digits.substr(0, 100) +
           "`... (300 characters), expected i64 at line 1 column 320"},
      {"exactly 100 characters", "application/json",
       R"({"items":[{"product_id":"p","qty":")" + first100 + R"("}],"count":1})", 422,
       kShape + "items[0].qty: invalid type: string \"" + first100 +
           "\", expected f64 at line 1 column " +
           std::to_string(head.size() + first100.size() + 1)},
  });
}

// A number beyond a double is skipped in a member no field declares, and refused as the
// reader refuses it wherever a declared field (or a free JSON value) would have to hold it.
TEST(DecodeBody, NumbersBeyondADouble) {
  // 1e400 written out, past the largest double of about 1.8e308. It follows 20 bytes in the
  // integer row below, hence column 421.
  const std::string digits401 = "1" + std::string(400, '0');
  run_body_cases<LoginReq>({
      {"1e400 undeclared", "application/json", R"({"username":"a","password":"b","x":1e400})", 200,
       ""},
      {"401 digits undeclared", "application/json",
       R"({"username":"a","x":-)" + digits401 + R"(,"password":"b"})", 200, ""},
      {"nested undeclared", "application/json",
       R"({"username":"a","password":"b","x":{"y":[1e400]}})", 200, ""},
      {"1e400 for a text", "application/json", R"({"username":1e400,"password":"b"})", 400,
       kSyntax + "username: number out of range at line 1 column 17"},
  });
  // Only overflow is refused. 1e308 still fits, and numbers too small for a double, written as
  // `1e-400` or with 400 zeros after the point, are accepted.
  run_body_cases<CreateSaleReq>({
      {"1e400 for a real", "application/json",
       R"({"items":[{"product_id":"p","qty":1e400}],"count":1})", 400,
       kSyntax + "items[0].qty: number out of range at line 1 column 39"},
      {"401 digits for an integer", "application/json", R"({"items":[],"count":)" + digits401 + "}",
       400, kSyntax + "count: number out of range at line 1 column 421"},
      {"1e308 still a real", "application/json",
       R"({"items":[{"product_id":"p","qty":1e308}],"count":1})", 200, ""},
      {"below the smallest real", "application/json",
       R"({"items":[{"product_id":"p","qty":1e-400},{"product_id":"p","qty":0.)" +
           std::string(400, '0') + R"(1}],"count":1})",
       200, ""},
  });
  // A free value has no declared fields, so nothing in it counts as undeclared and the number is
  // refused even inside an array. The path is still given, here `a[0]`.
  auto free = kv::http::decode_free_body(json_request(R"({"a":[1e400]})"));
  ASSERT_FALSE(free);
  EXPECT_EQ(free.error().message, kSyntax + "a[0]: number out of range at line 1 column 11");
}

// Absent and null both leave an optional empty, while `""` is a value of its own.
TEST(DecodeBody, OptionalFieldsAbsentNullOrEmpty) {
  auto absent = kv::http::decode_body<CreateSaleReq>(json_request(R"({"items":[],"count":0})"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->note);
  EXPECT_FALSE(absent->print);
  auto null =
      kv::http::decode_body<CreateSaleReq>(json_request(R"({"items":[],"count":0,"note":null})"));
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->note);
  auto empty =
      kv::http::decode_body<CreateSaleReq>(json_request(R"({"items":[],"count":0,"note":""})"));
  ASSERT_TRUE(empty);
  // Comparing an empty optional with `""` gives false, so this also proves that the member was
  // set.
  EXPECT_EQ(empty->note, "");
  auto array = kv::http::decode_body<LoginReq>(json_request(R"(["kasir","rahasia"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->username, "kasir");
  EXPECT_EQ(array->password, "rahasia");
  auto real = kv::http::decode_body<CreateSaleReq>(
      json_request(R"({"items":[{"product_id":"p","qty":3}],"count":-7})"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->items.at(0).qty, 3.0);  // an integer is a real number too
  EXPECT_EQ(real->count, -7);
}

TEST(DecodeBody, SizeLimitComesBeforeParsing) {
  auto req = json_request(R"({"username":"a","password":"b"})");
  // The limit is inclusive: a body of exactly `body_limit` bytes is accepted.
  req.body_limit = req.body.size();
  EXPECT_TRUE(kv::http::decode_body<LoginReq>(req));
  req.body += " ";  // one byte over, still well-formed
  // Comes to the same 31 bytes as before, with the body now at 32. Trailing white space is valid
  // JSON, so only the size check can refuse this request.
  req.body_limit = req.body.size() - 1;
  auto over = kv::http::decode_body<LoginReq>(req);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().status, 413);
  EXPECT_EQ(over.error().message, "Failed to buffer the request body: length limit exceeded");
}

// Differs from records, where a repeated member is refused with 422: here the later value replaces
// the earlier one.
TEST(DecodeBody, FreeValueKeepsTheLastOfARepeatedMember) {
  auto value = kv::http::decode_free_body(json_request(R"({"a":1,"a":[2.5,"x"],"b":null})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(kv::json::dump(*value), R"({"a":[2.5,"x"],"b":null})");
  EXPECT_EQ(kv::http::decode_free_body(json_request("{", "application/json")).error().status, 400);
  EXPECT_EQ(kv::http::decode_free_body(json_request("{}", "text/plain")).error().status, 415);
}

struct ListQuery {
  static constexpr std::string_view kName = "ListQuery";
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> search;
  std::optional<bool> active_only;
  template <class V>
  void visit(V& v) {
    v("page", page);
    v("limit", limit);
    v("search", search);
    v("active_only", active_only);
  }
};

struct StockUsageEstimateQuery {
  static constexpr std::string_view kName = "StockUsageEstimateQuery";
  std::string product_id;
  // The initial 0 is not a fallback for a missing parameter: `product_id=p` alone is refused with
  // "missing field `qty_base`".
  double qty_base = 0;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("qty_base", qty_base);
  }
};

// Takes the query text without a leading `?`. Names and values go in still percent-encoded, as
// decoding them is part of what is tested.
template <class T>
kv::Result<T> query(const std::string& text) {
  Request req;
  req.method = "GET";
  req.path = "/x";
  req.query = text;
  return kv::http::decode_query<T>(req);
}

TEST(DecodeQuery, RejectionsCarryTheFieldAndTheReason) {
  const std::string lead = "Failed to deserialize query string: ";
  struct Case {
    std::string query;
    std::string reason;
  };
  // Query values are plain text, so the reasons describe failed parsing rather than JSON types,
  // and no position is given. An empty value for a number is an error, not an absent one. Flags
  // are matched exactly, so `True` fails, and out-of-range integers name the side they fall on.
  const Case list_cases[] = {
      {"page=", "page: cannot parse integer from empty string"},
      {"page=abc", "page: invalid digit found in string"},
      {"limit=1.5", "limit: invalid digit found in string"},
      {"page=99999999999999999999", "page: number too large to fit in target type"},
      {"page=-99999999999999999999", "page: number too small to fit in target type"},
      {"page=1&page=2", "duplicate field `page`"},
      {"active_only=1", "active_only: provided string was not `true` or `false`"},
      {"active_only=True", "active_only: provided string was not `true` or `false`"},
  };
  for (const auto& c : list_cases) {
    auto got = query<ListQuery>(c.query);
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().status, 400);
    EXPECT_EQ(got.error().message, lead + c.reason) << c.query;
  }
  // A decimal comma is not understood: `1,5` is an invalid float rather than 1.5 or 1.
  const Case estimate_cases[] = {
      {"product_id=p", "missing field `qty_base`"},
      {"product_id=p&qty_base=", "qty_base: cannot parse float from empty string"},
      {"product_id=p&qty_base=1,5", "qty_base: invalid float literal"},
      {"product_id=p&qty_base=abc", "qty_base: invalid float literal"},
  };
  for (const auto& c : estimate_cases) {
    auto got = query<StockUsageEstimateQuery>(c.query);
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().message, lead + c.reason) << c.query;
  }
}

TEST(DecodeQuery, AcceptedForms) {
  auto none = query<ListQuery>("");
  ASSERT_TRUE(none);
  // With every member optional, an empty query is a valid request.
  EXPECT_FALSE(none->page || none->limit || none->search || none->active_only);

  // Both `+` and `%20` become a space, and `%C3%A9` becomes the two bytes of one UTF-8 character.
  // The undeclared `other` is skipped. The negative limit gets through, so range rules are not
  // applied by the decoder.
  auto full =
      query<ListQuery>("page=2&limit=-10&search=kopi+susu%20%C3%A9&active_only=false&other=x");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->page, 2);
  EXPECT_EQ(full->limit, -10);
  EXPECT_EQ(full->search, "kopi susu \xC3\xA9");
  EXPECT_EQ(full->active_only, false);

  auto empty_search = query<ListQuery>("search=");
  ASSERT_TRUE(empty_search);
  // For text an empty value is kept as an empty string, unlike `page=`, which is refused.
  EXPECT_EQ(empty_search->search, "");

  // Reals accept more forms here than JSON allows: no digit before the point, and infinities in
  // short or long spelling. `qty_base` comes first in these queries although the record visits it
  // second, so order does not matter.
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, double>>{{"1e3", 1000.0},
                                                   {"-2.5", -2.5},
                                                   {".5", 0.5},
                                                   {"inf", INFINITY},
                                                   {"-Infinity", -INFINITY}}) {
    auto got = query<StockUsageEstimateQuery>("qty_base=" + text + "&product_id=p");
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->qty_base, value) << text;
  }
  auto nan = query<StockUsageEstimateQuery>("product_id=p&qty_base=NaN");
  ASSERT_TRUE(nan);
  // NaN compares unequal to everything, itself included, so it cannot be a row in the loop above.
  EXPECT_TRUE(std::isnan(nan->qty_base));
}

}  // namespace
