// POST /products: a goods or service product with its code, units, tiers and opening stock,
// written in one transaction so a refused request leaves nothing behind.
#pragma once

#include "core/catalogue/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::catalogue {

// {"id", "sku"}; sku is null when the product has no code.
Result<json::Value> create_product(db::Pool& pool, const ProductInput& input);

}  // namespace kv::catalogue
