/*
 * Starts and stops the API server. Starting brings up the database pool, reads the listening
 * address from the settings row, applies the overrides of this run, and then either hands the
 * router to the HTTP engine or, in client mode, only publishes the port. The pool is also kept in
 * a global atomic pointer, through which the stop finds and closes it.
 */
#include "core/app/server.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/app/routes.hpp"
#include "core/db/data_dir.hpp"
#include "core/db/sqlite.hpp"
#include "core/http/engine.hpp"
#include "core/startup/sequence.hpp"

namespace kv::http {

namespace {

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
  // "[::1]" has 5 characters, so substr(1, 3) gives "::1". The size test leaves "[]" as it is,
  // since nothing stands between the brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The pool of the started server, for the stop. Never destroyed: the engine's threads use it
// until the process exits.
std::atomic<db::Pool*> g_started{nullptr};

}  // namespace

void stop_api_server() {
  // The exchange hands the pool to one caller only; a second or simultaneous stop gets null and
  // returns.
  db::Pool* pool = g_started.exchange(nullptr);
  if (pool == nullptr) return;
  if (auto closed = pool->close_for_exit(); !closed) {
    std::fprintf(stderr, "Log database tidak dikosongkan saat program ditutup: %s\n",
                 closed.error().message.c_str());
    std::fflush(stderr);
  }
}

Result<std::uint16_t> serve_detached(Router router, App app, const std::string& host,
                                     std::int64_t port,
                                     const std::function<void(std::uint16_t)>& on_bound) {
  // The range is checked before the cast to 16 bits, where 65536 would turn into 0 and ask for a
  // free port.
  if (port < 0 || port > 65535) return Error{500, "could not resolve to any address"};
  return run_engine(std::move(router), std::move(app), unbracket(host),
                    static_cast<std::uint16_t>(port), on_bound);
}

Result<StartedServer> start_api_server(const ServerOptions& options) {
  db::configure_engine();
  auto pool = startup::start_up();
  if (!pool) return std::move(pool).error();
  // The heap copy of the pool pointer is never deleted, which keeps the raw pointer valid. It is
  // stored before the remaining steps, so a stop can close the pool even when one of them fails.
  g_started = (new db::PoolPtr(*pool))->get();
  if (auto dir = db::app_data_dir()) remove_upload_leftovers(*dir);
  auto listen = read_listen_settings(**pool);
  if (!listen) return start_failure(listen.error());
  // The overrides change only this local copy, not the settings row, and the deployment mode has
  // none.
  if (options.bind_host) listen->host = *options.bind_host;
  if (options.port) listen->port = *options.port;

  StartedServer started;
  started.host = listen->host;
  auto publish = [](std::uint16_t port) {
    // The last argument makes setenv replace a value inherited from the environment.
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
  // This is the port actually bound, which differs from the requested one when that was 0.
  started.port = *port;
  started.serving = true;
  return started;
}

}  // namespace kv::http
