#include "shell/startup.hpp"

#include <unistd.h>

#include <cstdio>

#include "core/app/server.hpp"
#include "core/auth/config.hpp"
#include "shell/app_context.hpp"
#include "shell/client_config.hpp"
#include "shell/window.hpp"

namespace kv::shell {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace

void run() {
  // The token secret is fixed before anything else can read it.
  (void)auth::jwt_secret();
  ClientConfig config = load_client_config();
  // A client PC opens no database and binds no port: the window comes up at once. It takes no
  // hold on the data folder either (only the server start does), since it touches no file of
  // the shop there, so a client window may run beside this PC's own headless server.
  if (!is_client_mode(config)) {
    auto started = http::start_api_server();
    if (!started) fail(started.error().message);
  }
  auto context = build_app_context_on_large_stack();
  if (!context) fail("Failed to build the application context: " + context.error().message);
  run_window(*context);
}

}  // namespace kv::shell
