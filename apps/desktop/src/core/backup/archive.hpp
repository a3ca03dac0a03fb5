// The database backup archive: its fixed names, its check, and the file helpers that put its
// contents in place.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::backup {

inline constexpr std::string_view kPendingRestoreName = "restore_pending.zip";
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kDatabaseEntry = "kelvarind.db";
inline constexpr std::string_view kImagesPrefix = "images/";

inline constexpr std::string_view kInvalidZipText = "File ZIP tidak valid";
inline constexpr std::string_view kNoManifestText =
    "Backup tidak valid: manifest.json tidak ditemukan";
inline constexpr std::string_view kNoDatabaseText =
    "Backup tidak valid: kelvarind.db tidak ditemukan";

// The data folder joined with "restore_pending.zip"; nothing on disk is touched.
Result<std::filesystem::path> pending_restore_path();

// The archive opens and holds "manifest.json" and "kelvarind.db" at its root (names read with
// '\' as '/', compared exactly; the manifest is looked for first). Reads no entry's content.
Status validate_backup_zip(std::string_view bytes);

// Copies the folder `from` into `to` (created with its parents), folders by the same rule and
// regular files as files, replacing files already there. Symbolic links, pipes and devices are
// neither copied nor followed. Stops at the first error and keeps what it copied.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies one regular file, replacing `to`; neither path may be a symbolic link, and `from`
// must be a regular file. With `sync` the
// copy is flushed to the disk before it answers.
Status copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool sync);

// Flushes a folder's entries (after a rename into it) to the disk.
Status sync_dir(const std::filesystem::path& dir);

}  // namespace kv::backup
