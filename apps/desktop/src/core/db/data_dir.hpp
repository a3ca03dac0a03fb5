// The per-user data folder and the fixed names inside it.
#pragma once

#include <filesystem>

#include "core/util/result.hpp"

namespace kv::db {

inline constexpr const char* kNoDataDirText = "Cannot find data directory";

// Replaces the per-user folder for this process (the server's --data-dir). Call before start.
void set_data_dir_override(const std::filesystem::path& dir);

// $XDG_DATA_HOME/Kelvarind, else $HOME/.local/share/Kelvarind, else the passwd home's;
// nothing on disk is created or examined.
Result<std::filesystem::path> app_data_dir();

// The database file's path, after the data folder has been created.
Result<std::filesystem::path> db_file_path();

// The product-picture folder, created with its parents.
Result<std::filesystem::path> images_dir();

}  // namespace kv::db
