// GET /database/backup: the whole shop as one ZIP archive built in a scratch file: "manifest.json",
// "kelvarind.db" (a consistent copy of the live database) and every picture file under
// "images/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/backup/archive.hpp"
#include "core/db/pool.hpp"
#include "core/http/request.hpp"

namespace kv::backup {

struct BackupManifest {
  std::int64_t version = 1;
  std::string created_at;
  std::string app = "Kelvarind";
};

// Five lines: the braces and one field a line, indented by two spaces, in declared order.
std::string serialize_backup_manifest(const BackupManifest& manifest);

struct DatabaseArchive {
  ScratchPath file;  // the archive, removed with this record
  std::uint64_t size = 0;
  std::string filename;  // "kelvarind-db-" + the local date + ".zip"
};

// Asked now and then while an archive is built: true stops the build (its client has gone).
using StopAsked = std::function<bool()>;
inline constexpr std::string_view kBackupStoppedText = "Backup dihentikan: klien terputus";

// The archive in a scratch file of the data folder; the database is copied through the online
// backup into another one, removed on every path. Pictures are read one at a time as the
// archive is written. Symbolic links in the picture folder are neither followed nor archived.
// Once `stop` says so the build ends within a piece of a picture and leaves no file behind.
Result<DatabaseArchive> build_database_archive(db::Pool& pool, const StopAsked& stop = {});

// The reply of the archive's own bytes: the ZIP type, its length, the file name to save it
// under (a download), never cached; the file goes with the reply.
Result<http::Reply> database_archive_download(DatabaseArchive archive);

// The reply text {"data_base64", "filename", "size_bytes"}, its base64 written from the file
// piece by piece; the file goes with the source.
std::shared_ptr<http::BodySource> database_archive_reply(DatabaseArchive archive);

// The archive's own bytes, read from the file piece by piece with their length known; the
// file goes with the source.
Result<std::shared_ptr<http::BodySource>> database_archive_bytes(DatabaseArchive archive);

}  // namespace kv::backup
