// POST /database/restore: an uploaded archive, checked whole, stored as the pending restore that
// the next start applies. The live database is not touched.
#pragma once

#include <cstdint>
#include <string>

#include "core/http/request.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

// The body of an upload, found without holding it: where the base64 text lies (trimmed) in the
// request's body or body file, or, for a body of another shape than {"data_base64":"..."},
// the text as the shared decoder read it.
struct RestoreUpload {
  const http::Request* request = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
  bool decoded = false;  // the text is `text`, not a span of the body
  std::string text;
};

// The shared body decoder's refusals and texts (415, 413, 400, 422), for a body in memory or in
// the request's body file.
Result<RestoreUpload> read_restore_upload(const http::Request& req);

// Decodes the base64 text into a scratch file in the data folder as it reads it and checks the
// archive completely before anything is stored; then it replaces restore_pending.zip in one
// rename, so the pending file is always one whole archive. Every refusal is 400 and leaves an
// earlier pending file as it was.
Result<json::Value> store_pending_restore(const RestoreUpload& upload);

}  // namespace kv::backup
