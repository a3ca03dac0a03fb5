#include "core/backup/restore_upload.hpp"

#include "core/backup/archive.hpp"
#include "core/catalogue/image_base64.hpp"
#include "core/db/data_dir.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace {

Result<json::Value> store(const DatabaseRestoreBody& body) {
  auto bytes = catalogue::decode_strict_base64(trim_unicode_space(body.data_base64),
                                               "Data backup tidak valid: ");
  if (!bytes) return std::move(bytes).error();
  auto pending = pending_restore_path();
  if (!pending) return std::move(pending).error();
  const auto data_dir = pending->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return internal_error(ec.message());
  KV_TRY(verify_backup_archive(*bytes, data_dir));
  KV_TRY(write_file_atomically(*pending, *bytes));
  json::Value reply = json::Value::object();
  reply["message"] = "Backup database siap dipulihkan. Aplikasi akan dimulai ulang.";
  reply["needs_restart"] = true;
  reply["success"] = true;
  return reply;
}

}  // namespace

Result<json::Value> store_pending_restore(const DatabaseRestoreBody& body) {
  auto stored = store(body);
  if (stored) return stored;
  Error failed = std::move(stored).error();
  failed.status = 400;
  return failed;
}

}  // namespace kv::backup
