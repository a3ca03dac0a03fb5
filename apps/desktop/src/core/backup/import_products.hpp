// The product list of an import: each product with its units and price tiers, written on the
// import's open transaction.
#pragma once

#include <optional>
#include <vector>

#include "core/backup/import_rows.hpp"
#include "core/backup/records.hpp"
#include "core/db/sqlite.hpp"

namespace kv::backup::detail {

// The product form's number rules (core/util/number_rules.hpp) on one product of the document,
// products[index]: prices, stock, minimum stock, tier prices, and each unit that would be
// written (its factor above 0 and within the bounds, its prices). 400 naming the member's place
// (products[i].units[j].conversion_factor) and the product.
Status check_product_numbers(const ProductRow& product, std::size_t index);

// A price as stored: none for a row not yet stored, else the column (none for NULL).
using StoredPrice = std::optional<std::optional<double>>;

// One price in two places: a product's own price and its base unit's (the till sells by the
// unit's own price when it has one above 0). A price the document gives anew (its row is new,
// or it differs from the stored one) is the owner's: the product's moves the unit's, the unit's
// moves the product's only where the two were one price; an absent product price given anew
// takes the unit's. Neither given anew: both stay, even where they differ. False when both were
// given anew, differently: nothing tells which one is meant. Prices are changed in place.
bool agree_prices(std::optional<double>& product, std::optional<double>& unit,
                  const StoredPrice& stored_product, const StoredPrice& stored_unit);

// Before anything is written: an SKU or a barcode given on two rows, where one of them gives it
// anew (not what its record already holds: a shop whose two records share a code may import
// them as they are). 400 naming both places (products[a].sku dan products[b].sku,
// products[a].units[x].barcode dan ...).
Status check_product_codes(db::Connection& conn,
                           const std::optional<std::vector<ProductRow>>& products);

// Writes the products in order, then the opening layers of new and layer-less goods with stock.
// A product whose stored values (its units and tiers too, for a goods row) already are the row's
// is left as it is. A goods product keeps its stored base unit when its rows leave that out, and
// leaves with exactly one base unit and one default sale unit (the base unit when the rows mark
// none). Refused with 400, naming the places (products[i]...) and what to do: a unit id of
// another product or given twice, a price the product and its base unit were both given anew,
// differently, no base unit or two, two default sale units, and a unit left out that a sale,
// parked-sale or purchase line names.
Result<Counts> write_products(db::Connection& conn,
                              const std::optional<std::vector<ProductRow>>& products);

}  // namespace kv::backup::detail
