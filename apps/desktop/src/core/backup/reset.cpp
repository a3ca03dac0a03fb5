/*
 * Checks the caller's role and password, empties the shop's tables, then the picture folder, and
 * answers with a success message. The first step that fails ends the request: a refused password
 * leaves everything in place, and a failed database step leaves the pictures. An error from the
 * folder step comes back with the tables already emptied.
 */
#include "core/backup/reset.hpp"

#include <filesystem>
#include <system_error>

#include "core/auth/passwords.hpp"
#include "core/db/data_dir.hpp"
#include "core/db/reset.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace {

namespace fs = std::filesystem;

Status check_owner_password(db::Pool& pool, const auth::Caller& caller,
                            const ClearDatabaseReq& req) {
  if (caller.role != "owner") return forbidden("Hanya pemilik yang dapat mengosongkan database");
  std::string_view password = trim_unicode_space(req.password);
  if (password.empty()) return bad_request("Password wajib diisi");
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = (*conn)->query("SELECT password_hash FROM users WHERE id = ?", caller.user_id);
  if (!stmt) return std::move(stmt).error();
  // An error here means the query failed; a false value inside the result means that no user has
  // this id.
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return not_found("User tidak ditemukan");
  if (!auth::verify_password(password, stmt->col_text(0))) {
    return bad_request("Password pemilik salah");
  }
  return Ok{};
}

Status empty_images_folder() {
  auto images = db::images_dir();
  if (!images) return std::move(images).error();
  // remove_all deletes the folder itself too, hence the create_directories after it; a folder that
  // was already missing is no error. Both calls report through ec instead of throwing.
  std::error_code ec;
  fs::remove_all(*images, ec);
  if (ec) return internal_error(ec.message());
  fs::create_directories(*images, ec);
  if (ec) return internal_error(ec.message());
  return Ok{};
}

}  // namespace

Result<json::Value> reset_database(db::Pool& pool, const auth::Caller& caller,
                                   const ClearDatabaseReq& req) {
  KV_TRY(check_owner_password(pool, caller, req));
  {
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error();
    KV_TRY(db::empty_shop_data(conn->get()));
  }
  KV_TRY(empty_images_folder());
  json::Value reply = json::Value::object();
  reply["message"] =
      "Database berhasil dikosongkan. Pengaturan toko dan akun pengguna tetap tersimpan.";
  reply["success"] = true;
  return reply;
}

}  // namespace kv::backup
