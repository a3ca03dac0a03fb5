// Segment-pattern routing: a literal segment beats a parameter, no backtracking; 404 when no
// pattern matches, 405 with Allow when the path has no route for the method.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/app.hpp"
#include "core/http/request.hpp"

namespace kv::http {

using Handler = std::function<Reply(const Request&, App&)>;
struct Route;
// A check of a request's head (no body yet) for its matched route: an error is answered at once,
// the body unread. The route assembly hands it to the router (the token, and for a route with
// `access` the caller's row and that access too), so the HTTP layer knows no area.
using HeadCheck = std::function<Status(const Request&, const Route&, App&)>;
// Taken on a request's head once its check passed, before any body byte is read: what it gives
// is held until the request is done with (Request::claim), and its error is answered at once
// with the body unread. It may read the database (it runs on a worker). It may keep the head's
// `client_gone` and ask it as long as what it gave is held: that goes before the connection
// closes.
using Claim = std::function<Result<std::shared_ptr<void>>(const Request& head, App&)>;
// Whether a password route's request goes ahead of the others in the password pool; run on a
// worker before it gets in line (it may read the database). No check: every request goes ahead.
using GoesAhead = std::function<bool(const Request&, App&)>;

// Where a route's handler runs: the worker pool, the I/O thread (never blocks), or the small
// pool of password work (bcrypt), so that a flood of logins slows only logins.
enum class Lane { Worker, Quick, Passwords };

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  std::size_t body_limit = kDefaultBodyLimit;
  Lane lane = Lane::Worker;
  bool upload = false;        // the body goes to a scratch file (Request::body_file), not memory
  bool head_checked = false;  // the head check runs before any body byte is read
  // What a caller must hold before the body is read, as the head check reads it (a permission,
  // or the owner rule); empty: the token alone. A check with it reads the database, so it runs
  // on a worker while the body waits.
  std::string access;
  GoesAhead ahead;  // Lane::Passwords only
  Claim claim;      // upload routes only
  std::vector<std::string> param_names;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // `pattern` like "/products/{id}/image". GET routes take no body: one sent is left unread.
  // A route taking more than the default body names the `access` its caller must hold, so
  // that no caller without it makes the server hold such a body.
  void add(std::string method, std::string_view pattern, Handler handler,
           std::size_t body_limit = kDefaultBodyLimit, std::string access = {});
  // A route taking a large file: its body is written to a scratch file as it arrives, once its
  // head passed the check and `claim` (when given).
  void add_upload(std::string method, std::string_view pattern, Handler handler,
                  std::size_t body_limit, std::string access = {}, Claim claim = {});
  // A handler that touches no database or file and never waits: it skips the worker pool.
  void add_quick(std::string method, std::string_view pattern, Handler handler);
  // A handler that checks or hashes passwords: it runs on the password pool, ahead of the rest
  // when `ahead` says so (or there is none).
  void add_password(std::string method, std::string_view pattern, Handler handler,
                    std::size_t body_limit = kDefaultBodyLimit, GoesAhead ahead = {});

  // Every route registered so far, except those of `open_routes` (method and pattern), gets
  // `check` on its request head. The route table uses it for the token check.
  void check_heads(HeadCheck check,
                   const std::vector<std::pair<std::string, std::string>>& open_routes);
  const HeadCheck& head_check() const { return head_check_; }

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
  HeadCheck head_check_;
};

}  // namespace kv::http
