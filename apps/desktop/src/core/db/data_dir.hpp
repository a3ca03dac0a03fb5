// The per-user data folder and the fixed names inside it.
#pragma once

#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace kv::db {

inline constexpr const char* kNoDataDirText = "Cannot find data directory";

// Replaces the per-user folder for this process (the server's --data-dir). Call before start.
void set_data_dir_override(const std::filesystem::path& dir);

// $XDG_DATA_HOME/Kelvarind, else $HOME/.local/share/Kelvarind, else the passwd home's;
// nothing on disk is created or examined.
Result<std::filesystem::path> app_data_dir();

// The text of a start refused because another running program holds `dir`.
std::string data_dir_in_use_text(const std::filesystem::path& dir);

// The status of that refusal, so that a caller can tell it from a folder that cannot be used.
inline constexpr int kDataDirInUseStatus = 409;

// The text of a start refused because the folder's file system takes no locks (`cause`: the
// system's words): without one, nothing keeps a second program off the running shop.
std::string data_dir_without_locks_text(const std::filesystem::path& dir, const std::string& cause);

// The status of that refusal.
inline constexpr int kDataDirNoLocksStatus = 501;

// Takes the data folder for the rest of this process: an exclusive flock on the folder itself
// (made if missing), so no file is added to it and none can be deleted from under the lock. The
// kernel drops the lock when the process ends, however it ends, so a killed program never
// blocks the next start. Its descriptor is close-on-exec: a program this one runs never holds
// it, and a restart in place (exec) lets it go before the new image takes it again. Fails with
// kDataDirInUseStatus and data_dir_in_use_text when another process holds it, and with
// kDataDirNoLocksStatus and data_dir_without_locks_text on a file system that takes no locks
// (some network shares); taking a folder this process already holds succeeds.
Status lock_data_dir();

// The database file's path, after the data folder has been created.
Result<std::filesystem::path> db_file_path();

// The product-picture folder, created with its parents.
Result<std::filesystem::path> images_dir();

}  // namespace kv::db
