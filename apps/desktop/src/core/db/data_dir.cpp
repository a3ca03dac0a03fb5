#include "core/db/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

namespace kv::db {

namespace fs = std::filesystem;

namespace {

std::mutex override_mutex;
std::optional<fs::path> override_dir;

Result<fs::path> ensure_dir(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return internal_error(ec.message());
  return dir;
}

}  // namespace

void set_data_dir_override(const fs::path& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

Result<fs::path> app_data_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (override_dir) return *override_dir;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return fs::path(xdg) / "Kelvarind";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / "Kelvarind";
  }
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir) / ".local" / "share" / "Kelvarind";
  }
  return internal_error(kNoDataDirText);
}

Result<fs::path> db_file_path() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  auto made = ensure_dir(*dir);
  if (!made) return made;
  return *made / "kelvarind.db";
}

Result<fs::path> images_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return ensure_dir(*dir / "images");
}

}  // namespace kv::db
