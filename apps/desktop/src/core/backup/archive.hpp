// The database backup archive: its fixed names, its check, and the file helpers that put its
// contents in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
inline constexpr std::string_view kUnsoundDatabaseText =
    "Backup tidak valid: kelvarind.db bukan database SQLite yang utuh";

class ZipReader;

// The data folder joined with "restore_pending.zip"; nothing on disk is touched.
Result<std::filesystem::path> pending_restore_path();

// The archive opens and holds "manifest.json" and "kelvarind.db" at its root (names read with
// '\' as '/', compared exactly; the manifest is looked for first). Reads no entry's content.
Status validate_backup_zip(std::string_view bytes);

// The archive's database, extracted to `file`, is a sound SQLite database: its header, then
// quick_check. Fails with kUnsoundDatabaseText and the reason in brackets. SQLite may leave
// its side files beside `file` meanwhile, so it belongs in a folder of its own.
Status check_backup_database(const std::filesystem::path& file);

// The whole check of an uploaded archive before it is stored: the rule above, every entry
// read to its end (so a damaged one fails on its checksum), and the last "kelvarind.db" entry
// extracted into a scratch folder under `scratch_parent` and found sound. Nothing stays behind.
Status verify_backup_archive(std::string_view bytes, const std::filesystem::path& scratch_parent);

// Writes one entry's content as a new regular file; a symbolic link in its place is not
// followed. With `sync` the file is flushed to the disk before it answers.
Status extract_entry_to_file(const ZipReader& archive, std::uint64_t index,
                             const std::filesystem::path& target, bool sync);

// A file or folder of work that is removed with everything in it when the handle ends.
class ScratchPath {
 public:
  ScratchPath() = default;
  explicit ScratchPath(std::filesystem::path path) : path_(std::move(path)) {}
  ScratchPath(ScratchPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchPath& operator=(ScratchPath&&) = delete;
  ScratchPath(const ScratchPath&) = delete;
  ~ScratchPath();
  const std::filesystem::path& path() const { return path_; }
  // Hands the path over (after a rename, say): nothing is removed any more.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// A new empty file, or folder, named `stem` and six random characters inside `dir`.
Result<ScratchPath> make_scratch_file(const std::filesystem::path& dir, std::string_view stem);
Result<ScratchPath> make_scratch_dir(const std::filesystem::path& dir, std::string_view stem);

// The whole content of a regular file; a symbolic link, pipe or device is refused unread.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Writes the bytes as `target` whole or not at all: a scratch file beside it, flushed to the
// disk, then renamed over it.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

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
