// Backup routes: the master-data document, the database archive, the restore upload and the
// reset. Every handler checks the token, then its body, then `settings.write`; the restore
// upload is the owner's alone, and the two uploads are refused on their head to a caller who
// may not send them.
#include "core/backup/routes.hpp"
#include "core/auth/caller.hpp"
#include "core/backup/database_archive.hpp"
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

Reply import_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kPermission, http::decode_body<BackupImportBody>);
  if (!in) return http::error_reply(in.error());
  return http::respond(import_backup(app.db(), in->input));
}

constexpr std::string_view kZipType = "application/zip";

// A client that asks for the ZIP itself gets the archive's bytes, read from its scratch file
// as the client takes them, with its length and file name; any other the JSON form, the
// archive as base64 inside it.
Reply database_backup_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kPermission, http::decode_nothing);
  if (!in) return http::error_reply(in.error());
  auto archive = build_database_archive(app.db());
  if (!archive) return http::error_reply(archive.error());
  Reply reply;
  if (!req.asks_for(kZipType)) {
    reply.content_type = "application/json";
    reply.source = database_archive_reply(std::move(archive).value());
    return reply;
  }
  const std::string disposition = "attachment; filename=\"" + archive->filename + "\"";
  auto bytes = database_archive_bytes(std::move(archive).value());
  if (!bytes) return http::error_reply(bytes.error());
  reply.content_type = std::string(kZipType);
  reply.source = std::move(bytes).value();
  reply.headers = {{"Content-Disposition", disposition},
                   // A page on another origin reads the name the server gave.
                   {"Access-Control-Expose-Headers", "Content-Disposition"},
                   {"Cache-Control", "no-store"}};
  return reply;
}

// The body arrives in a file; it is read in pieces, never whole: the archive itself
// (Content-Type: application/zip), or JSON with its base64. Only the owner restores: the
// archive brings its own users, so any other role could make itself owner through it.
Reply database_restore_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  if (auto owner = auth::require_owner(*caller); !owner) return http::error_reply(owner.error());
  if (req.content_type_is(kZipType)) return http::respond(store_pending_archive(req));
  auto upload = read_restore_upload(req);
  if (!upload) return http::error_reply(upload.error());
  return http::respond(store_pending_restore(std::move(*upload)));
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
  router.add_upload("POST", "/database/restore", database_restore_route, kRestoreBodyLimit,
                    std::string(auth::kOwnerOnly));
  router.add("POST", "/database/reset", database_reset_route);
}

}  // namespace kv::http
