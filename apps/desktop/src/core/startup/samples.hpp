// The sample catalogue written on a fresh database, and its patches that run at every start.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::startup {

Status seed_sample_catalogue(db::Connection& conn);
Status patch_sample_images(db::Connection& conn);
Status patch_sample_prices(db::Connection& conn);

}  // namespace kv::startup
