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

// A code that a row gives anew (not what its record already holds): products[index].sku, or
// products[index].units[unit].barcode of the unit named `unit_name`.
struct GivenCode {
  std::string code;
  std::size_t index = 0;
  std::optional<std::size_t> unit;
  std::string unit_name;
};

// Before anything is written: an SKU or a barcode given on two rows, where one of them gives it
// anew (a shop whose two records share a code may import them as they are). 400 naming both
// places (products[a].sku dan products[b].sku, products[a].units[x].barcode dan ...). Answers
// the codes given anew, which check_given_codes then tests against the shop as written.
Result<std::vector<GivenCode>> check_product_codes(
    db::Connection& conn, const std::optional<std::vector<ProductRow>>& products);

// What the product list wrote: each row's product id by position (empty for a skipped row), and
// the names of the stored goods whose rows gave no unit, so that their units stayed as stored.
struct ProductsWritten {
  std::vector<std::string> ids;
  std::vector<std::string> units_kept;
};

// Writes the products in order, then the opening layers of new and layer-less goods with stock.
// A product whose stored values (its units and tiers too, for a goods row) already are the row's
// is left as it is. A stored goods product whose row gives no unit (an empty or absent list)
// keeps every unit as stored, but for its base unit's price following a price typed in the
// product's own cells. Otherwise a goods product keeps its stored base unit when its rows leave
// that out, and leaves with exactly one base unit, of factor 1, and one default sale unit (the
// base unit when the rows mark none). Refused with 400, naming the places (products[i]...) and
// what to do: a unit id of another product or given twice, a price the product and its base unit
// were both given anew, differently, no base unit or two, a base unit of another factor than 1,
// two default sale units, and a unit left out that a sale, parked-sale or purchase line names.
Result<Counts> write_products(db::Connection& conn,
                              const std::optional<std::vector<ProductRow>>& products,
                              ProductsWritten& written);

// Once every product is written: each code given anew held by nobody but its own place in the
// shop as it now stands (another product's SKU or unit barcode, active or not, another unit of
// the same product). 400 naming the place, the code, its holder and what to do, and how many
// more codes of the document are held so.
Status check_given_codes(db::Connection& conn, const std::vector<GivenCode>& given,
                         const ProductsWritten& written);

}  // namespace kv::backup::detail
