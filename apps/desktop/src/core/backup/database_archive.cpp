#include "core/backup/database_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <system_error>

#include "core/backup/archive.hpp"
#include "core/db/data_dir.hpp"
#include "core/db/snapshot.hpp"
#include "core/json/value.hpp"
#include "core/util/base64.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrepareFailedText = "Gagal menyiapkan database untuk backup";
// Deflate levels. A picture compressed already (JPEG, PNG, WebP) gains a few percent at most,
// from the entropy coding that the fastest level does as well as the slow ones; searching it
// for matches, as the default level does, costs most of the step's time and finds none. The
// database pays for one level above the default with what keeps the archive no larger than
// `zip -r` makes it; other files take the default.
constexpr zip_uint32_t kPictureLevel = 1;
constexpr zip_uint32_t kDatabaseLevel = 7;
constexpr zip_uint32_t kDefaultLevel = 6;

// A JPEG, PNG or WebP file, told by its first bytes whatever its name.
bool compressed_picture(std::string_view head) {
  return head.starts_with("\xFF\xD8\xFF") || head.starts_with("\x89PNG\r\n\x1A\n") ||
         (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP");
}

// A picture read when the archive is written: opened then, never through a symbolic link.
class PictureSource {
 public:
  PictureSource(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {
    zip_error_init(&error_);
  }
  ~PictureSource() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* self = static_cast<PictureSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: {
        self->fd_ = ::open(self->path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (self->fd_ < 0 || ::fstat(self->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
          zip_error_set(&self->error_, ZIP_ER_OPEN, self->fd_ < 0 ? errno : EINVAL);
          return -1;
        }
        return 0;
      }
      case ZIP_SOURCE_READ: {
        for (;;) {
          ssize_t n = ::read(self->fd_, data, length);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            zip_error_set(&self->error_, ZIP_ER_READ, errno);
            return -1;
          }
          return n;
        }
      }
      case ZIP_SOURCE_CLOSE:
        if (self->fd_ >= 0) ::close(self->fd_);
        self->fd_ = -1;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self->size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error_, data, length);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

 private:
  std::string path_;
  std::uint64_t size_;
  int fd_ = -1;
  zip_error_t error_;
};

// A ZIP archive written into a file; every entry deflated and stamped with the time the
// archive was begun. The contents are read one entry at a time when the archive is finished.
class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  Status open(const fs::path& file, std::chrono::system_clock::time_point stamp,
              const StopAsked& stop) {
    int code = 0;
    archive_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      Error failed = internal_error(zip_error_strerror(&error));
      zip_error_fini(&error);
      return failed;
    }
    if (stop) {
      stop_ = &stop;
      if (zip_register_cancel_callback_with_state(archive_, &ArchiveWriter::cancelled, nullptr,
                                                  this) != 0) {
        return internal_error(zip_strerror(archive_));
      }
    }
    std::time_t second = std::chrono::system_clock::to_time_t(stamp);
    std::tm utc{};
    gmtime_r(&second, &utc);
    dos_time_ = static_cast<zip_uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
    dos_date_ =
        static_cast<zip_uint16_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
    return Ok{};
  }

  // The bytes are kept until the archive is finished.
  Status add_bytes(const std::string& name, std::string bytes) {
    const std::string& kept = buffers_.emplace_back(std::move(bytes));
    return add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0), kDefaultLevel);
  }

  // The file is read when the archive is finished, so it must stay until then.
  Status add_file(const std::string& name, const fs::path& file, zip_uint32_t level) {
    return add(name, zip_source_file(archive_, file.c_str(), 0, -1), level);
  }

  Status add_picture(const std::string& name, const fs::path& file, std::uint64_t size,
                     zip_uint32_t level) {
    auto* picture = new PictureSource(file.string(), size);
    zip_source_t* source = zip_source_function(archive_, &PictureSource::callback, picture);
    if (source == nullptr) delete picture;
    return add(name, source, level);
  }

  Status finish() {
    if (zip_close(archive_) != 0) {
      if (stopped_) return internal_error(std::string(kBackupStoppedText));
      return internal_error(zip_strerror(archive_));
    }
    archive_ = nullptr;
    buffers_.clear();
    return Ok{};
  }

  // Between entries and while one is written (for every few kilobytes of it); the question is
  // put at most every kStopEvery.
  bool stop_asked() {
    if (stop_ == nullptr || stopped_) return stopped_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_asked_ < kStopEvery) return false;
    last_asked_ = now;
    stopped_ = (*stop_)();
    return stopped_;
  }

 private:
  static constexpr auto kStopEvery = std::chrono::milliseconds(20);

  static int cancelled(zip_t*, void* self) {
    return static_cast<ArchiveWriter*>(self)->stop_asked() ? 1 : 0;
  }

  Status add(const std::string& name, zip_source_t* source, zip_uint32_t level) {
    if (source == nullptr) return internal_error(zip_strerror(archive_));
    zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return internal_error(zip_strerror(archive_));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, level) != 0 ||
        zip_file_set_dostime(archive_, entry, dos_time_, dos_date_, 0) != 0) {
      return internal_error(zip_strerror(archive_));
    }
    return Ok{};
  }

  zip_t* archive_ = nullptr;
  const StopAsked* stop_ = nullptr;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_asked_{};
  std::deque<std::string> buffers_;
  zip_uint16_t dos_time_ = 0;
  zip_uint16_t dos_date_ = 0;
};

