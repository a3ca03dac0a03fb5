// Backup routes: the master-data document, the database archive, the restore upload and the
// reset. Every handler checks the token, then its body, then `settings.write`; the restore
// upload and its withdrawal are the owner's alone, and the two uploads are refused on their
// head to a caller who may not send them. A browser's download of the archive carries a
// ticket in place of the token.
#include "core/backup/routes.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "core/auth/caller.hpp"
#include "core/backup/database_archive.hpp"
#include "core/backup/download_ticket.hpp"
#include "core/backup/export.hpp"
#include "core/backup/import.hpp"
#include "core/backup/records.hpp"
#include "core/backup/reset.hpp"
#include "core/backup/restore_upload.hpp"
#include "core/http/decode.hpp"

namespace kv::backup {

namespace {

using http::App;
using http::Reply;
using http::Request;

constexpr std::string_view kPermission = "settings.write";

Reply export_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kPermission, http::decode_nothing);
  if (!in) return http::error_reply(in.error());
  auto text = export_backup(app.db());
  if (!text) return http::error_reply(text.error());
  http::Reply reply;
  reply.content_type = "application/json";
  reply.source = export_reply(std::move(text).value());
  return reply;
}

// Bytes as the backup panel shows sizes: megabytes of 1024 x 1024 with one decimal, rounded up
// so that a size past the bound never reads as the bound itself.
std::string megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  std::uint64_t whole = bytes / kMiB;
  std::uint64_t tenth = ((bytes % kMiB) * 10 + kMiB - 1) / kMiB;
  if (tenth == 10) {
    ++whole;
    tenth = 0;
  }
  return std::to_string(whole) + "," + std::to_string(tenth) + " MB";
}

// A document past the import's bound is refused on its head, unread, in the owner's words: its
// size where the head tells it, the bound, and what to do.
Result<BackupImportBody> decode_import(const Request& req) {
  auto body = http::decode_body<BackupImportBody>(req);
  if (body || body.error().status != 413) return body;
  std::string size;
  if (auto length = req.header("Content-Length")) {
    std::uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), bytes);
    if (ec == std::errc() && end == length->data() + length->size()) {
      size = " (" + megabytes(bytes) + ")";
    }
  }
  const std::string bound = std::to_string(http::kImportBodyLimit >> 20) + " MB";
  return Error{413, "Data impor terlalu besar" + size +
                        ": server menerima impor data master sampai " + bound +
                        ". Bagi datanya menjadi beberapa file, lalu impor satu per satu."};
}

Reply import_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kPermission, decode_import);
  if (!in) return http::error_reply(in.error());
  return http::respond(import_backup(app.db(), in->input));
}

constexpr std::string_view kZipType = "application/zip";

// The archive of a request whose caller may take it; its build stops once the client has gone.
Result<DatabaseArchive> archive_for(const Request& req, App& app, auth::Caller* caller = nullptr) {
  auto in = auth::authorize(req, app, kPermission, http::decode_nothing);
  if (!in) return std::move(in).error();
  if (caller != nullptr) *caller = std::move(in->caller);
  return build_database_archive(app.db(), [&req] { return req.client_left(); });
}

// A client that asks for the ZIP itself gets the archive's bytes, read from its scratch file
// as the client takes them, with its length and file name; any other the JSON form, the
// archive as base64 inside it.
Reply database_backup_route(const Request& req, App& app) {
  auto archive = archive_for(req, app);
  if (!archive) return http::error_reply(archive.error());
  if (!req.asks_for(kZipType)) {
    Reply reply;
    reply.content_type = "application/json";
    reply.source = database_archive_reply(std::move(archive).value());
    return reply;
  }
  auto reply = database_archive_download(std::move(archive).value());
  return reply ? std::move(reply).value() : http::error_reply(reply.error());
}

// A failure of the browser's backup in the shop's words: the browser shows the download's
// answer as it is, and the page shows the ticket's.
Reply ticket_failure(Error error) {
  if (error.status == 500) error.message = "Gagal menyiapkan backup database: " + error.message;
  return http::error_reply(error);
}

// A browser's backup: the archive is built now (so its refusals and failures reach the page,
// and the page's cancel stops it), then handed over once to the download of the ticket.
Reply database_backup_ticket_route(const Request& req, App& app) {
  auth::Caller caller;
  auto archive = archive_for(req, app, &caller);
  if (!archive) return ticket_failure(archive.error());
  auto ticket = issue_backup_ticket(std::move(archive).value(), caller.user_id);
  if (!ticket) return ticket_failure(ticket.error());
  return http::json_response(std::move(ticket).value());
}

struct TicketQuery {
  static constexpr std::string_view kName = "TicketQuery";
  std::string ticket;
  template <class V>
  void visit(V& v) {
    v("ticket", ticket);
  }
};

// The ticket is the credential: a browser's download sends no token. The user it was given to
// must still be there, active and allowed.
Reply database_backup_download_route(const Request& req, App& app) {
  // The ticket is the route's one member: a query without it (or with it twice) is a link
  // that was cut or pasted wrong.
  auto query = http::decode_query<TicketQuery>(req);
  if (!query) return http::error_reply(bad_request(std::string(kTicketMissingText)));
  auto ticketed = redeem_backup_ticket(query->ticket);
  if (!ticketed) return ticket_failure(ticketed.error());
  auto caller = auth::caller_by_id(app, ticketed->user_id);
  if (!caller) return ticket_failure(caller.error());
  if (auto allowed = auth::require_permission(*caller, kPermission); !allowed) {
    return ticket_failure(allowed.error());
  }
  auto reply = database_archive_download(std::move(ticketed->archive));
  return reply ? std::move(reply).value() : ticket_failure(reply.error());
}

// The body arrives in a file; it is read in pieces, never whole: the archive itself
// (Content-Type: application/zip), or JSON with its base64. Only the owner restores: the
// archive brings its own users, so any other role could make itself owner through it. The
// upload holds the one restore slot from its head on (claim_restore_upload).
Reply database_restore_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  if (auto owner = auth::require_owner(*caller); !owner) return http::error_reply(owner.error());
  if (req.content_type_is(kZipType)) return http::respond(store_pending_archive(req));
  auto upload = read_restore_upload(req);
  if (!upload) return http::error_reply(upload.error());
  return http::respond(store_pending_restore(std::move(*upload)));
}

// The owner's cancel of a restore: nothing stays pending, whatever stage the upload was at.
Reply database_restore_withdraw_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  if (auto owner = auth::require_owner(*caller); !owner) return http::error_reply(owner.error());
  return http::respond(withdraw_pending_restore());
}

Reply database_reset_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kPermission, http::decode_body<ClearDatabaseReq>);
  if (!in) return http::error_reply(in.error());
  return http::respond(reset_database(app.db(), in->caller, in->input));
}

}  // namespace

}  // namespace kv::backup

namespace kv::http {

void register_backup_routes(Router& router) {
  using namespace kv::backup;
  router.add("GET", "/backup/export", export_route);
  router.add("POST", "/backup/import", import_route, kImportBodyLimit, std::string(kPermission));
  router.add("GET", "/database/backup", database_backup_route);
  router.add("POST", "/database/backup/ticket", database_backup_ticket_route);
  router.add("GET", "/database/backup/download", database_backup_download_route);
  router.add_upload("POST", "/database/restore", database_restore_route, kRestoreBodyLimit,
                    std::string(auth::kOwnerOnly),
                    [](const Request& head, App&) { return claim_restore_upload(head); });
  router.add("DELETE", "/database/restore", database_restore_withdraw_route);
  router.add("POST", "/database/reset", database_reset_route);
}

}  // namespace kv::http
