/*
 * Each step answers success at once and leaves the connection untouched.
 */
#include "core/db/samples.hpp"

namespace kv::db {

Status seed_sample_catalogue(Connection&) { return Ok{}; }
Status patch_sample_images(Connection&) { return Ok{}; }
Status patch_sample_prices(Connection&) { return Ok{}; }

}  // namespace kv::db
