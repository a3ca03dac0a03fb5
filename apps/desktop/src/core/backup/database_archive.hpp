// GET /database/backup: the whole shop as one ZIP archive built in memory: "manifest.json",
// "kelvarind.db" (a consistent copy of the live database) and every picture file under
// "images/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/db/pool.hpp"

namespace kv::backup {

struct BackupManifest {
  std::int64_t version = 1;
  std::string created_at;
  std::string app = "Kelvarind";
};

// Five lines: the braces and one field a line, indented by two spaces, in declared order.
std::string serialize_backup_manifest(const BackupManifest& manifest);

struct DatabaseArchive {
  std::string bytes;
  std::string filename;  // "kelvarind-db-" + the local date + ".zip"
};

// The database is copied through the online backup into a scratch file in the data folder,
// removed on every path. Symbolic links in the picture folder are neither followed nor
// archived.
Result<DatabaseArchive> build_database_archive(db::Pool& pool);

// The reply text {"data_base64", "filename", "size_bytes"}, written straight from the archive.
std::string database_archive_json(const DatabaseArchive& archive);

}  // namespace kv::backup
