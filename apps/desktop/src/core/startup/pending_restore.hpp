// The database restore that the user asked for before the last restart.
#pragma once

#include "core/util/result.hpp"

namespace kv::startup {

// Applies restore_pending.zip from the data folder when it exists; does nothing otherwise.
// Runs before the pool opens.
//
// Nothing live changes until the archive has passed its check, its database has been extracted
// and found sound, and the live database's write-ahead log has been checkpointed into it. Then
// kelvarind.db.bak receives the live database, the new database and the new picture folder go
// in by renames, and the pending archive is removed. A failure leaves the archive pending, so
// the next start tries again; that retry keeps the kelvarind.db.bak of its first attempt.
Status apply_pending_restore();

}  // namespace kv::startup
