// One window per data folder: a second start on a folder that a running window holds asks that
// window to come to the front before it ends. The running window listens on an abstract local
// socket named after the user and the folder: no file is made in the folder (the second start
// touches nothing there), and a window that was killed leaves nothing behind.
#pragma once

#include <filesystem>

namespace kv::shell {

// The listening socket for the window that holds `data_dir` (close-on-exec, non-blocking), or -1
// when it cannot be made; the window watches it.
int listen_for_second_starts(const std::filesystem::path& data_dir);

// Takes one waiting connection; whether it was a request of this user to show the window.
bool take_show_request(int listening);

// From a second start: asks the window that holds `data_dir` to come to the front. Whether one
// was asked.
bool ask_running_window_to_show(const std::filesystem::path& data_dir);

}  // namespace kv::shell
