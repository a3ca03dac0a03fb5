#include "core/http/server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/http/routes.hpp"
#include "core/startup/sequence.hpp"

namespace kv::http {

namespace {

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";
constexpr const char* kTooLarge = "Failed to buffer the request body: length limit exceeded";

// A worker serves one connection for as long as it stays open, so idle keep-alive connections
// hold workers: every PC's browser keeps up to 6 open and polls every 5 s. Enough workers for
// a shop's PCs with room to spare; the idle wait itself is cheap.
constexpr std::size_t kWorkerThreads = 256;
constexpr time_t kKeepAliveSeconds = 5;
struct Served {
  App app;
  Router router;
  httplib::Server server;
};

void add_cors(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Vary", kVary);
}

void write_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [key, value] : reply.headers) res.set_header(key, value);
  if (!reply.content_type.empty()) res.set_content(reply.body, reply.content_type.c_str());
  add_cors(res);
}

// The HTTP library keeps a connection open whatever the answer says, so a body the server does
// not want is still read to its end and dropped: what follows on the connection is then the
// next request, never the rest of a body, and the client is not cut off mid-send before it
// reads the answer.
void drain(const httplib::ContentReader& reader) {
  (void)reader([](const char*, std::size_t) { return true; });
}

Request to_request(const httplib::Request& in) {
  Request req;
  req.method = in.method;
  std::string_view target = in.target;
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.headers.reserve(in.headers.size());
  for (const auto& [key, value] : in.headers) req.headers.emplace_back(key, value);
  return req;
}

std::string_view raw_path(const httplib::Request& in) {
  std::string_view target = in.target;
  return target.substr(0, target.find('?'));
}

