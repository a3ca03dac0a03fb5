// The desktop window: GTK + WebKitGTK showing the embedded front end, the command bridge and
// the navigation rules. The only place that knows GTK or WebKit.
#pragma once

#include "shell/app_context.hpp"

namespace kv::shell {

// Runs the window's event loop on the calling thread until the window closes or the process is
// asked to end (SIGTERM, SIGINT). Without a display, or when the window cannot be built, it ends
// the start (fail_start). `holds_data_dir`: this program holds the data folder, and a second
// start on it brings this window to the front (single_window.hpp).
void run_window(const AppContext& context, bool holds_data_dir);

// A start that failed: the message and what to do (start_failure.hpp) on standard error and,
// when a display can be opened, in a dialog titled with the program's name; the process then
// exits with status 101. Under KELVARIND_SELF_CHECK the dialog's texts are printed as it shows.
[[noreturn]] void fail_start(const Error& failure);

}  // namespace kv::shell
