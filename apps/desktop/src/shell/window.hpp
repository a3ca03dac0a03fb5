// The desktop window: GTK + WebKitGTK showing the embedded front end, the command bridge and
// the navigation rules. The only place that knows GTK or WebKit.
#pragma once

#include "shell/app_context.hpp"

namespace kv::shell {

// Runs the window's event loop on the calling thread and ends the process when the window
// closes. Without a display, or when the window cannot be built, it writes the reason to
// standard error and exits with status 101.
[[noreturn]] void run_window(const AppContext& context);

}  // namespace kv::shell
