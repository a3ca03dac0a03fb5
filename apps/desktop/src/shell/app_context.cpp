/*
 * Fills the window description from its defaults and checks that the page it names is embedded,
 * either on the calling thread or on a thread with a larger stack.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "shell/assets.hpp"

namespace kv::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct Job {
  std::optional<Result<AppContext>> result;
};

void* build_job(void* arg) {
  static_cast<Job*>(arg)->result.emplace(build_app_context());
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context() {
  AppContext context;
  auto page = find_asset(context.window.page);
  // find_asset falls back to other assets, so a hit alone doesn't show that the page exists; the
  // path must match too.
  if (!page || page->path != context.window.page) {
    return internal_error(std::string("embedded assets hold no ") + context.window.page);
  }
  return context;
}

Result<AppContext> build_app_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  Job job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return internal_error(std::string("failed to spawn a thread with an 8 MiB stack: ") +
                          std::strerror(rc));
  }
  // The thread writes into job on this stack, so the join must come before the result is read.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace kv::shell
