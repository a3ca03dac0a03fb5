// API server start: database start-up, permissions, the settings row's address, the listener
// and the server thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/http/app.hpp"
#include "core/http/router.hpp"
#include "core/util/result.hpp"

namespace kv::http {

struct ServerOptions {
  std::optional<std::string> bind_host;  // replaces the settings row's for this run
  std::optional<std::int64_t> port;      // likewise; 0 takes a free port
};

struct StartedServer {
  std::string host;
  std::uint16_t port = 0;  // the published port
  bool serving = false;    // false in client mode
};

// Runs once per process. On success the server thread runs detached and KELVARIND_API_PORT is
// set. The error text is the whole fatal message: "Failed to init database: ..." or
// "Failed to start server: ...".
Result<StartedServer> start_api_server(const ServerOptions& options = {});

// The clean stop, right before the process exits (the headless server's SIGTERM, the window
// closed, a restart in place): no write begins after it and the database's log is copied back
// and emptied (db::Pool::close_for_exit). Nothing when no server was started. A failure is
// written to the standard error stream; the next start copies what is left.
void stop_api_server();

// Binds host:port (port 0 takes a free one) and serves `router` on the HTTP engine's threads
// for the rest of the process. `on_bound` runs with the bound port before any of them starts.
// The error is the bind failure's text. start_api_server uses it; tests serve their own routers.
Result<std::uint16_t> serve_detached(Router router, App app, const std::string& host,
                                     std::int64_t port,
                                     const std::function<void(std::uint16_t)>& on_bound = {});

}  // namespace kv::http
