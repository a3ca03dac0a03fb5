// Segment-pattern routing: a literal segment beats a parameter, no backtracking; 404 when no
// pattern matches, 405 with Allow when the path has no route for the method.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/app.hpp"
#include "core/http/request.hpp"

namespace kv::http {

using Handler = std::function<Reply(const Request&, App&)>;

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  std::size_t body_limit = kDefaultBodyLimit;
  bool quick = false;  // never blocks: served on the I/O thread that read the request
  bool upload = false;  // the body goes to a scratch file (Request::body_file), not memory
  std::vector<std::string> param_names;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // `pattern` like "/products/{id}/image".
  void add(std::string method, std::string_view pattern, Handler handler,
           std::size_t body_limit = kDefaultBodyLimit);
  // A route taking a large file: its body is written to a scratch file as it arrives.
  void add_upload(std::string method, std::string_view pattern, Handler handler,
                  std::size_t body_limit);
  // A handler that touches no database or file and never waits: it skips the worker pool.
  void add_quick(std::string method, std::string_view pattern, Handler handler);

  struct Match {
    enum class Kind { Found, NotFound, MethodNotAllowed } kind = Kind::NotFound;
    const Route* route = nullptr;
    std::vector<std::string> raw_params;
    std::string allow;  // for 405
  };
  // HEAD finds the GET route.
  Match match(std::string_view method, std::string_view raw_path) const;

  // Every route in registration order (for checks over the whole table).
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

  // The largest body any route admits (the HTTP layer's own ceiling).
  std::size_t max_body_limit() const { return max_body_limit_; }

  // Runs a request through matching and the handler; OPTIONS and cross-origin headers are
  // the server's.
  Reply dispatch(Request& req, App& app) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::size_t max_body_limit_ = kDefaultBodyLimit;
};

}  // namespace kv::http
