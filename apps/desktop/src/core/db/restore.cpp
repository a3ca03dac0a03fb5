/*
 * Looks for a waiting restore archive in the data folder: one found gives an error, none gives
 * success.
 */
#include "core/db/restore.hpp"

#include <filesystem>

#include "core/db/data_dir.hpp"

namespace kv::db {

Status apply_pending_restore() {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  std::error_code ec;
  if (!std::filesystem::exists(*dir / "restore_pending.zip", ec)) return Ok{};
  return internal_error("restore belum didukung");
}

}  // namespace kv::db