Error fs_error(const fs::path& path, const std::error_code& ec) {
  return internal_error(path.string() + ": " + ec.message());
}

struct PictureFile {
  std::uint64_t size = 0;
  bool compressed = false;  // a JPEG, PNG or WebP by its first bytes
};

Result<PictureFile> picture_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return internal_error(path.string() + ": " + std::strerror(errno));
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char head[12];
  ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : 0;
  ::close(fd);
  if (!regular) return internal_error(path.string() + ": bukan file biasa");
  PictureFile file;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.compressed =
      got > 0 && compressed_picture(std::string_view(head, static_cast<std::size_t>(got)));
  return file;
}

// Every regular file below `folder` as prefix + "/" + its path there, folders depth first in
// listing order. Symbolic links, pipes and devices are passed over: a link could lead outside
// the folder or round in a loop.
Status zip_add_dir(ArchiveWriter& writer, const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fs_error(folder, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fs_error(folder, ec);
    if (writer.stop_asked()) return internal_error(std::string(kBackupStoppedText));
    fs::file_status kind = it->symlink_status(ec);
    if (ec) return fs_error(it->path(), ec);
    std::string name = prefix + "/" + lossy_utf8(it->path().filename().native());
    if (fs::is_directory(kind)) {
      KV_TRY(zip_add_dir(writer, it->path(), name));
    } else if (fs::is_regular_file(kind)) {
      // Opened now as well, so that an unreadable picture fails with the system's own words.
      auto file = picture_file(it->path());
      if (!file) return std::move(file).error();
      KV_TRY(writer.add_picture(name, it->path(), file->size,
                                file->compressed ? kPictureLevel : kDefaultLevel));
    }
  }
  if (ec) return fs_error(folder, ec);
  return Ok{};
}

Status copy_live_database(db::Pool& pool, const fs::path& target) {
  auto conn = pool.acquire();
  if (!conn) return internal_error(kPrepareFailedText);
  if (!db::copy_database(conn->get(), target)) return internal_error(kPrepareFailedText);
  return Ok{};
}

}  // namespace

std::string serialize_backup_manifest(const BackupManifest& manifest) {
  std::string out =
      "{\n  \"version\": " + std::to_string(manifest.version) + ",\n  \"created_at\": ";
  json::append_quoted(out, manifest.created_at);
  out += ",\n  \"app\": ";
  json::append_quoted(out, manifest.app);
  out += "\n}";
  return out;
}

Result<DatabaseArchive> build_database_archive(db::Pool& pool, const StopAsked& stop) {
  auto db_path = db::db_file_path();
  if (!db_path) return std::move(db_path).error();
  auto images = db::images_dir();
  if (!images) return std::move(images).error();
  const fs::path data_dir = db_path->parent_path();

  auto file = make_scratch_file(data_dir, "kelvarind.db.backup-");
  if (!file) return std::move(file).error();
  ArchiveWriter writer;
  KV_TRY(writer.open(file->path(), std::chrono::system_clock::now(), stop));
  BackupManifest manifest;
  manifest.created_at = rfc3339_utc(std::chrono::system_clock::now());
  KV_TRY(writer.add_bytes(std::string(kManifestEntry), serialize_backup_manifest(manifest)));

  // Never the live file's bytes: commits still in the write-ahead log would be missing, and a
  // checkpoint running meanwhile could tear the copy.
  auto copy = make_scratch_file(data_dir, "kelvarind.db.backup-");
  if (!copy) return std::move(copy).error();
  KV_TRY(copy_live_database(pool, copy->path()));
  if (writer.stop_asked()) return internal_error(std::string(kBackupStoppedText));
  KV_TRY(writer.add_file(std::string(kDatabaseEntry), copy->path(), kDatabaseLevel));

  std::error_code ec;
  if (fs::is_directory(*images, ec)) KV_TRY(zip_add_dir(writer, *images, "images"));
  KV_TRY(writer.finish());
  auto size = fs::file_size(file->path(), ec);
  if (ec) return fs_error(file->path(), ec);
  return DatabaseArchive{std::move(file).value(), size,
                         "kelvarind-db-" + local_date(std::chrono::system_clock::now()) + ".zip"};
}

