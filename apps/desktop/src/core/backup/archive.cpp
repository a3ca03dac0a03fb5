/*
 * Checks a backup ZIP before a restore and supplies the file work around it: scratch paths,
 * whole-file reads, copies and syncs. verify_backup_archive lets plan_archive pick the database
 * and pictures and refuse bad entries, compares the unpacked size with the free disk, reads the
 * entries through, then unpacks the database into a scratch folder for check_backup_database.
 * Nothing is written until names, sizes and space have passed. Descriptors are held in Fd and
 * scratch paths in ScratchPath, so early returns clean up too.
 */
#include "core/backup/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "core/backup/zip_reader.hpp"
#include "core/db/data_dir.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

// Call it directly after the failing system call, while errno still belongs to that call. In a
// return statement it runs before an Fd's destructor, whose close could change errno.
Error errno_error(const fs::path& path) {
  return internal_error(path.string() + ": " + std::strerror(errno));
}

Error fs_error(const fs::path& path, const std::error_code& ec) {
  return internal_error(path.string() + ": " + ec.message());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  bool close() {
    // The member is cleared before closing, so the destructor cannot close the same number again
    // after another open has reused it. Call it only while a descriptor is held.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string with_template(const fs::path& dir, std::string_view stem) {
  return (dir / (std::string(stem) + "XXXXXX")).string();
}

}  // namespace

// One write may take fewer bytes than asked, so the loop moves on by what was taken; a signal
// before any byte just repeats the call. On false, part of the data may already be in the file.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ScratchPath::~ScratchPath() {
  if (path_.empty()) return;
  // The error_code form keeps a failed removal from throwing out of the destructor; what could not
  // be removed stays on disk.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<ScratchPath> make_scratch_file(const fs::path& dir, std::string_view stem) {
  // mkostemp creates the file and replaces the six X characters in this string, so `name`
  // afterwards holds the real path. Only the path is kept; the file stays behind, empty, for the
  // caller to open again.
  std::string name = with_template(dir, stem);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno_error(name);
  ::close(fd);
  return ScratchPath(name);
}

Result<ScratchPath> make_scratch_dir(const fs::path& dir, std::string_view stem) {
  std::string name = with_template(dir, stem);
  if (::mkdtemp(name.data()) == nullptr) return errno_error(name);
  return ScratchPath(name);
}

Result<std::string> read_regular_file(const fs::path& path) {
  // Non-blocking so that a named pipe cannot hang the open.
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno_error(path);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno_error(path);
  if (!S_ISREG(info.st_mode)) return internal_error(path.string() + ": bukan file biasa");
  // The size is only a first guess, as the file may change while it is read. For a 10-byte file
  // the first read fills the string, it grows by 64 KiB, the next read returns 0, and the final
  // resize cuts it back to 10.
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + 64 * 1024);
    ssize_t n = ::read(in.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

Result<fs::path> pending_restore_path() {
  auto dir = db::app_data_dir();
  if (!dir) return dir;
  return *dir / kPendingRestoreName;
}

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Real pictures and databases pack far less than this; a bomb packs far more.
constexpr std::uint64_t kRatioFloor = 1 * kMiB;
constexpr std::uint64_t kMaxRatio = 100;
// Left free on the disk after a restore, for the shop's own writes.
constexpr std::uint64_t kFreeSpaceMargin = 64 * kMiB;

Error invalid(const std::string& what) {
  return bad_request("Backup tidak valid: " + what);
}

// The path below the images folder that the rest of an "images/" entry name stands for, or
// none when the name is unsafe (rooted, a drive, a ".." step, a NUL byte) or names no file.
std::optional<fs::path> image_relative_path(std::string_view rest) {
  if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
  if (rest.front() == '/') return std::nullopt;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    return std::nullopt;  // a drive
  }
  // Steps are checked before normalizing, which would fold "a/../b.png" into "b.png" and hide the
  // "..". Whole steps are compared, so a name like "a..b.png" passes.
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  // Normalizing gives one spelling per target, so "a/./b.png" and "a//b.png" both become "a/b.png"
  // and the clash check in plan_archive sees them as the same file.
  fs::path relative = fs::path(std::string(rest)).lexically_normal();
  if (relative.is_absolute() || relative.has_root_path()) return std::nullopt;
  if (relative.empty() || relative == "." || relative.filename().empty()) return std::nullopt;
  if (*relative.begin() == "..") return std::nullopt;
  return relative;
}

