// What the commands need of the window side: native file dialogs and the restart. The window
// implements it with GTK; tests put in their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::shell {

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
  // Does not come back.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace kv::shell
