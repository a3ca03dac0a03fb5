// POST /database/restore: an uploaded archive, checked whole, stored as the pending restore that
// the next start applies. The live database is not touched.
#pragma once

#include "core/backup/records.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

// Decodes and checks the archive completely before anything is written; then it replaces
// restore_pending.zip in one rename, so the pending file is always one whole archive. Every
// refusal is 400 and leaves an earlier pending file as it was.
Result<json::Value> store_pending_restore(const DatabaseRestoreBody& body);

}  // namespace kv::backup
