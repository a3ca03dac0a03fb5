// The database backup archive: its fixed names, its check, and the file helpers that put its
// contents in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kDiskFullText = "Ruang disk tidak cukup untuk memulihkan backup";

class ZipReader;

// The data folder joined with "restore_pending.zip"; nothing on disk is touched.
Result<std::filesystem::path> pending_restore_path();

// An image entry that the start-up writes: its index and its path below the images folder.
struct PlannedImage {
  std::uint64_t index = 0;
  std::filesystem::path relative;
};

// What applying an archive writes, read from its central directory alone.
struct ArchivePlan {
  std::uint64_t database = 0;  // index of the last "kelvarind.db" entry
  std::vector<PlannedImage> images;
  std::uint64_t unpacked_bytes = 0;  // declared size of everything written
};

// The archive rule that a 200 on upload and a start-up both rest on, from the central directory
// before anything is unpacked: "manifest.json" and "kelvarind.db" at the root (names read with
// '\' as '/', compared exactly; the manifest is looked for first); no symbolic link entry; no
// picture written through another picture's name (a file where a folder is needed); no entry
// over 1 MiB whose declared size is more than 100 times its packed size. Picture names that
// would land outside the images folder are left out of the plan, as the start-up skips them.
Result<ArchivePlan> plan_archive(const ZipReader& archive);

// The space that applying the plan needs beyond the archive itself: the unpacked entries plus
// the kept copy of the live database. Refused when it is more than the free space of the file
// system of `dir` less a margin.
Status check_free_space(const std::filesystem::path& dir, std::uint64_t needed);
// The bytes that may be written in `dir` while keeping the margin free.
Result<std::uint64_t> writable_bytes(const std::filesystem::path& dir);

// The archive's database, extracted to `file`, is a shop database of this program: a sound
// SQLite file (its header, then quick_check: kUnsoundDatabaseText and the reason in brackets),
// every table of the base schema with its columns (those that the migrations add may be
// missing), no trigger, view or virtual table that this program does not create, and at least
// one active owner. SQLite may leave its side files beside `file` meanwhile, so it belongs in a
// folder of its own.
Status check_backup_database(const std::filesystem::path& file);

// The whole check of an archive file before it is stored as pending: the plan, the free space,
// every entry read to its end (so a damaged one fails on its checksum), and the database
// extracted into a scratch folder under `scratch_parent` and checked. Nothing stays behind.
Status verify_backup_archive(const std::filesystem::path& zip,
                             const std::filesystem::path& scratch_parent);

// Writes one entry's content as a new regular file; a symbolic link in its place is not
// followed. With `sync` the file is flushed to the disk before it answers. With `budget` the
// bytes written are taken from it, and the entry is refused when they would exceed it.
Status extract_entry_to_file(const ZipReader& archive, std::uint64_t index,
                             const std::filesystem::path& target, bool sync,
                             std::uint64_t* budget = nullptr);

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

// Writes all of `data` to `fd`, again after an interrupted write; false with errno set.
bool write_all(int fd, const char* data, std::size_t size);

// A new empty file, or folder, named `stem` and six random characters inside `dir`.
Result<ScratchPath> make_scratch_file(const std::filesystem::path& dir, std::string_view stem);
Result<ScratchPath> make_scratch_dir(const std::filesystem::path& dir, std::string_view stem);

// The whole content of a regular file; a symbolic link, pipe or device is refused unread.
Result<std::string> read_regular_file(const std::filesystem::path& path);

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