namespace {

// {"data_base64":"...","filename":...,"size_bytes":...}, the base64 written from the file as
// the client takes it.
class ArchiveReply : public http::BodySource {
 public:
  explicit ArchiveReply(DatabaseArchive archive) : archive_(std::move(archive)) {
    fd_ = ::open(archive_.file.path().c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~ArchiveReply() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveReply(const ArchiveReply&) = delete;
  ArchiveReply& operator=(const ArchiveReply&) = delete;

  bool next(std::string& out) override {
    switch (part_) {
      case Part::head:
        out += "{\"data_base64\":\"";
        part_ = Part::data;
        return true;
      case Part::data: {
        // Whole three-byte groups until the end, so that padding only comes last.
        constexpr std::size_t kPiece = 3 * 256 * 1024;
        buffer_.resize(kPiece);
        std::size_t filled = 0;
        while (fd_ >= 0 && filled < kPiece && sent_ + filled < archive_.size) {
          ssize_t n = ::read(fd_, buffer_.data() + filled,
                             static_cast<std::size_t>(std::min<std::uint64_t>(
                                 kPiece - filled, archive_.size - sent_ - filled)));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          filled += static_cast<std::size_t>(n);
        }
        buffer_.resize(filled);
        sent_ += filled;
        if (filled < kPiece) {
          // Short of the size the reply announces: a read error, or the file was cut.
          if (sent_ != archive_.size) {
            failed_ = true;
            return false;
          }
          part_ = Part::tail;
        }
        append_base64(out, buffer_);
        return true;
      }
      case Part::tail:
        out += "\",\"filename\":";
        json::append_quoted(out, archive_.filename);
        out += ",\"size_bytes\":" + std::to_string(archive_.size) + "}";
        part_ = Part::done;
        return true;
      case Part::done:
        return false;
    }
    return false;
  }

  bool failed() const override { return failed_; }

 private:
  enum class Part { head, data, tail, done };
  DatabaseArchive archive_;
  int fd_ = -1;
  std::uint64_t sent_ = 0;
  bool failed_ = false;
  Part part_ = Part::head;
  std::string buffer_;
};

}  // namespace

std::shared_ptr<http::BodySource> database_archive_reply(DatabaseArchive archive) {
  return std::make_shared<ArchiveReply>(std::move(archive));
}

namespace {

// The file's bytes; the scratch file is removed when the reply is done with it.
class ArchiveBytes : public http::FileSource {
 public:
  ArchiveBytes(int fd, DatabaseArchive archive)
      : http::FileSource(fd, archive.size), archive_(std::move(archive)) {}

 private:
  DatabaseArchive archive_;
};

}  // namespace

Result<std::shared_ptr<http::BodySource>> database_archive_bytes(DatabaseArchive archive) {
  int fd = ::open(archive.file.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return internal_error(archive.file.path().string() + ": " + std::strerror(errno));
  return std::shared_ptr<http::BodySource>(std::make_shared<ArchiveBytes>(fd, std::move(archive)));
}

Result<http::Reply> database_archive_download(DatabaseArchive archive) {
  const std::string disposition = "attachment; filename=\"" + archive.filename + "\"";
  auto bytes = database_archive_bytes(std::move(archive));
  if (!bytes) return std::move(bytes).error();
  http::Reply reply;
  reply.content_type = "application/zip";
  reply.source = std::move(bytes).value();
  reply.headers = {{"Content-Disposition", disposition},
                   // A page on another origin reads the name the server gave.
                   {"Access-Control-Expose-Headers", "Content-Disposition"},
                   {"Cache-Control", "no-store"}};
  return reply;
}

}  // namespace kv::backup
