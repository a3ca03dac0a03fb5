// Units of one product whose names differ only in case or surrounding spaces are folded into
// one; document lines are repointed to the kept unit.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/sqlite.hpp"

namespace kv::catalogue {

// Run inside the caller's transaction. Answers the number of units removed.
Result<std::int64_t> merge_duplicate_units(db::Connection& conn, const std::string& product_id);
Result<std::int64_t> merge_all_duplicate_units(db::Connection& conn);

}  // namespace kv::catalogue
