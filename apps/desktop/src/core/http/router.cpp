/*
 * Keeps the routes in a tree with one level per path segment and walks it to find the route of a
 * request. add builds the tree; add_upload, add_quick and add_password call it and then adjust the
 * route it has just put last in routes_. routes_ owns the routes and the nodes only point to them,
 * so a route must stay there as long as the tree is used. dispatch runs match, hands the result to
 * the request and calls the handler.
 */
#include "core/http/router.hpp"

#include "core/db/pool.hpp"

namespace kv::http {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::vector<const Route*> routes;  // in registration order
};

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

namespace {

// "/a/b/" gives "a", "b" and "", and "/" gives one empty segment. A path without a leading slash
// gives none, which match refuses; a pattern without one would end at the root, where match never
// looks.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, Handler handler,
                 std::size_t body_limit, std::string access) {
  auto route = std::make_unique<Route>();
  route->method = std::move(method);
  route->pattern = std::string(pattern);
  route->handler = std::move(handler);
  // A HEAD request gets this zero too, since match sends it to the GET route.
  route->body_limit = route->method == "GET" ? 0 : body_limit;
  route->access = std::move(access);
  Node* node = root_.get();
  for (std::string_view seg : split_segments(pattern)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      route->param_names.emplace_back(seg.substr(1, seg.size() - 2));
      // Patterns that differ only in the parameter's name share this node, so the names are kept
      // in each route and paired with the values by position.
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
    } else {
      auto it = node->literals.find(seg);
      if (it == node->literals.end()) {
        it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  if (body_limit > max_body_limit_) max_body_limit_ = body_limit;
  // The pointer survives the move below and any growth of routes_, because the Route itself stays
  // in place on the heap.
  node->routes.push_back(route.get());
  routes_.push_back(std::move(route));
}

void Router::add_upload(std::string method, std::string_view pattern, Handler handler,
                        std::size_t body_limit, std::string access, Claim claim) {
  add(std::move(method), pattern, std::move(handler), body_limit, std::move(access));
  routes_.back()->upload = true;
  routes_.back()->claim = std::move(claim);
}

void Router::add_quick(std::string method, std::string_view pattern, Handler handler) {
  add(std::move(method), pattern, std::move(handler));
  routes_.back()->lane = Lane::Quick;
}

void Router::add_password(std::string method, std::string_view pattern, Handler handler,
                          std::size_t body_limit, GoesAhead ahead) {
  add(std::move(method), pattern, std::move(handler), body_limit);
  routes_.back()->lane = Lane::Passwords;
  routes_.back()->ahead = std::move(ahead);
}

// Call this after the routes are added: it marks only those present now. An open route must repeat
// the method and the pattern exactly as registered, parameter names included.
void Router::check_heads(HeadCheck check,
                         const std::vector<std::pair<std::string, std::string>>& open_routes) {
  head_check_ = std::move(check);
  for (auto& route : routes_) {
    bool open = false;
    for (const auto& [method, pattern] : open_routes) {
      open = open || (route->method == method && route->pattern == pattern);
    }
    route->head_checked = !open;
  }
}

Router::Match Router::match(std::string_view method, std::string_view raw_path) const {
  Match result;
  const Node* node = root_.get();
  auto segments = split_segments(raw_path);
  if (segments.empty()) return result;
  for (std::string_view seg : segments) {
    // A literal wins over a parameter and the walk never turns back: with "/a/new/x" and
    // "/a/{id}/y" registered, "/a/new/y" finds nothing.
    auto it = node->literals.find(seg);
    if (it != node->literals.end()) {
      node = it->second.get();
    } else if (node->param && !seg.empty()) {
      result.raw_params.emplace_back(seg);
      node = node->param.get();
    } else {
      return result;
    }
  }
  if (node->routes.empty()) return result;
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  // Of two routes with the same method and path, the one registered first answers.
  for (const Route* route : node->routes) {
    if (route->method == wanted) {
      result.kind = Match::Kind::Found;
      result.route = route;
      return result;
    }
  }
  // The path exists but not for this method: routes for GET and POST give "GET,HEAD,POST" when
  // added in that order.
  result.kind = Match::Kind::MethodNotAllowed;
  for (const Route* route : node->routes) {
    if (!result.allow.empty()) result.allow += ',';
    result.allow += route->method;
    if (route->method == "GET") result.allow += ",HEAD";
  }
  result.raw_params.clear();
  return result;
}

Reply Router::dispatch(Request& req, App& app) const {
  Match m = match(req.method, req.path);
  Reply reply;
  switch (m.kind) {
    case Match::Kind::NotFound:
      reply.status = 404;
      return reply;
    case Match::Kind::MethodNotAllowed:
      reply.status = 405;
      reply.headers.emplace_back("Allow", m.allow);
      return reply;
    case Match::Kind::Found:
      break;
  }
  // Names and values must go in together, as the handler can only pair them by index.
  req.param_names = m.route->param_names;
  req.raw_params = std::move(m.raw_params);
  req.body_limit = m.route->body_limit;
  // A request that may write is one the writer may wait a moment for before it ends a batch.
  db::RequestScope scope(m.route->lane == Lane::Worker && req.method != "GET" &&
                         req.method != "HEAD");
  // Both catch blocks fall through to take_commit, so a 500 also waits for a commit made before
  // the handler threw.
  try {
    reply = m.route->handler(req, app);
  } catch (const std::exception& e) {
    reply = text_response(500, e.what());
  } catch (...) {
    reply = text_response(500, "internal error");
  }
  // Sent once the request's last commit is durable (the engine waits, not the worker).
  reply.awaited_commit = scope.take_commit();
  return reply;
}

}  // namespace kv::http
