#include "shell/startup.hpp"

#include <unistd.h>

#include <cstdio>

#include "core/app/server.hpp"
#include "core/auth/config.hpp"
#include "core/db/data_dir.hpp"
#include "shell/app_context.hpp"
#include "shell/client_config.hpp"
#include "shell/single_window.hpp"
#include "shell/window.hpp"

namespace kv::shell {

void run() {
  // The token secret is fixed before anything else can read it.
  (void)auth::jwt_secret();
  ClientConfig config = load_client_config();
  // A client PC opens no database and binds no port: the window comes up at once. It takes no
  // hold on the data folder either (only the server start does), since it touches no file of
  // the shop there, so a client window may run beside this PC's own headless server.
  const bool server = !is_client_mode(config);
  if (server) {
    auto started = http::start_api_server();
    if (!started) {
      // A window that holds the folder comes to the front, behind this one's dialog.
      if (started.error().status == db::kDataDirInUseStatus) {
        if (auto dir = db::app_data_dir()) (void)ask_running_window_to_show(*dir);
      }
      fail_start(started.error());
    }
  }
  auto context = build_app_context_on_large_stack();
  if (!context) {
    fail_start(Error{500, "Failed to build the application context: " + context.error().message});
  }
  run_window(*context, server);
  // The window closed: the log goes into the database file before the exit; the server's
  // threads are not drained.
  http::stop_api_server();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace kv::shell