std::string megabytes(std::uint64_t bytes) {
  // Rounds up, so 1 byte reads as 1 MB and a small need is never shown as 0 MB.
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MB";
}

}  // namespace

Result<ArchivePlan> plan_archive(const ZipReader& archive) {
  std::vector<EntryInfo> entries;
  // The count comes from the archive, so the reservation is capped; more entries than that still
  // fit, as the vector grows.
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(archive.entry_count(), 65536)));
  bool has_manifest = false;
  bool has_database = false;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    if (!info) return bad_request(info.error().message);
    has_manifest = has_manifest || info->name == kManifestEntry;
    has_database = has_database || info->name == kDatabaseEntry;
    entries.push_back(std::move(info).value());
  }
  if (!has_manifest) return bad_request(std::string(kNoManifestText));
  if (!has_database) return bad_request(std::string(kNoDatabaseText));

  ArchivePlan plan;
  // Picture paths and the folders they need, to find a name used both ways.
  std::map<fs::path, std::string> files;
  std::map<fs::path, std::string> folders;
  for (std::uint64_t i = 0; i < entries.size(); ++i) {
    const EntryInfo& entry = entries[i];
    if (entry.symlink) return invalid(entry.name + " adalah tautan simbolik");
    // Applies to any entry, not just those restored. At 200 MiB unpacked the limit is 2 MiB:
    // packed into 2 MiB or less it is refused. Entries up to 1 MiB are exempt, since small,
    // repetitive files can pack that tightly.
    if (entry.size > kRatioFloor && entry.packed_size <= entry.size / kMaxRatio) {
      return invalid(entry.name + " terlalu besar dibanding ukuran terkompresinya (" +
                     megabytes(entry.size) + ")");
    }
    if (entry.name == kDatabaseEntry) {
      // If the database name repeats, the last copy is the one planned and counted.
      plan.database = i;
      continue;
    }
    if (!entry.name.starts_with(kImagesPrefix) || entry.name.ends_with('/')) continue;
    auto relative = image_relative_path(std::string_view(entry.name).substr(kImagesPrefix.size()));
    // An unsafe picture name does not fail the backup; the entry is left out of the plan.
    if (!relative) continue;
    // Catches "a/b.png" followed by a file "a"; the walk up the parents below catches the opposite
    // order. Either way one path would have to be both file and folder, and the restore would fail
    // halfway.
    if (auto folder = folders.find(*relative); folder != folders.end()) {
      return invalid(folder->second + " tertulis lewat " + entry.name + ", yang berupa file");
    }
    // For "a/b/c.png" this visits "a/b", then "a", and stops at the empty path.
    for (fs::path up = relative->parent_path(); !up.empty(); up = up.parent_path()) {
      if (auto file = files.find(up); file != files.end()) {
        return invalid(entry.name + " tertulis lewat " + file->second + ", yang berupa file");
      }
      folders.emplace(up, entry.name);
    }
    files.emplace(*relative, entry.name);
    plan.images.push_back({i, std::move(relative).value()});
  }
  // Names may repeat: each copy is written, the last one stays.
  plan.unpacked_bytes = entries[plan.database].size;
  for (const PlannedImage& image : plan.images) plan.unpacked_bytes += entries[image.index].size;
  return plan;
}

Result<std::uint64_t> writable_bytes(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return errno_error(dir);
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Avoids unsigned wrap-around: 100 MiB free gives 36 MiB, while 64 MiB or less gives 0.
  return free > kFreeSpaceMargin ? free - kFreeSpaceMargin : 0;
}

Status check_free_space(const fs::path& dir, std::uint64_t needed) {
  auto writable = writable_bytes(dir);
  if (!writable) return std::move(writable).error();
  if (needed <= *writable) return Ok{};
  return bad_request(std::string(kDiskFullText) + ": perlu " + megabytes(needed) + ", tersedia " +
                     megabytes(*writable));
}

