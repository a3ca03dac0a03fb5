// POST /database/restore: an uploaded archive, checked whole, stored as the pending restore that
// the next start applies. The live database is not touched.
#pragma once

#include <memory>
#include <string_view>

#include "core/backup/restore_body.hpp"
#include "core/http/request.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

inline constexpr std::string_view kRestoreReadyText =
    "Backup database siap dipulihkan. Aplikasi akan dimulai ulang.";
inline constexpr std::string_view kRestoreReplacedText =
    "Backup database siap dipulihkan dan menggantikan restore tertunda sebelumnya. Aplikasi akan "
    "dimulai ulang.";
inline constexpr std::string_view kRestoreBusyText =
    "Restore lain sedang dikirim ke server. Tunggu sampai selesai, lalu coba lagi.";
inline constexpr std::string_view kRestoreWithdrawnText =
    "Restore dibatalkan. Data toko tidak diganti.";
inline constexpr std::string_view kNoRestorePendingText =
    "Tidak ada restore yang tertunda. Data toko tidak diganti.";

// One restore is received at a time: an upload takes the process's one slot on its head, before
// its body (Request::claim), and holds it until its handler is done. While it is held another
// upload is refused on its head with 409 kRestoreBusyText, unless the holder's client has gone
// (`head.client_gone`): then the new upload takes the slot and the one it replaces stores
// nothing, so an upload that nobody waits for holds no one up.
Result<std::shared_ptr<void>> claim_restore_upload(const http::Request& head);

// DELETE /database/restore: no restore stays pending. The upload holding the slot, wherever it
// is, stores nothing (it answers 409 kRestoreWithdrawnText) and gives the slot up at once, so
// the next restore is received as soon as this answers; restore_pending.zip goes. `withdrawn`
// tells whether there was anything to take back.
Result<json::Value> withdraw_pending_restore();

// The body of an upload, found without holding it: where its archive text lies.
struct RestoreUpload {
  const http::Request* request = nullptr;
  ArchiveText text;
};

// The shared body decoder's refusals and texts (415, 413, 400, 422), for a body in memory or in
// the request's body file, of any shape; see find_archive_text.
Result<RestoreUpload> read_restore_upload(const http::Request& req);

// Decodes the base64 text into a scratch file in the data folder as it reads it and checks the
// archive completely before anything is stored; then it replaces restore_pending.zip in one
// rename, so the pending file is always one whole archive. Every refusal is 400 and leaves an
// earlier pending file as it was. An upload withdrawn meanwhile, or whose client has gone, stores
// nothing (409). The reply says whether it replaced a pending restore (`replaced`). The
// upload's scratch text, if any, is gone when it returns.
Result<json::Value> store_pending_restore(RestoreUpload upload);

// The same for a body that is the archive itself (Content-Type: application/zip): 413 past the
// route's limit, then the same checks and the same replies; the body is never held in memory.
Result<json::Value> store_pending_archive(const http::Request& req);

}  // namespace kv::backup
