// POST /database/restore: an uploaded archive, checked whole, stored as the pending restore that
// the next start applies. The live database is not touched.
#pragma once

#include "core/backup/restore_body.hpp"
#include "core/http/request.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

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
// earlier pending file as it was. The upload's scratch text, if any, is gone when it returns.
Result<json::Value> store_pending_restore(RestoreUpload upload);

// The same for a body that is the archive itself (Content-Type: application/zip): 413 past the
// route's limit, then the same checks and the same replies; the body is never held in memory.
Result<json::Value> store_pending_archive(const http::Request& req);

}  // namespace kv::backup
