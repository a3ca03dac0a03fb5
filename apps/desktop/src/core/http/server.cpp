#include "core/http/server.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/auth/startup.hpp"
#include "core/db/init.hpp"
#include "core/http/routes.hpp"

namespace kv::http {

namespace {

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

// Enough workers that every PC's idle keep-alive connections never starve a new request.
constexpr std::size_t kWorkerThreads = 128;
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

Request to_request(const httplib::Request& in) {
  Request req;
  req.method = in.method;
  std::string_view target = in.target;
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.headers.reserve(in.headers.size());
  for (const auto& [key, value] : in.headers) req.headers.emplace_back(key, value);
  req.body = in.body;
  return req;
}

void install(Served& s) {
  auto& svr = s.server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  svr.set_keep_alive_max_count(10000);
  svr.set_tcp_nodelay(true);
  svr.set_payload_max_length(s.router.max_body_limit());

  // Before the body is read: the cross-origin answer to OPTIONS, and a declared body larger
  // than the route admits is refused without buffering it.
  svr.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "OPTIONS") {
      res.status = 200;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Methods", "*");
      res.set_header("Access-Control-Allow-Headers", "*");
      res.set_header("Vary", kVary);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Content-Length")) {
      std::string_view target = req.target;
      auto m = s.router.match(req.method, target.substr(0, target.find('?')));
      if (m.route) {
        auto declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        if (declared > m.route->body_limit) {
          write_reply(text_response(413, "Failed to buffer the request body: length limit exceeded"),
                      res);
          res.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handle = [&s](const httplib::Request& in, httplib::Response& res) {
    Request req = to_request(in);
    write_reply(s.router.dispatch(req, s.app), res);
  };
  svr.Get(".*", handle);
  svr.Post(".*", handle);
  svr.Put(".*", handle);
  svr.Patch(".*", handle);
  svr.Delete(".*", handle);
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

Error start_failure(const Error& e) { return Error{500, "Failed to start server: " + e.message}; }

}  // namespace

Result<StartedServer> start_api_server(const ServerOptions& options) {
  auto pool = db::init_db();
  if (!pool) return Error{500, "Failed to init database: " + pool.error().message};
  if (auto perms = auth::prepare_permissions(**pool); !perms) return start_failure(perms.error());
  auto listen = read_listen_settings(**pool);
  if (!listen) return start_failure(listen.error());
  if (options.bind_host) listen->host = *options.bind_host;
  if (options.port) listen->port = *options.port;

  StartedServer started;
  started.host = listen->host;
  if (listen->deploy_mode == "client") {
    started.port = static_cast<std::uint16_t>(listen->port & 0xFFFF);
  } else {
    if (listen->port < 0 || listen->port > 65535) {
      return start_failure(Error{500, "invalid port value"});
    }
    // Leaked on purpose: the server lives as long as the process and is never drained.
    auto* served = new Served{App{*pool}, build_router(), {}};
    install(*served);
    std::string host = listen->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = static_cast<int>(listen->port);
    errno = 0;
    bool bound = port == 0 ? (port = served->server.bind_to_any_port(host)) > 0
                           : served->server.bind_to_port(host, port);
    if (!bound) {
      std::string why = errno ? std::strerror(errno) : "could not resolve to any address";
      return start_failure(Error{500, why});
    }
    started.port = static_cast<std::uint16_t>(port);
    started.serving = true;
    std::thread([served] {
      if (!served->server.listen_after_bind()) std::fprintf(stderr, "Server error: listener stopped\n");
    }).detach();
  }
  setenv("KELVARIND_API_PORT", std::to_string(started.port).c_str(), 1);
  return started;
}

}  // namespace kv::http