bool is_chunked(const httplib::Request& in) {
  std::string te = in.get_header_value("Transfer-Encoding");
  for (char& c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return te.find("chunked") != std::string::npos;
}

// The declared body length; none when the request declares no body at all (HTTP/1.1: a request
// without Content-Length or chunked encoding has an empty body).
std::optional<std::uint64_t> declared_length(const httplib::Request& in) {
  if (!in.has_header("Content-Length")) return std::nullopt;
  return std::strtoull(in.get_header_value("Content-Length").c_str(), nullptr, 10);
}

void refuse_too_large(httplib::Response& res) {
  write_reply(text_response(413, kTooLarge), res);
}

// Methods that may carry a body: read it here, within the route's limit, then dispatch.
void serve_with_body(Served& s, const httplib::Request& in, httplib::Response& res,
                     const httplib::ContentReader& reader) {
  Request req = to_request(in);
  auto m = s.router.match(in.method, raw_path(in));
  // Paths that answer 404/405 read a body only to keep the connection in step.
  const std::size_t limit = m.route ? m.route->body_limit : kDefaultBodyLimit;
  const auto declared = declared_length(in);
  if (declared && *declared > limit) {
    drain(reader);
    if (m.route) {
      refuse_too_large(res);
    } else {
      write_reply(s.router.dispatch(req, s.app), res);
    }
    return;
  }
  if (declared || is_chunked(in)) {
    bool over = false;
    bool read = reader([&](const char* data, std::size_t len) {
      if (req.body.size() + len > limit) {
        over = true;
        return false;
      }
      req.body.append(data, len);
      return true;
    });
    if (over) {
      drain(reader);
      refuse_too_large(res);
      return;
    }
    if (!read) {
      write_reply(
          text_response(400,
                        "Failed to buffer the request body: error reading a body from connection"),
          res);
      return;
    }
  }
  write_reply(s.router.dispatch(req, s.app), res);
}

void serve_without_body(Served& s, const httplib::Request& in, httplib::Response& res) {
  Request req = to_request(in);
  write_reply(s.router.dispatch(req, s.app), res);
}

// The library compresses with brotli at quality 11 whenever a client offers it ("br" anywhere in
// Accept-Encoding): minutes for the whole list of a 50,000-product shop, seconds for a page of
// it. Gzip costs a fraction and shrinks JSON nearly as well, so the offer of brotli is taken out
// before the library reads it. The request is the library's own, handed to the hook as const.
void drop_brotli_offer(const httplib::Request& in) {
  auto offer = in.headers.find("Accept-Encoding");
  if (offer == in.headers.end() || offer->second.find("br") == std::string::npos) return;
  bool gzip = offer->second.find("gzip") != std::string::npos;
  auto& headers = const_cast<httplib::Headers&>(in.headers);
  headers.erase("Accept-Encoding");
  if (gzip) headers.emplace("Accept-Encoding", "gzip");
}

void install(Served& s) {
  auto& svr = s.server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  svr.set_keep_alive_max_count(100000);
  svr.set_tcp_nodelay(true);
  svr.set_payload_max_length(s.router.max_body_limit());
  // The library's default also sets SO_REUSEPORT, which would let a second server bind a port
  // that is already serving.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  svr.set_pre_routing_handler([&s](const httplib::Request& in, httplib::Response& res) {
    drop_brotli_offer(in);
    if (in.method == "OPTIONS") {
      res.status = 200;
      res.set_header("Access-Control-Allow-Methods", "*");
      res.set_header("Access-Control-Allow-Headers", "*");
      add_cors(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Methods the library has no handler table for (TRACE, CONNECT): the router answers 404/405.
    static constexpr std::string_view kServed[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
    if (std::find(std::begin(kServed), std::end(kServed), in.method) == std::end(kServed)) {
      serve_without_body(s, in, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Answers the library makes by itself (malformed requests) carry the cross-origin headers too.
  svr.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("Access-Control-Allow-Origin")) add_cors(res);
        return httplib::Server::HandlerResponse::Unhandled;
      }));

  auto plain = [&s](const httplib::Request& in, httplib::Response& res) {
    serve_without_body(s, in, res);
  };
  auto with_body = [&s](const httplib::Request& in, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    serve_with_body(s, in, res, reader);
  };
  svr.Get(".*", plain);
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);
}

struct Listen {
  std::string host;
  std::int64_t port;
  std::string deploy_mode;
};

Result<Listen> read_listen_settings(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = (*conn)->query("SELECT bind_host, port, deploy_mode FROM app_settings WHERE id = 1");
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error{500, std::string(db::kNoRowsText)};
  return Listen{stmt->col_text(0), stmt->col_int(1), stmt->col_text(2)};
}

Error start_failure(const Error& e) {
  return Error{500, "Failed to start server: " + e.message};
}

// "[::1]" names the IPv6 address ::1.
std::string unbracket(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool resolves(const std::string& host, std::int64_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

}  // namespace

Result<std::uint16_t> serve_detached(Router router, App app, const std::string& host_text,
                                     std::int64_t port,
                                     const std::function<void(std::uint16_t)>& on_bound) {
  std::string host = unbracket(host_text);
  if (port < 0 || port > 65535 || !resolves(host, port)) {
    return Error{500, "could not resolve to any address"};
  }
  // Leaked on purpose: the server lives as long as the process and is never drained.
  auto* served = new Served{std::move(app), std::move(router), {}};
  install(*served);
  errno = 0;
  int bound_port = static_cast<int>(port);
  bool bound = port == 0 ? (bound_port = served->server.bind_to_any_port(host)) > 0
                         : served->server.bind_to_port(host, bound_port);
  if (!bound) {
    std::string why = errno ? std::strerror(errno) : "could not bind the listening socket";
    delete served;
    return Error{500, why};
  }
  auto published = static_cast<std::uint16_t>(bound_port);
  if (on_bound) on_bound(published);
  std::thread([served] {
    if (!served->server.listen_after_bind()) {
      std::fprintf(stderr, "Server error: %s\n", std::strerror(errno));
    }
  }).detach();
  return published;
}

Result<StartedServer> start_api_server(const ServerOptions& options) {
  auto pool = startup::start_up();
  if (!pool) return std::move(pool).error();
  auto listen = read_listen_settings(**pool);
  if (!listen) return start_failure(listen.error());
  if (options.bind_host) listen->host = *options.bind_host;
  if (options.port) listen->port = *options.port;

  StartedServer started;
  started.host = listen->host;
  auto publish = [](std::uint16_t port) {
    setenv("KELVARIND_API_PORT", std::to_string(port).c_str(), 1);
  };
  if (listen->deploy_mode == "client") {
    // No listener; the shell still learns the stored port (its low 16 bits).
    started.port = static_cast<std::uint16_t>(listen->port & 0xFFFF);
    publish(started.port);
    return started;
  }
  // The variable is set before any server thread runs: setenv is not safe beside them.
  auto port = serve_detached(build_router(), App{*pool}, listen->host, listen->port, publish);
  if (!port) return start_failure(port.error());
  started.port = *port;
  started.serving = true;
  return started;
}

}  // namespace kv::http
