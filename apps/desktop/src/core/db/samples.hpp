// The sample catalogue written on a fresh database, and its patches that run at every start.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::db {

Status seed_sample_catalogue(Connection& conn);
Status patch_sample_images(Connection& conn);
Status patch_sample_prices(Connection& conn);

}  // namespace kv::db
