// kelvarind-server: the API server without a window, for server PCs, tests and benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/app/server.hpp"
#include "core/db/data_dir.hpp"

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char seen = 1;
  (void)!::write(g_stop_pipe[1], &seen, 1);
  errno = saved;
}

int usage() {
  std::fprintf(stderr, "usage: kelvarind-server [--data-dir DIR] [--bind HOST] [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::http::ServerOptions options;
  for (int i = 1; i < argc; i += 2) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[i + 1];
    if (arg == "--data-dir") {
      kv::db::set_data_dir_override(value);
    } else if (arg == "--bind") {
      options.bind_host = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      long long port = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') return usage();
      options.port = port;
    } else {
      return usage();
    }
  }
  auto started = kv::http::start_api_server(options);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  if (!started->serving) {
    std::printf("Kelvarind client mode: no API server on this PC\n");
    return 0;
  }
  std::printf("Kelvarind API listening on http://%s:%u\n", started->host.c_str(), started->port);
  std::fflush(stdout);
  // SIGTERM or SIGINT is a clean stop: the log is copied back and emptied before the exit. Until
  // now they end the start at once as before.
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  char signal_seen = 0;
  while (::read(g_stop_pipe[0], &signal_seen, 1) != 1) {
  }
  kv::http::stop_api_server();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}
