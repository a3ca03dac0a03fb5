/*
 * Replaces the process image through exec, so the new program starts with the remembered arguments
 * and port variable. remember_start must run before anything changes that variable, since
 * restart_program restores what it saw.
 */
#include "shell/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/app/server.hpp"

namespace kv::shell {

namespace {

std::vector<std::string> start_args;
std::optional<std::string> start_port_env;

void mark_all_close_on_exec() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Reached where close_range is not available or refuses: the open descriptors are marked one by
  // one, leaving out the standard streams and the one that reads this folder.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void remember_start(int argc, char** argv) {
  start_args.assign(argv, argv + argc);
  if (const char* port = std::getenv("KELVARIND_API_PORT")) start_port_env = port;
}

void restart_program() {
  // A restart is a clean stop: the log goes into the database file first.
  http::stop_api_server();
  // exec drops unwritten stdio buffers with the old image.
  std::fflush(stdout);
  std::fflush(stderr);
  // The port this process published is not the next one's to inherit.
  if (start_port_env) {
    ::setenv("KELVARIND_API_PORT", start_port_env->c_str(), 1);
  } else {
    ::unsetenv("KELVARIND_API_PORT");
  }
  mark_all_close_on_exec();
  std::vector<char*> argv;
  // These pointers lead into start_args, which must stay unchanged until the exec.
  for (auto& a : start_args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>("kelvarind"));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // A successful execv does not return, so this line means it failed.
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  ::_exit(0);
}

}  // namespace kv::shell
