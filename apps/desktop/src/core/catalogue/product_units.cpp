/*
 * Makes the stored units of a product match a sent list. Each sent unit is first tied to a stored
 * row by id or by name, then the whole list is checked, then rows are updated or inserted, and
 * last the rows that were not written are deleted. The checks come before the first write, so a
 * refused list has changed no unit row. The id preview and the actual write share the same
 * matching step and must keep agreeing on which units are skipped and which get a new id.
 */
#include "core/catalogue/product_units.hpp"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/catalogue/product_parts.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::catalogue {

namespace {

struct StoredUnit {
  std::string id;
  std::string name;
};

// Reads the whole list into memory, so callers can update and delete rows of the same table while
// they walk it. The query sets no order.
Result<std::vector<StoredUnit>> read_units(db::Connection& conn, const std::string& product_id) {
  auto stmt =
      conn.query("SELECT id, unit_name FROM product_units WHERE product_id = ?", product_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<StoredUnit> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    rows.push_back({stmt->col_text(0), stmt->col_text(1)});
  }
  return rows;
}

// A sent id that names one of the product's units wins; else the first stored unit of the
// same name key; else the sent id as it is.
std::vector<UnitInput> resolve_unit_ids(const std::vector<UnitInput>& sent,
                                        const std::vector<StoredUnit>& stored) {
  // Keeps the length and order of the sent list, because unit_ids_to_write reports its ids by
  // position.
  std::vector<UnitInput> out = sent;
  for (UnitInput& unit : out) {
    if (unit.id && !unit.id->empty()) {
      bool known = false;
      for (const auto& row : stored) known = known || row.id == *unit.id;
      // A known id is settled here, before names are compared, so a unit can be renamed: sent as
      // u1 with a new name, it still updates row u1.
      if (known) continue;
    }
    // Reached without an id or with one this product does not have. With u1 stored as "dus", a
    // sent "dus" carrying id x is written to u1, so lines that name u1 stay linked.
    std::string key = unit_name_key(unit.unit_name);
    for (const auto& row : stored) {
      if (unit_name_key(row.name) == key) {
        unit.id = row.id;
        break;
      }
    }
  }
  return out;
}

// An id made only of spaces counts as none, and the unit then gets a new one. The trimming is for
// this test alone: a usable id is stored exactly as sent.
bool has_usable_id(const UnitInput& unit) {
  return unit.id && !trim_unicode_space(*unit.id).empty();
}

Status write_unit(db::Connection& conn, const std::string& product_id, const std::string& id,
                  const UnitInput& unit, const std::optional<double>& price_sell,
                  const std::optional<double>& price_buy) {
  std::string name(trim_unicode_space(unit.unit_name));
  bool exists = false;
  {
    // Looks for the id within this product only, since that decides between UPDATE and INSERT. The
    // block ends the SELECT before the row is written.
    auto found =
        conn.query("SELECT id FROM product_units WHERE id = ? AND product_id = ?", id, product_id);
    if (!found) return std::move(found).error();
    auto row = found->step();
    if (!row) return std::move(row).error();
    exists = *row;
  }
  if (exists) {
    auto done = conn.execute(
        "UPDATE product_units SET unit_name = ?, conversion_factor = ?, barcode = ?, "
        "price_buy = ?, price_sell = ?, is_base = ?, is_default_sale = ? "
        "WHERE id = ? AND product_id = ?",
        name, unit.conversion_factor, unit.barcode, price_buy, price_sell, unit.is_base,
        unit.is_default_sale, id, product_id);
    if (!done) return std::move(done).error();
    return Ok{};
  }
  auto done = conn.execute(
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, "
      "price_buy, price_sell, is_base, is_default_sale) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, product_id, name, unit.conversion_factor, unit.barcode, price_buy, price_sell,
      unit.is_base, unit.is_default_sale);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace

std::string base_factor_fault(std::string_view product_name, std::string_view unit_name,
                              double factor) {
  return "satuan dasar \"" + echoed(unit_name) + "\" produk \"" + echoed(product_name) +
         "\" berkonversi " + format_shortest(factor) + ", padahal satuan dasar harus berkonversi 1";
}

Status save_product_units(db::Connection& conn, const std::string& product_id,
                          const std::vector<UnitInput>& units,
                          const std::optional<double>& product_price_sell,
                          const std::optional<double>& product_price_buy_base) {
  bool any = false;
  // Units with a blank name do not count, so a list of nothing but blank names is refused here
  // instead of emptying the product.
  for (const UnitInput& unit : units) any = any || !trim_unicode_space(unit.unit_name).empty();
  if (!any) return bad_request(kNeedOneUnitText);
  // Runs before anything is written, so a clash of ids is answered with a text naming the unit
  // rather than with a database error.
  KV_TRY(check_unit_ids(conn, product_id, units, "units"));
  return replace_product_units(conn, product_id, units, product_price_sell, product_price_buy_base);
}

Status replace_product_units(db::Connection& conn, const std::string& product_id,
                             const std::vector<UnitInput>& units,
                             const std::optional<double>& product_price_sell,
                             const std::optional<double>& product_price_buy_base) {
  auto stored = read_units(conn, product_id);
  if (!stored) return std::move(stored).error();

  std::vector<UnitInput> kept;
  // Ids are resolved on the full list before blank names are dropped, the same order as in
  // unit_ids_to_write.
  for (UnitInput& unit : resolve_unit_ids(units, *stored)) {
    if (!trim_unicode_space(unit.unit_name).empty()) kept.push_back(std::move(unit));
  }
  for (const UnitInput& unit : kept) {
    // A zero, negative or overflowing factor would make every base quantity meaningless.
    if (!std::isfinite(unit.conversion_factor) || unit.conversion_factor <= 0) {
      return bad_request(kBadFactorText);
    }
    // Beyond these a base quantity (qty x factor) leaves the range the books keep exact.
    if (!numbers::factor_ok(unit.conversion_factor)) {
      return bad_request(std::string(numbers::kFactorRangeText));
    }
    if (!numbers::absent_or(unit.price_buy, numbers::money_ok)) {
      return bad_request(kBadBuyPriceText);
    }
    if (!numbers::absent_or(unit.price_sell, numbers::money_ok)) {
      return bad_request(kBadSellPriceText);
    }
  }

  for (const UnitInput& unit : kept) {
    // Only base units are held to factor 1: a "dus" of 12 passes as an ordinary unit and is
    // refused once marked as base.
    if (!unit.is_base || unit.conversion_factor == 1) continue;
    auto name = conn.query("SELECT name FROM products WHERE id = ?", product_id);
    if (!name) return std::move(name).error();
    auto found = name->step();
    if (!found) return std::move(found).error();
    const std::string unit_name(trim_unicode_space(unit.unit_name));
    std::string text = base_factor_fault(*found ? name->col_text(0) : std::string(), unit_name,
                                         unit.conversion_factor);
    // base_factor_fault starts in lower case so that it can stand inside a longer sentence; here
    // it opens one. Its text begins with a fixed word, so index 0 exists.
    text[0] = 'S';
    return bad_request(text +
                       ". Tandai satuan berkonversi 1 sebagai satuan dasar, atau ubah "
                       "konversi \"" +
                       echoed(unit_name) + "\" menjadi 1.");
  }

  std::set<std::string> kept_ids;
  std::set<std::string> kept_keys;
  for (const UnitInput& unit : kept) {
    if (unit.id && !unit.id->empty()) kept_ids.insert(*unit.id);
    kept_keys.insert(unit_name_key(unit.unit_name));
  }
  // A stored unit matched by neither id nor name key is due to be dropped. Asking about its use
  // now, before the write loop, means a refusal comes while the rows are still untouched.
  for (const StoredUnit& row : *stored) {
    if (kept_ids.count(row.id) || kept_keys.count(unit_name_key(row.name))) continue;
    KV_TRY(unit_in_use(conn, row.id, row.name));
  }

  std::set<std::string> written;
  for (const UnitInput& unit : kept) {
    std::string id = has_usable_id(unit) ? *unit.id : new_uuid();
    written.insert(id);
    std::optional<double> price_sell = unit.price_sell;
    // Only base units inherit: with a product price of 5000, a base unit without a price stores
    // 5000, while another unit without one stays unpriced. A unit's own price wins, even when it
    // is 0.
    if (!price_sell && unit.is_base) price_sell = product_price_sell;
    std::optional<double> price_buy = unit.price_buy;
    if (!price_buy && unit.is_base) price_buy = product_price_buy_base;
    KV_TRY(write_unit(conn, product_id, id, unit, price_sell, price_buy));
  }

  auto now_stored = read_units(conn, product_id);
  if (!now_stored) return std::move(now_stored).error();
  // Deletes by id alone: with u1 and u2 stored and only u1 written, u2 goes. When no unit was
  // kept, nothing was written and every row goes.
  for (const StoredUnit& row : *now_stored) {
    if (written.count(row.id)) continue;
    auto done = conn.execute("DELETE FROM product_units WHERE id = ? AND product_id = ?", row.id,
                             product_id);
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

Result<std::vector<std::optional<std::string>>> unit_ids_to_write(
    db::Connection& conn, const std::string& product_id, const std::vector<UnitInput>& units) {
  auto stored = read_units(conn, product_id);
  if (!stored) return std::move(stored).error();
  std::vector<std::optional<std::string>> ids;
  for (const UnitInput& unit : resolve_unit_ids(units, *stored)) {
    // Mirrors the write loop of replace_product_units, which skips blank names and makes a new id
    // where none is usable. A change to either rule has to be made in both places.
    bool written = !trim_unicode_space(unit.unit_name).empty() && has_usable_id(unit);
    ids.push_back(written ? unit.id : std::nullopt);
  }
  return ids;
}

Result<std::vector<std::optional<std::string>>> check_unit_ids(db::Connection& conn,
                                                               const std::string& product_id,
                                                               const std::vector<UnitInput>& units,
                                                               std::string_view path) {
  auto ids = unit_ids_to_write(conn, product_id, units);
  if (!ids) return std::move(ids).error();
  // Maps each id to the position of the first unit that takes it.
  std::map<std::string, std::size_t, std::less<>> seen;
  for (std::size_t j = 0; j < ids->size(); ++j) {
    const auto& id = (*ids)[j];
    if (!id) continue;
    const std::string where = std::string(path) + "[" + std::to_string(j) + "]: Satuan \"" +
                              echoed(units[j].unit_name) + "\" memakai id \"" + echoed(*id) + "\"";
    // emplace leaves an existing entry alone, so on a clash `first` still points at the earlier
    // unit. If units 0 and 1 both resolve to u1, the error is placed at [1] and quotes the name of
    // unit 0.
    auto [first, fresh] = seen.emplace(*id, j);
    if (!fresh) {
      return bad_request(where + " yang sudah dipakai satuan \"" +
                         echoed(units[first->second].unit_name) +
                         "\" di produk ini. Kosongkan id salah satunya agar dibuat sebagai "
                         "satuan baru.");
    }
    // Rows of this product are excluded, because keeping one's own id is the normal case. An id
    // found nowhere passes and is used for a new row.
    auto owner = conn.query(
        "SELECT u.unit_name, p.name FROM product_units u JOIN products p ON p.id = u.product_id "
        "WHERE u.id = ? AND u.product_id <> ?",
        *id, product_id);
    if (!owner) return std::move(owner).error();
    auto found = owner->step();
    if (!found) return std::move(found).error();
    if (*found) {
      return bad_request(where + " milik satuan \"" + echoed(owner->col_text(0)) + "\" produk \"" +
                         echoed(owner->col_text(1)) +
                         "\". Kosongkan id satuan ini agar dibuat sebagai satuan baru.");
    }
  }
  return ids;
}

Status save_service_base_unit(db::Connection& conn, const std::string& product_id,
                              const std::optional<std::string>& base_unit_name,
                              const std::optional<double>& product_price_sell) {
  // The unit is sent without an id, so it finds its stored row by name. When the name changes, a
  // new unit is made and the old one is dropped, which is refused while a document line names it.
  UnitInput unit;
  unit.unit_name = trim_to_option(base_unit_name).value_or("unit");
  unit.conversion_factor = 1;
  unit.price_sell = product_price_sell;
  unit.is_base = true;
  unit.is_default_sale = true;
  return save_product_units(conn, product_id, {unit}, product_price_sell, std::nullopt);
}

// Succeeds when the unit is free and fails when it is in use, so callers can pass the result
// straight through KV_TRY.
Status unit_in_use(db::Connection& conn, const std::string& unit_id, const std::string& unit_name) {
  std::int64_t total = 0;
  for (const char* sql : {"SELECT COUNT(*) FROM sale_items WHERE unit_id = ?",
                          "SELECT COUNT(*) FROM pending_sale_items WHERE unit_id = ?",
                          "SELECT COUNT(*) FROM purchase_items WHERE unit_id = ?"}) {
    auto count = conn.query_int(sql, unit_id);
    if (!count) return std::move(count).error();
    total += *count;
  }
  if (total > 0) {
    return bad_request("Satuan \"" + unit_name +
                       "\" tidak dapat dihapus karena sudah digunakan dalam transaksi");
  }
  return Ok{};
}

}  // namespace kv::catalogue
