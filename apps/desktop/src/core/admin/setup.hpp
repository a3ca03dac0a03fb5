// The first-run setup: deployment mode, store name, port and server address, once.
#pragma once

#include "core/admin/records.hpp"
#include "core/db/sqlite.hpp"

namespace kv::admin {

// 403 "Akses ditolak" once the setup is complete; 400 for a port outside 1..65535. Also
// switches tax and automatic SKU numbering off. Runs inside the caller's transaction, so two
// setups at once cannot both pass the completion check.
Status run_setup(db::Connection& conn, const SetupReq& req);

}  // namespace kv::admin
