/*
 * Picks the Indonesian texts for a start that failed and for a database file that is gone. For a
 * failure the heading follows the error's status, while the advice follows the wording of its
 * message, so rewording those messages where they are made changes what the user is told here.
 * Paths are only put into the text; no file is touched.
 */
#include "shell/start_failure.hpp"

#include <string_view>

#include "core/db/data_dir.hpp"

namespace kv::shell {

namespace {

constexpr std::string_view kInitFailed = "Failed to init database: ";
constexpr std::string_view kServerFailed = "Failed to start server: ";

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The prefix picks the stage that failed and a fragment then picks the case; the first match wins.
// An empty result means there is nothing to add to the message.
std::string advice_for(const std::string& message, const std::filesystem::path& data_dir) {
  const std::string dir = data_dir.string();
  if (message.starts_with(kInitFailed)) {
    // A read or a write the disk failed says what to do already.
    if (has(message, "eriksa disk")) return {};
    // SQLITE_NOTADB, SQLITE_CORRUPT: the file itself is damaged.
    if (has(message, "(code: 26)") || has(message, "(code: 11)")) {
      // The user acts on these file names literally, so they must stay in step with the code that
      // restores a backup at start.
      return "Database toko (" + dir +
             "/kelvarind.db) rusak atau bukan database Kelvarind. Pulihkan dari backup: salin "
             "file backup database (.zip) ke folder " +
             dir +
             " dengan nama restore_pending.zip, lalu buka Kelvarind lagi; database yang rusak "
             "disimpan sebagai kelvarind.db.bak.";
    }
    // Any other database failure gets general advice about the disk and the folder's permissions.
    return "Periksa disk dan izin tulis folder data " + dir + ", lalu buka Kelvarind lagi.";
  }
  if (message.starts_with(kServerFailed)) {
    if (has(message, "in use")) {
      return "Port server di Pengaturan sudah dipakai program lain. Tutup program itu, lalu buka "
             "Kelvarind lagi.";
    }
    // Every server failure without "in use" in its message is put down to the configured address.
    return "Alamat server di Pengaturan tidak bisa dipakai di PC ini. Periksa jaringan PC ini, "
           "lalu buka Kelvarind lagi.";
  }
  if (message.starts_with("Failed to build the application context")) {
    return "Berkas program Kelvarind tidak lengkap. Pasang ulang Kelvarind.";
  }
  return {};
}

}  // namespace

StartFailureText start_failure_text(const Error& failure, const std::filesystem::path& data_dir) {
  StartFailureText text;
  text.heading = failure.status == db::kDataDirInUseStatus ? "Kelvarind sudah berjalan"
                                                           : "Kelvarind tidak bisa dibuka";
  text.message = failure.message;
  text.advice = advice_for(failure.message, data_dir);
  return text;
}

StartNoticeText lost_database_text(const std::filesystem::path& database,
                                   const std::filesystem::path& kept_log) {
  // The folder named in the text comes from the database path, so that path must include its
  // folder.
  const std::string dir = database.parent_path().string();
  std::string text =
      "Folder data " + dir + " tidak berisi file database toko (" + database.filename().string() +
      "), padahal toko pernah dipakai di sini: file " + "itu mungkin terhapus atau dipindahkan. ";
  // An empty kept_log means no log was kept, and the sentence about it is left out.
  if (!kept_log.empty()) {
    text += "Log database-nya disimpan sebagai " + kept_log.string() +
            " dan tidak dipakai; jangan dihapus sebelum data toko kembali. ";
  }
  text +=
      "Kelvarind membuat toko baru dengan data awal.\n\nJika ada file backup database (.zip), "
      "pulihkan setelah masuk sebagai pemilik: Pengaturan > Sistem > Restore Database. Jika "
      "file database itu masih ada di tempat lain, tutup Kelvarind dan kembalikan file itu ke "
      "folder data sebelum toko baru ini dipakai.";
  return {"File database toko tidak ditemukan", text};
}

}  // namespace kv::shell
