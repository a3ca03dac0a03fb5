#include "core/backup/database_archive.hpp"

#include <zip.h>

#include <chrono>
#include <cstdio>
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
// zlib's own default: the archive is made of pictures (already compressed) and database pages,
// where the slower levels gain little.
constexpr zip_uint32_t kDeflateLevel = 6;

// A ZIP archive written into memory; every entry deflated and stamped with the time the
// archive was begun.
class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (target_ != nullptr) zip_source_free(target_);
  }

  Status open(std::chrono::system_clock::time_point stamp) {
    zip_error_t error;
    zip_error_init(&error);
    target_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target_ != nullptr) archive_ = zip_open_from_source(target_, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) {
      Error failed = internal_error(zip_error_strerror(&error));
      zip_error_fini(&error);
      return failed;
    }
    zip_error_fini(&error);
    zip_source_keep(target_);  // read back after the archive is closed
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
    return add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0));
  }

  // The file is read when the archive is finished, so it must stay until then.
  Status add_file(const std::string& name, const fs::path& file) {
    return add(name, zip_source_file(archive_, file.c_str(), 0, -1));
  }

  Result<std::string> finish() {
    if (zip_close(archive_) != 0) return internal_error(zip_strerror(archive_));
    archive_ = nullptr;
    buffers_.clear();
    std::string bytes;
    if (zip_source_open(target_) != 0) return internal_error(zip_error_strerror(error()));
    zip_source_seek(target_, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(target_);
    zip_source_seek(target_, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      zip_int64_t read = zip_source_read(target_, bytes.data(), bytes.size());
      if (read != size) bytes.clear();
    }
    zip_source_close(target_);
    if (bytes.size() != static_cast<std::size_t>(size)) {
      return internal_error(zip_error_strerror(error()));
    }
    return bytes;
  }

 private:
  zip_error_t* error() { return zip_source_error(target_); }

  Status add(const std::string& name, zip_source_t* source) {
    if (source == nullptr) return internal_error(zip_strerror(archive_));
    zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return internal_error(zip_strerror(archive_));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive_, entry, dos_time_, dos_date_, 0) != 0) {
      return internal_error(zip_strerror(archive_));
    }
    return Ok{};
  }

  zip_source_t* target_ = nullptr;
  zip_t* archive_ = nullptr;
  std::deque<std::string> buffers_;
  zip_uint16_t dos_time_ = 0;
  zip_uint16_t dos_date_ = 0;
};

Error fs_error(const fs::path& path, const std::error_code& ec) {
  return internal_error(path.string() + ": " + ec.message());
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
    fs::file_status kind = it->symlink_status(ec);
    if (ec) return fs_error(it->path(), ec);
    std::string name = prefix + "/" + lossy_utf8(it->path().filename().native());
    if (fs::is_directory(kind)) {
      KV_TRY(zip_add_dir(writer, it->path(), name));
    } else if (fs::is_regular_file(kind)) {
      auto bytes = read_regular_file(it->path());
      if (!bytes) return std::move(bytes).error();
      KV_TRY(writer.add_bytes(name, std::move(bytes).value()));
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

Result<DatabaseArchive> build_database_archive(db::Pool& pool) {
  auto db_path = db::db_file_path();
  if (!db_path) return std::move(db_path).error();
  auto images = db::images_dir();
  if (!images) return std::move(images).error();

  ArchiveWriter writer;
  KV_TRY(writer.open(std::chrono::system_clock::now()));
  BackupManifest manifest;
  manifest.created_at = rfc3339_utc(std::chrono::system_clock::now());
  KV_TRY(writer.add_bytes(std::string(kManifestEntry), serialize_backup_manifest(manifest)));

  // Never the live file's bytes: commits still in the write-ahead log would be missing, and a
  // checkpoint running meanwhile could tear the copy.
  auto copy = make_scratch_file(db_path->parent_path(), "kelvarind.db.backup-");
  if (!copy) return std::move(copy).error();
  KV_TRY(copy_live_database(pool, copy->path()));
  KV_TRY(writer.add_file(std::string(kDatabaseEntry), copy->path()));

  std::error_code ec;
  if (fs::is_directory(*images, ec)) KV_TRY(zip_add_dir(writer, *images, "images"));

  auto bytes = writer.finish();
  if (!bytes) return std::move(bytes).error();
  return DatabaseArchive{std::move(bytes).value(),
                         "kelvarind-db-" + local_date(std::chrono::system_clock::now()) + ".zip"};
}

std::string database_archive_json(const DatabaseArchive& archive) {
  std::string out;
  out.reserve((archive.bytes.size() + 2) / 3 * 4 + archive.filename.size() + 64);
  out += "{\"data_base64\":\"";
  append_base64(out, archive.bytes);
  out += "\",\"filename\":";
  json::append_quoted(out, archive.filename);
  out += ",\"size_bytes\":" + std::to_string(archive.bytes.size()) + "}";
  return out;
}

}  // namespace kv::backup
