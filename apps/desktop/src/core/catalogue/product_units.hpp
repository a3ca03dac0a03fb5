// The unit list of one product: the stored units are made to match the list that the product
// form sends. Units that carry on keep their ids so document lines stay linked; a unit to be
// dropped that a document line still names refuses the whole save.
//
// All functions run on the caller's connection, inside the transaction of the product write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/db/sqlite.hpp"

namespace kv::catalogue {

inline constexpr const char* kNeedOneUnitText = "Produk harus memiliki minimal satu satuan";
inline constexpr const char* kBadFactorText = "Konversi satuan harus lebih dari 0";

// The base unit is the one every stock figure and base price counts in: its factor is 1.
// "satuan dasar "dus" produk "Minyak" berkonversi 12, padahal satuan dasar harus berkonversi 1"
std::string base_factor_fault(std::string_view product_name, std::string_view unit_name,
                              double factor);

// `product_price_sell` and `product_price_buy_base` are the prices of the product body as
// sent; base units that bring no price of their own take them. Unit ids are checked first
// (check_unit_ids, the list named "units").
Status save_product_units(db::Connection& conn, const std::string& product_id,
                          const std::vector<UnitInput>& units,
                          const std::optional<double>& product_price_sell,
                          const std::optional<double>& product_price_buy_base);

// As save_product_units, but a list without units removes every unit of the product (still
// refused while a document line names one). A base unit whose factor is not 1 refuses the save,
// naming the product and the unit.
Status replace_product_units(db::Connection& conn, const std::string& product_id,
                             const std::vector<UnitInput>& units,
                             const std::optional<double>& product_price_sell,
                             const std::optional<double>& product_price_buy_base);

// The id under which replace_product_units writes each unit of `units`, by position: its own
// id when that names one of the product's units, else the id of the product's unit of the same
// name, else the id it was sent with; none for a unit that gets a new id or is not written.
Result<std::vector<std::optional<std::string>>> unit_ids_to_write(
    db::Connection& conn, const std::string& product_id, const std::vector<UnitInput>& units);

// The ids of unit_ids_to_write, after checking them: a unit may not take the id of another
// product's unit (its primary key), nor one that an earlier unit of the list takes (two units
// would become one). 400 naming the unit by its place, `path` + "[j]" ("units[1]: Satuan ...").
Result<std::vector<std::optional<std::string>>> check_unit_ids(db::Connection& conn,
                                                               const std::string& product_id,
                                                               const std::vector<UnitInput>& units,
                                                               std::string_view path);

// A service's one unit: named after the trimmed base unit name, or "unit".
Status save_service_base_unit(db::Connection& conn, const std::string& product_id,
                              const std::optional<std::string>& base_unit_name,
                              const std::optional<double>& product_price_sell);

// 400 "Satuan "<name>" tidak dapat dihapus ..." when a sale, parked-sale or purchase line names
// the unit.
Status unit_in_use(db::Connection& conn, const std::string& unit_id, const std::string& unit_name);

}  // namespace kv::catalogue
