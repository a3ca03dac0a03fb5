// PUT /products/{id}: the product row, then by the stored type the units and tiers of goods or
// the one unit of a service, all in one transaction. The stored stock figure stays unless the
// body sends one.
#pragma once

#include <string>

#include "core/catalogue/records.hpp"
#include "core/db/pool.hpp"

namespace kv::catalogue {

Status update_product(db::Pool& pool, const std::string& id, const ProductInput& input);

}  // namespace kv::catalogue
