// The product list of an import: each product with its units and price tiers, written on the
// import's open transaction.
#pragma once

#include <optional>
#include <vector>

#include "core/backup/import_rows.hpp"
#include "core/backup/records.hpp"
#include "core/db/sqlite.hpp"

namespace kv::backup::detail {

// The product form's number rules (core/util/number_rules.hpp) on one product of the document:
// prices, stock, minimum stock, tier prices, and each unit that would be written (its factor
// above 0 and within the bounds, its prices).
Status check_product_numbers(const ProductRow& product);

// One price in two places: a product's own price and its base unit's (the till sells by the
// unit's own price when it has one above 0). Of the two, the one that still holds what is
// stored gives way to the other (the product's wins when neither was changed); an absent
// product price takes the unit's. False when both were changed to different prices: nothing
// tells which one is meant. Prices are changed in place.
bool agree_prices(std::optional<double>& product, std::optional<double>& unit,
                  const std::optional<double>& stored_product,
                  const std::optional<double>& stored_unit);

// Writes the products in order, then the opening layers of new and layer-less goods with stock.
// A product whose stored values (its units and tiers too, for a goods row) already are the row's
// is left as it is. Refused with 400, naming the places (products[i]...): a unit id of another
// product or given twice, and a price the product and its base unit were both given anew,
// differently.
Result<Counts> write_products(db::Connection& conn,
                              const std::optional<std::vector<ProductRow>>& products);

}  // namespace kv::backup::detail
