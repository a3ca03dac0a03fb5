// What the commands need of the window side: native file dialogs, a transfer's progress and
// the restart. The window
// implements it with GTK; tests put in their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::shell {

class TransferProgress;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The chosen path, or nothing when the dialog was cancelled.
  virtual std::optional<std::string> choose_save_path(const std::string& suggested_name,
                                                      const std::optional<FileFilter>& filter) = 0;
  virtual std::optional<std::string> choose_open_path(const FileFilter& filter) = 0;
  // Runs `work` off the window's thread while the window shows `title` and the progress, with
  // a button that cancels it; comes back once `work` has ended. Without a window it just runs.
  virtual void run_transfer(const std::string& /*title*/, TransferProgress& /*progress*/,
                            const std::function<void()>& work) {
    work();
  }
  // Does not come back.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace kv::shell
