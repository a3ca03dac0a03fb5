// Route matching on a table shaped like the real one: literal segments beat parameters,
// 404 when no pattern matches, 405 with Allow when the path lacks the method.
#include <gtest/gtest.h>

#include <string>

#include "core/http/decode.hpp"
#include "core/http/router.hpp"

namespace {

using kv::http::Reply;
using kv::http::Request;
using kv::http::Router;

// Each handler answers its own name and the decoded parameters, so a case shows which route ran.
Router make_router() {
  Router router;
  auto named = [](std::string name) {
    // The name is captured by copy because the outer lambda's parameter is gone by the time the
    // router calls the handler.
    return [name](const Request& req, kv::http::App&) {
      std::string text = name;
      for (const auto& param : req.param_names) {
        auto value = kv::http::path_param(req, param);
        // A parameter that fails to decode is written as "!" and its message, so the failure shows
        // up in a 200 body and the case table can check it.
        text += " " + param + "=" + (value ? *value : "!" + value.error().message);
      }
      return kv::http::text_response(200, text);
    };
  };
  router.add("GET", "/products", named("list"));
  router.add("POST", "/products", named("create"));
  // This literal overlaps with {id} below but has only GET, which lets the cases tell whether the
  // path is settled before the method is looked at.
  router.add("GET", "/products/next-sku", named("next-sku"));
  router.add("PUT", "/products/{id}", named("update"));
  router.add("DELETE", "/products/{id}", named("delete"));
  router.add("DELETE", "/products/{product_id}/units/{unit_id}", named("delete-unit"));
  router.add("GET", "/products/{id}/image", named("image"));
  router.add("GET", "/stock-usages/estimate", named("estimate"));
  router.add("PUT", "/stock-usages/{id}", named("usage-update"));
  router.add("PUT", "/users/{id}", named("user-update"));
  // A handler that throws must not take the dispatcher down: the table expects a 500 whose body is
  // the exception's text.
  router.add("POST", "/boom",
             [](const Request&, kv::http::App&) -> Reply { throw std::runtime_error("meledak"); });
  return router;
}

TEST(Router, MatchesByTheTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body;   // for 200: the handler and its parameters
    std::string allow;  // for 405
  };
  // PUT /products/next-sku shows the order of decisions: the literal segment wins first, and as it
  // has no PUT the answer is 405 with "GET,HEAD", not the update handler with id=next-sku. HEAD
  // runs the GET handler and is listed in Allow only where GET exists. The path is split before it
  // is decoded, so u%2F2 stays one segment and arrives as u/2. An empty segment does not match a
  // parameter, hence 404 for "/products/" and "/products//image".
  const Case cases[] = {
      {"GET", "/products", 200, "list", ""},
      {"HEAD", "/products", 200, "list", ""},
      {"POST", "/products", 200, "create", ""},
      {"GET", "/products/next-sku", 200, "next-sku", ""},
      {"PUT", "/products/next-sku", 405, "", "GET,HEAD"},
      {"DELETE", "/products/next-sku", 405, "", "GET,HEAD"},
      {"PUT", "/products/p-1", 200, "update id=p-1", ""},
      {"GET", "/products/p-1", 405, "", "PUT,DELETE"},
      {"HEAD", "/products/p-1", 405, "", "PUT,DELETE"},
      {"GET", "/users/u-1", 405, "", "PUT"},
      {"PUT", "/stock-usages/estimate", 405, "", "GET,HEAD"},
      {"PUT", "/stock-usages/s-1", 200, "usage-update id=s-1", ""},
      {"DELETE", "/products/p%201/units/u%2F2", 200, "delete-unit product_id=p 1 unit_id=u/2", ""},
      {"GET", "/products/%C3%A9/image", 200, "image id=\xC3\xA9", ""},
      {"GET", "/products/%FF/image", 200, "image id=!Invalid URL: Invalid UTF-8 in `id`", ""},
      {"GET", "/products/", 404, "", ""},
      {"GET", "/products//image", 404, "", ""},
      {"GET", "/products/next-sku/image", 404, "", ""},  // no backtracking to {id}
      {"GET", "/Products", 404, "", ""},
      {"GET", "/", 404, "", ""},
      {"GET", "/nothing/here", 404, "", ""},
      {"POST", "/boom", 500, "meledak", ""},
  };
  Router router = make_router();
  kv::http::App app;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request req;
    req.method = c.method;
    req.path = c.path;
    Reply reply = router.dispatch(req, app);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Starts empty and stays so when the header is absent, so the comparison below also fails if a
    // reply other than a 405 names allowed methods.
    std::string allow;
    for (const auto& [key, value] : reply.headers) {
      if (key == "Allow") allow = value;
    }
    EXPECT_EQ(allow, c.allow);
  }
}

// The handlers echo the limit they find in the request, which proves that dispatch fills it in
// from the matched route before calling them.
TEST(Router, GivesEachRouteItsBodyLimit) {
  Router router;
  router.add(
      "POST", "/products/{id}/image",
      [](const Request& req, kv::http::App&) {
        return kv::http::text_response(200, std::to_string(req.body_limit));
      },
      8u << 20);
  // No limit is passed here, so the route gets the default of 2097152 bytes (2 MiB), and the
  // larger limit of the image route must not leak into it.
  router.add("POST", "/products", [](const Request& req, kv::http::App&) {
    return kv::http::text_response(200, std::to_string(req.body_limit));
  });
  // The largest limit in the table, here 8 MiB against the default 2 MiB, whichever route it
  // belongs to.
  EXPECT_EQ(router.max_body_limit(), 8u << 20);
  kv::http::App app;
  Request image;
  image.method = "POST";
  image.path = "/products/x/image";
  EXPECT_EQ(router.dispatch(image, app).body, std::to_string(8u << 20));
  Request plain;
  plain.method = "POST";
  plain.path = "/products";
  EXPECT_EQ(router.dispatch(plain, app).body, "2097152");
}

}  // namespace