Status extract_entry_to_file(const ZipReader& archive, std::uint64_t index, const fs::path& target,
                             bool sync, std::uint64_t* budget) {
  // Overwrites an existing file but refuses a symbolic link as the last step of the path. On a
  // later error the partly written file stays, so the caller must discard it.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno_error(target);
  KV_TRY(archive.read_entry(index, [&](std::string_view chunk) -> Status {
    if (budget != nullptr) {
      // The budget counts bytes as they arrive instead of relying on the sizes the archive states.
      // Callers can pass one counter through several extractions; testing before subtracting keeps
      // it from wrapping.
      if (chunk.size() > *budget) return internal_error(std::string(kDiskFullText));
      *budget -= chunk.size();
    }
    if (!write_all(out.get(), chunk.data(), chunk.size())) return errno_error(target);
    return Ok{};
  }));
  // The sync must come before the close, while the descriptor is valid; its error is reported,
  // since written data may not have reached the disk yet.
  if (sync && ::fsync(out.get()) != 0) return errno_error(target);
  if (!out.close()) return errno_error(target);
  return Ok{};
}

Status verify_backup_archive(const fs::path& zip, const fs::path& scratch_parent) {
  auto archive = ZipReader::open(zip);
  if (!archive) return bad_request(std::string(kInvalidZipText));
  auto plan = plan_archive(*archive);
  if (!plan) return std::move(plan).error();
  auto live = db::db_file_path();
  std::error_code ec;
  std::uint64_t live_size = live ? fs::file_size(*live, ec) : 0;
  // On failure file_size returns the largest value, which would wrap the sum below; a live
  // database that cannot be measured counts as 0.
  if (ec) live_size = 0;
  KV_TRY(check_free_space(scratch_parent, plan->unpacked_bytes + live_size));
  // The pieces are thrown away; reading them brings out errors in entries that the database check
  // would never touch. The database is skipped because its extraction below reads it anyway.
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    if (i == plan->database) continue;
    KV_TRY(archive->read_entry(i, [](std::string_view) -> Status { return Ok{}; }));
  }
  auto scratch = make_scratch_dir(scratch_parent, "_restore_check-");
  if (!scratch) return std::move(scratch).error();
  const fs::path file = scratch->path() / kDatabaseEntry;
  KV_TRY(extract_entry_to_file(*archive, plan->database, file, false));
  return check_backup_database(file);
}

Status copy_regular_file(const fs::path& from, const fs::path& to, bool sync) {
  // Non-blocking so that a named pipe cannot hang the open; only regular files are copied.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno_error(from);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno_error(from);
  // The type is tested on the open descriptor, not the path, so the file checked is the file
  // copied. This comes before the target is opened, so a refused source leaves the target
  // untouched.
  if (!S_ISREG(info.st_mode)) return internal_error(from.string() + ": bukan file biasa");
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno_error(to);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(from);
    }
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) return errno_error(to);
  }
  if (sync && ::fsync(out.get()) != 0) return errno_error(to);
  if (!out.close()) return errno_error(to);
  return Ok{};
}

Status sync_dir(const fs::path& dir) {
  // Syncing a folder makes its entries durable, such as a file just created or renamed in it;
  // syncing the file alone does not cover its name.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error(dir);
  if (::fsync(fd.get()) != 0) return errno_error(dir);
  return Ok{};
}

Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fs_error(to, ec);
  fs::directory_iterator it(from, ec);
  if (ec) return fs_error(from, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fs_error(from, ec);
    const fs::path& source = it->path();
    // Looks at the entry itself without following it, so a link to a folder is not entered and
    // cannot lead the copy outside the tree or into a loop.
    fs::file_status kind = it->symlink_status(ec);
    if (ec) return fs_error(source, ec);
    fs::path target = to / source.filename();
    if (fs::is_directory(kind)) {
      KV_TRY(copy_dir_recursive(source, target));
    } else if (fs::is_regular_file(kind)) {
      // Copies here are not synced, so a caller that needs them on disk must see to that itself.
      KV_TRY(copy_regular_file(source, target, false));
    }  // links, pipes and devices are left alone
  }
  // A failed increment turns the iterator into the end value and leaves the loop, so without this
  // test a half-read folder would count as fully copied.
  if (ec) return fs_error(from, ec);
  return Ok{};
}

}  // namespace kv::backup
