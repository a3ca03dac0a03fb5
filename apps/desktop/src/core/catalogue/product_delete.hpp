// DELETE /products/{id} deactivates (a product row is never removed); DELETE
// /products/{product_id}/units/{unit_id} removes one unit after folding duplicate units.
#pragma once

#include <string>

#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::catalogue {

// {"had_transactions", "message", "success"}. A product that never occurred in a document also
// loses its picture files.
Result<json::Value> deactivate_product(db::Pool& pool, const std::string& id);

// {"success"} when removed; {"merged", "success"} when the product has no such unit (any more).
Result<json::Value> delete_product_unit(db::Pool& pool, const std::string& product_id,
                                        const std::string& unit_id);

}  // namespace kv::catalogue
