// The database restore that the user asked for before the last restart.
#pragma once

#include "core/util/result.hpp"

namespace kv::db {

// Applies restore_pending.zip from the data folder when it exists; does nothing otherwise.
// Runs before the pool opens.
Status apply_pending_restore();

}  // namespace kv::db
