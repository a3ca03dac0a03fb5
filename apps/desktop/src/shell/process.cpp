/*
 * Runs a child through GLib's GSubprocess with pipes on its three standard streams and blocks
 * until it is finished. Only a failed start is an error: a program that started gives a result
 * whatever became of it, so callers must check exit_code.
 */
#include "shell/process.hpp"

#include <gio/gio.h>

#include <csignal>
#include <mutex>

namespace kv::shell {

namespace {

// Takes over the reference, so the pointer must not be used afterwards. Null gives an empty
// string; the explicit size keeps NUL bytes.
std::string take_bytes(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

Error take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return internal_error(text);
}

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const std::string& input) {
  // A program that stops reading its input must not end this process with SIGPIPE.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  std::vector<const gchar*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(a.c_str());
  // GLib finds the end of the vector by this null pointer.
  args.push_back(nullptr);

  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  if (!proc) return take_error(error);

  GBytes* stdin_bytes = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  gboolean ok = g_subprocess_communicate(proc, stdin_bytes, nullptr, &out, &err, &error);
  g_bytes_unref(stdin_bytes);
  ProcessOutput result;
  result.out = take_bytes(out);
  result.err = take_bytes(err);
  if (!ok) {
    // A program that exits without reading its input breaks the pipe; its exit still counts.
    g_clear_error(&error);
    // The exit status may be asked for only after the child has ended, which a failed exchange
    // does not ensure.
    g_subprocess_wait(proc, nullptr, nullptr);
  }
  // A child ended by a signal has no exit status, so exit_code keeps its -1.
  if (g_subprocess_get_if_exited(proc)) result.exit_code = g_subprocess_get_exit_status(proc);
  g_object_unref(proc);
  return result;
}

}  // namespace kv::shell
