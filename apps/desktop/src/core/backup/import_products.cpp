#include "core/backup/import_products.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/catalogue/code_holders.hpp"
#include "core/catalogue/product_parts.hpp"
#include "core/catalogue/product_units.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/db/backfills.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::backup::detail {

namespace {

using catalogue::trim_to_option;
using catalogue::UnitInput;
using db::Connection;

std::string product_type_of(const ProductRow& row) {
  return row.product_type == "jasa" ? "jasa" : "barang";
}

struct Prices {
  std::optional<double> sell;
  std::optional<double> buy;
};

// A stored row's two prices, read by `sql` with the bound keys; none when there is no row.
template <class... Keys>
Result<std::optional<Prices>> stored_prices(Connection& conn, std::string_view sql,
                                            const Keys&... keys) {
  auto stmt = conn.query(sql, keys...);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Prices>{};
  return std::optional<Prices>(Prices{stmt->col_opt_double(0), stmt->col_opt_double(1)});
}

// The units a goods row gives, in its list's order (blank names too, so that positions are the
// document's); none when the list is absent.
std::vector<UnitInput> given_units(const ProductRow& row) {
  std::vector<UnitInput> units;
  if (!row.units) return units;
  for (const UnitRow& given : *row.units) {
    UnitInput unit;
    unit.id = given.id;
    unit.unit_name = std::string(trim_unicode_space(given.unit_name));
    unit.conversion_factor = given.conversion_factor.value_or(1.0);
    unit.barcode = trim_to_option(given.barcode);
    unit.price_buy = given.price_buy;
    unit.price_sell = given.price_sell;
    unit.is_base = given.is_base.value_or(false);
    unit.is_default_sale = given.is_default_sale.value_or(unit.is_base);
    units.push_back(std::move(unit));
  }
  return units;
}

bool named(const UnitInput& unit) {
  return !trim_unicode_space(unit.unit_name).empty();
}

// A tier as it is stored: min_qty, max_qty, price per base unit, label, sort order.
using TierValues =
    std::tuple<double, std::optional<double>, double, std::optional<std::string>, std::int64_t>;

std::vector<TierValues> wanted_tiers(const std::optional<std::vector<TierRow>>& tiers) {
  std::vector<TierValues> out;
  if (!tiers) return out;
  std::int64_t position = 0;
  for (const TierRow& tier : *tiers) {
    out.emplace_back(tier.min_qty.value_or(1.0), tier.max_qty,
                     tier.price_per_base_unit.value_or(0.0), trim_to_option(tier.label),
                     tier.sort_order.value_or(position));
    ++position;
  }
  return out;
}

Status replace_tiers(Connection& conn, const std::string& product_id,
                     const std::vector<TierValues>& tiers) {
  auto cleared = conn.execute("DELETE FROM price_tiers WHERE product_id = ?", product_id);
  if (!cleared) return std::move(cleared).error();
  for (const auto& [min_qty, max_qty, price, label, sort_order] : tiers) {
    auto done = conn.execute(
        "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, "
        "sort_order) VALUES (?, ?, ?, ?, ?, ?, ?)",
        new_uuid(), product_id, min_qty, max_qty, price, label, sort_order);
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

// Tiers carry no id: the stored ones are the wanted ones when the two lists hold the same tiers
// in any order.
Result<bool> same_tiers(Connection& conn, const std::string& product_id,
                        std::vector<TierValues> wanted) {
  auto stmt = conn.query(
      "SELECT min_qty, max_qty, price_per_base_unit, label, sort_order FROM price_tiers "
      "WHERE product_id = ?",
      product_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<TierValues> stored;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    stored.emplace_back(stmt->col_double(0), stmt->col_opt_double(1), stmt->col_double(2),
                        stmt->col_opt_text(3), stmt->col_int(4));
  }
  std::sort(stored.begin(), stored.end());
  std::sort(wanted.begin(), wanted.end());
  return stored == wanted;
}

// Whether replace_product_units would leave the stored units as they are: every unit it writes
// goes over a stored one with the same values, and no stored unit is left to delete.
Result<bool> same_units(Connection& conn, const std::string& product_id,
                        const std::vector<UnitInput>& units,
                        const std::vector<std::optional<std::string>>& ids) {
  std::int64_t written = 0;
  for (std::size_t j = 0; j < units.size(); ++j) {
    const UnitInput& unit = units[j];
    if (trim_unicode_space(unit.unit_name).empty()) continue;
    if (!ids[j]) return false;
    auto same = conn.query(
        "SELECT unit_name IS ? AND conversion_factor IS ? AND barcode IS ? AND price_buy IS ? "
        "AND price_sell IS ? AND is_base IS ? AND is_default_sale IS ? FROM product_units "
        "WHERE id = ? AND product_id = ?",
        trim_unicode_space(unit.unit_name), unit.conversion_factor, unit.barcode, unit.price_buy,
        unit.price_sell, unit.is_base, unit.is_default_sale, *ids[j], product_id);
    if (!same) return std::move(same).error();
    auto row = same->step();
    if (!row) return std::move(row).error();
    if (!*row || same->col_int(0) != 1) return false;
    ++written;
  }
  auto stored =
      conn.query_int("SELECT COUNT(*) FROM product_units WHERE product_id = ?", product_id);
  if (!stored) return std::move(stored).error();
  return *stored == written;
}

std::string place(std::size_t i) {
  return "products[" + std::to_string(i) + "]";
}

std::string unit_place(std::size_t i, std::size_t j) {
  return place(i) + ".units[" + std::to_string(j) + "]";
}

// One price that the product and its base unit were both given anew, differently: both places
// are named (products[i].<member>, products[i].units[j].<unit member>).
struct PriceKind {
  std::string_view member;
  std::string_view unit_member;
  std::string_view what;
};
constexpr PriceKind kSellPrice{"price_sell", "price_sell", "harga jual"};
constexpr PriceKind kBuyPrice{"price_buy_base", "price_buy", "harga beli"};

Error price_conflict(std::size_t i, std::size_t j, const PriceKind& kind, const UnitInput& unit,
                     double product, double in_unit) {
  return bad_request(place(i) + "." + std::string(kind.member) + " dan " + unit_place(i, j) + "." +
                     std::string(kind.unit_member) + ": " + std::string(kind.what) +
                     " satuan dasar \"" + std::string(utf8_prefix(unit.unit_name, kEchoLimit)) +
                     "\" diubah di dua tempat dengan harga berbeda (" + format_shortest(product) +
                     " dan " + format_shortest(in_unit) +
                     "). Isi harga yang sama di keduanya, atau kosongkan salah satunya.");
}

// The product's prices and its base unit's brought to one (agree_prices), each against what
// the product and that unit (by the id it is written under) hold now.
Status agree_base_unit(Connection& conn, const std::string& product_id, std::size_t index,
                       const std::optional<Prices>& stored, Prices& product,
                       std::vector<UnitInput>& units,
                       const std::vector<std::optional<std::string>>& ids) {
  for (std::size_t j = 0; j < units.size(); ++j) {
    UnitInput& unit = units[j];
    if (!unit.is_base || !named(unit)) continue;
    std::optional<Prices> held;
    if (ids[j]) {
      auto read = stored_prices(
          conn, "SELECT price_sell, price_buy FROM product_units WHERE id = ? AND product_id = ?",
          *ids[j], product_id);
      if (!read) return std::move(read).error();
      held = *read;
    }
    auto was = [](const std::optional<Prices>& row, auto member) {
      return row ? StoredPrice((*row).*member) : StoredPrice{};
    };
    if (!agree_prices(product.sell, unit.price_sell, was(stored, &Prices::sell),
                      was(held, &Prices::sell))) {
      return price_conflict(index, j, kSellPrice, unit, *product.sell, *unit.price_sell);
    }
    if (!agree_prices(product.buy, unit.price_buy, was(stored, &Prices::buy),
                      was(held, &Prices::buy))) {
      return price_conflict(index, j, kBuyPrice, unit, *product.buy, *unit.price_buy);
    }
    return Ok{};
  }
  return Ok{};
}

// A category id that names no category is dropped, never refused.
Result<std::optional<std::string>> known_category(Connection& conn,
                                                  const std::optional<std::string>& id) {
  if (!id || trim_unicode_space(*id).empty()) return std::optional<std::string>{};
  auto found = conn.query("SELECT 1 FROM categories WHERE id = ?", *id);
  if (!found) return std::move(found).error();
  auto row = found->step();
  if (!row) return std::move(row).error();
  return *row ? id : std::optional<std::string>{};
}

// Every stored unit of the product as a unit of the list, under its own id, the base unit first.
Result<std::vector<UnitInput>> stored_units(Connection& conn, const std::string& product_id) {
  auto stmt = conn.query(
      "SELECT id, unit_name, conversion_factor, barcode, price_buy, price_sell, is_base, "
      "is_default_sale FROM product_units WHERE product_id = ? ORDER BY is_base = 1 DESC, rowid",
      product_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<UnitInput> units;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return units;
    UnitInput unit;
    unit.id = stmt->col_text(0);
    unit.unit_name = stmt->col_text(1);
    unit.conversion_factor = stmt->col_double(2);
    unit.barcode = stmt->col_opt_text(3);
    unit.price_buy = stmt->col_opt_double(4);
    unit.price_sell = stmt->col_opt_double(5);
    unit.is_base = stmt->col_int(6) == 1;
    unit.is_default_sale = stmt->col_int(7) == 1;
    units.push_back(std::move(unit));
  }
}

// The product's stored base unit as a unit of the list (the first, should an older version have
// left several); none for a new product or one without.
Result<std::optional<UnitInput>> stored_base_unit(Connection& conn, const std::string& product_id) {
  auto units = stored_units(conn, product_id);
  if (!units) return std::move(units).error();
  if (units->empty() || !units->front().is_base) return std::optional<UnitInput>{};
  return std::optional<UnitInput>(std::move(units->front()));
}

// A goods row's units, with the base unit the row leaves out: the stored one as it is (its
// prices then follow only a price typed in the product's own cells), else for a product without
// one a new unit named after base_unit_name at the product's prices. False when neither can be
// had: no base unit at all.
Result<bool> add_left_out_base(Connection& conn, const std::string& product_id, bool stored,
                               const std::optional<std::string>& base_unit_name,
                               const Prices& prices, std::vector<UnitInput>& units,
                               const std::vector<std::optional<std::string>>& ids) {
  bool any_default = false;
  std::vector<std::string> keys;
  for (const UnitInput& unit : units) {
    if (!named(unit)) continue;
    if (unit.is_base) return true;
    any_default = any_default || unit.is_default_sale;
    keys.push_back(catalogue::unit_name_key(unit.unit_name));
  }
  const auto given = [&](const std::string& name) {
    return std::find(keys.begin(), keys.end(), catalogue::unit_name_key(name)) != keys.end();
  };
  std::optional<UnitInput> base;
  if (stored) {
    auto read = stored_base_unit(conn, product_id);
    if (!read) return std::move(read).error();
    base = std::move(read).value();
  }
  if (base) {
    // Its row is there, marked otherwise: the owner changed it.
    if (std::find(ids.begin(), ids.end(), base->id) != ids.end() || given(base->unit_name)) {
      return false;
    }
  } else {
    if (!base_unit_name || given(*base_unit_name)) return false;
    base.emplace();
    base->unit_name = *base_unit_name;
    base->conversion_factor = 1;
    base->price_buy = prices.buy;
    base->price_sell = prices.sell.value_or(0.0);
    base->is_base = true;
    base->is_default_sale = true;
  }
  // A unit the rows make the default sale unit takes the place of the one left out.
  if (any_default) base->is_default_sale = false;
  units.push_back(std::move(*base));
  return true;
}

// The rows of the list that carry `flag`, by position (the ones a document row gave first).
std::vector<std::size_t> flagged(const std::vector<UnitInput>& units, bool UnitInput::*flag) {
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < units.size(); ++j) {
    if (named(units[j]) && units[j].*flag) out.push_back(j);
  }
  return out;
}

// A unit by its place: its row when the document gave it, else by its name.
std::string unit_named(std::size_t index, std::size_t j, std::size_t given, const UnitInput& unit,
                       std::string_view member) {
  const std::string name = "\"" + echoed(unit.unit_name) + "\"";
  return j < given ? unit_place(index, j) + "." + std::string(member) + " (" + name + ")"
                   : "satuan " + name + " yang tersimpan";
}

// Exactly one base unit and one default sale unit: the till sells the default one for a scan of
// the product. Where the rows mark none as the default, the base unit is.
Status one_base_and_default(std::size_t index, const std::string& name, bool has_base,
                            std::size_t given, std::vector<UnitInput>& units) {
  const std::string product = "produk \"" + echoed(name) + "\"";
  if (!has_base) {
    const bool rows = std::any_of(units.begin(), units.end(), named);
    return bad_request(place(index) + ": " + product + " tidak punya satuan dasar. " +
                       (rows ? "Tandai satu barisnya di sheet Satuan dengan Ya di kolom "
                               "satuan_dasar."
                             : "Isi kolom satuan_dasar di sheet Produk, atau tambahkan barisnya "
                               "di sheet Satuan dengan Ya di kolom satuan_dasar."));
  }
  struct Flag {
    bool UnitInput::*flag;
    std::string_view member;
    std::string_view column;
    std::string_view what;
  };
  for (const Flag& f : {Flag{&UnitInput::is_base, "is_base", "satuan_dasar", "satuan dasar"},
                        Flag{&UnitInput::is_default_sale, "is_default_sale", "default_jual",
                             "satuan default jual"}}) {
    const auto marked = flagged(units, f.flag);
    if (marked.size() < 2) continue;
    return bad_request(unit_named(index, marked[0], given, units[marked[0]], f.member) + " dan " +
                       unit_named(index, marked[1], given, units[marked[1]], f.member) + ": " +
                       product + " punya lebih dari satu " + std::string(f.what) +
                       ". Tandai satu saja dengan Ya di kolom " + std::string(f.column) +
                       " sheet Satuan, yang lain Tidak.");
  }
  if (flagged(units, &UnitInput::is_default_sale).empty()) {
    units[flagged(units, &UnitInput::is_base).front()].is_default_sale = true;
  }
  return Ok{};
}

// A stored unit the list leaves out is deleted, unless a sale, parked-sale or purchase line
// names it: then the import is refused, naming the product and what to do.
Status check_dropped_units(Connection& conn, const std::string& product_id, std::size_t index,
                           const std::string& name, const std::vector<UnitInput>& units,
                           const std::vector<std::optional<std::string>>& ids) {
  std::vector<std::string> kept_keys;
  for (const UnitInput& unit : units) {
    if (named(unit)) kept_keys.push_back(catalogue::unit_name_key(unit.unit_name));
  }
  auto stmt =
      conn.query("SELECT id, unit_name FROM product_units WHERE product_id = ?", product_id);
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Ok{};
    const std::string id = stmt->col_text(0);
    const std::string unit_name = stmt->col_text(1);
    if (std::find(ids.begin(), ids.end(), id) != ids.end() ||
        std::find(kept_keys.begin(), kept_keys.end(), catalogue::unit_name_key(unit_name)) !=
            kept_keys.end()) {
      continue;
    }
    auto used = catalogue::unit_in_use(conn, id, unit_name);
    if (used) continue;
    if (used.error().status != 400) return used;
    return bad_request(place(index) + ": satuan \"" + echoed(unit_name) + "\" produk \"" +
                       echoed(name) +
                       "\" tidak dapat dihapus karena sudah dipakai dalam transaksi; biarkan "
                       "barisnya di sheet Satuan.");
  }
}

// Whether the row names any unit: an absent list, an empty one and one of blank names give none.
bool gives_units(const ProductRow& row) {
  return row.units && std::any_of(row.units->begin(), row.units->end(), [](const UnitRow& unit) {
           return !trim_unicode_space(unit.unit_name).empty();
         });
}

// The kept units' one change: the base unit's prices, which follow a price typed in the
// product's own cells (agree_base_unit).
Status write_base_prices(Connection& conn, const std::string& product_id,
                         const std::vector<UnitInput>& units) {
  for (const UnitInput& unit : units) {
    if (!unit.is_base || !named(unit)) continue;
    auto done = conn.execute(
        "UPDATE product_units SET price_sell = ?, price_buy = ? WHERE id = ? AND product_id = ?",
        unit.price_sell, unit.price_buy, *unit.id, product_id);
    if (!done) return std::move(done).error();
    return Ok{};
  }
  return Ok{};
}

// The base unit that a written product leaves with counts every stock figure and base price:
// its factor is 1. A product stored otherwise sells as it is until its next change.
Status check_base_factor(std::size_t index, const std::string& name, std::size_t given,
                         const std::vector<UnitInput>& units) {
  for (std::size_t j = 0; j < units.size(); ++j) {
    const UnitInput& unit = units[j];
    if (!named(unit) || !unit.is_base || unit.conversion_factor == 1) continue;
    const std::string fault =
        catalogue::base_factor_fault(name, unit.unit_name, unit.conversion_factor);
    if (j < given) {
      return bad_request(unit_place(index, j) + ".conversion_factor: " + fault +
                         ". Ubah konversinya menjadi 1, atau tandai satuan berkonversi 1 "
                         "sebagai satuan dasar (Ya di kolom satuan_dasar sheet Satuan) dan "
                         "satuan ini Tidak.");
    }
    return bad_request(place(index) + ": " + fault +
                       " (tersimpan). Tambahkan barisnya di sheet Satuan dengan konversi 1, atau "
                       "tandai satuan berkonversi 1 sebagai satuan dasar dengan Ya di kolom "
                       "satuan_dasar.");
  }
  return Ok{};
}

Result<Written> write_product(Connection& conn, const ProductRow& row, const std::string& name,
                              std::size_t index, ProductsWritten& written) {
  const std::string type = product_type_of(row);
  const bool goods = type == "barang";
  const auto sku = trim_to_option(row.sku);
  const auto base_unit_name = trim_to_option(row.base_unit_name);
  auto category = known_category(conn, row.category_id);
  if (!category) return std::move(category).error();

  std::optional<Prices> stored;
  if (row.id) {
    auto read = stored_prices(conn, "SELECT price_sell, price_buy_base FROM products WHERE id = ?",
                              *row.id);
    if (!read) return std::move(read).error();
    stored = *read;
  }
  const std::string id = row.id ? *row.id : new_uuid();
  written.ids[index] = id;
  Prices prices{row.price_sell, row.price_buy_base};

  // Units are matched to the stored ones as the product form does, so that document lines keep
  // their unit; a base unit the rows leave out stays.
  std::vector<UnitInput> units;
  std::vector<std::optional<std::string>> unit_ids;
  std::size_t given = 0;
  bool has_base = true;
  // A stored product whose row gives no unit keeps its units: the file says nothing of them.
  bool kept = false;
  if (goods && stored && !gives_units(row)) {
    auto read = stored_units(conn, id);
    if (!read) return std::move(read).error();
    if (!read->empty()) {
      kept = true;
      units = std::move(read).value();
      for (const UnitInput& unit : units) unit_ids.push_back(unit.id);
      const std::vector<UnitInput> as_stored = units;
      KV_TRY(agree_base_unit(conn, id, index, stored, prices, units, unit_ids));
      // A typed price moves the base unit: not one stored with another factor than 1.
      for (std::size_t j = 0; j < units.size(); ++j) {
        if (units[j].price_sell != as_stored[j].price_sell ||
            units[j].price_buy != as_stored[j].price_buy) {
          KV_TRY(check_base_factor(index, name, 0, units));
        }
      }
      written.units_kept.push_back(name);
    }
  }
  if (goods && !kept) {
    units = given_units(row);
    given = units.size();
    const std::string path = place(index) + ".units";
    auto ids = catalogue::check_unit_ids(conn, id, units, path);
    if (!ids) return std::move(ids).error();
    auto added =
        add_left_out_base(conn, id, stored.has_value(), base_unit_name, prices, units, *ids);
    if (!added) return std::move(added).error();
    has_base = *added;
    if (units.size() > given) ids = catalogue::check_unit_ids(conn, id, units, path);
    if (!ids) return std::move(ids).error();
    unit_ids = std::move(ids).value();
    KV_TRY(agree_base_unit(conn, id, index, stored, prices, units, unit_ids));
  }
  const double price_sell = prices.sell.value_or(0.0);
  const auto tiers = wanted_tiers(row.tiers);

  // A row whose stored values already are the document's (its units and tiers too) is left as
  // it is: as given, whatever an older version left in its units, or once its units are brought
  // to one base and one default unit.
  bool row_same = false;
  if (stored) {
    // Stock that cost layers hold moves only through documents: the layers and the figure must
    // stay equal, so a product with layers keeps its stock.
    auto same = conn.query_int(
        "SELECT name IS ?1 AND sku IS ?2 AND base_unit_name IS ?3 AND price_buy_base IS ?4 AND "
        "price_sell IS ?5 AND (stock_base IS ?6 OR EXISTS (SELECT 1 FROM inventory_layers l "
        "WHERE l.product_id = products.id)) AND min_stock_base IS ?7 AND category_id IS ?8 AND "
        "is_active IS ?9 FROM products WHERE id = ?10",
        name, sku, base_unit_name, prices.buy, price_sell, row.stock_base, row.min_stock_base,
        *category, active_flag(row.is_active), id);
    if (!same) return std::move(same).error();
    row_same = *same == 1;
  }
  const auto all_same = [&]() -> Result<bool> {
    if (!row_same || !goods) return row_same;
    auto units_same = same_units(conn, id, units, unit_ids);
    if (!units_same || !*units_same) return units_same;
    return same_tiers(conn, id, tiers);
  };
  auto unchanged = all_same();
  if (!unchanged) return std::move(unchanged).error();
  if (*unchanged) return Written::unchanged;
  if (goods && !kept) {
    KV_TRY(one_base_and_default(index, name, has_base, given, units));
    unchanged = all_same();
    if (!unchanged) return std::move(unchanged).error();
    if (*unchanged) return Written::unchanged;
    KV_TRY(check_base_factor(index, name, given, units));
    KV_TRY(check_dropped_units(conn, id, index, name, units, unit_ids));
  }
  if (stored) {
    auto done = conn.execute(
        "UPDATE products SET name = ?, sku = ?, base_unit_name = ?, price_buy_base = ?, "
        "price_sell = ?, stock_base = CASE WHEN EXISTS (SELECT 1 FROM inventory_layers l "
        "WHERE l.product_id = products.id) THEN stock_base ELSE ? END, min_stock_base = ?, "
        "category_id = ?, is_active = ?, updated_at = datetime('now') WHERE id = ?",
        name, sku, base_unit_name, prices.buy, price_sell, row.stock_base, row.min_stock_base,
        *category, active_flag(row.is_active), id);
    if (!done) return std::move(done).error();
  } else {
    auto done = conn.execute(
        "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
        "price_sell, stock_base, min_stock_base, category_id, is_active) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, name, sku, type, base_unit_name, prices.buy, price_sell, row.stock_base,
        row.min_stock_base, *category, active_flag(row.is_active));
    if (!done) return std::move(done).error();
  }
  if (kept) {
    KV_TRY(write_base_prices(conn, id, units));
  } else if (goods) {
    KV_TRY(catalogue::replace_product_units(conn, id, units, std::nullopt, std::nullopt));
  }
  if (goods) KV_TRY(replace_tiers(conn, id, tiers));
  return stored ? Written::changed : Written::added;
}

// A price the document gives anew: its row is new, or it differs from the stored one.
bool typed(const std::optional<double>& now, const StoredPrice& stored) {
  return !stored || now != *stored;
}

}  // namespace

bool agree_prices(std::optional<double>& product, std::optional<double>& unit,
                  const StoredPrice& stored_product, const StoredPrice& stored_unit) {
  // A unit without a price of its own sells at the product's.
  if (!unit || !(*unit > 0)) return true;
  if (product == unit) return true;
  const bool product_typed = typed(product, stored_product);
  if (!product) {
    // Emptied, or never given for a new product: the unit's price is the product's.
    if (product_typed) product = unit;
    return true;
  }
  const bool unit_typed = typed(unit, stored_unit);
  if (product_typed && unit_typed) return false;
  if (product_typed) {
    unit = product;
  } else if (unit_typed && stored_product && stored_unit &&
             (!*stored_unit || *stored_unit == *stored_product)) {
    // They were one price: it stays one.
    product = unit;
  }
  // Neither typed: each keeps its own, even where they differ.
  return true;
}

Result<Counts> write_products(Connection& conn,
                              const std::optional<std::vector<ProductRow>>& products,
                              ProductsWritten& written) {
  written.ids.assign(products ? products->size() : 0, std::string());
  auto counts = write_named_rows(
      products, [&](const ProductRow& row, const std::string& name, std::size_t index) {
        return write_product(conn, row, name, index, written);
      });
  if (!counts) return counts;
  // New and layer-less goods with stock are sold from an opening layer at once.
  KV_TRY(db::create_opening_layers(conn));
  return counts;
}

namespace {

// Where a code was first given, and whether its record already holds it.
struct CodePlace {
  std::string place;
  std::string owner;
  bool stored = false;
};

// A code given again is refused when either place gives it anew.
Status check_code(std::map<std::string, CodePlace>& seen, const std::string& code, CodePlace here,
                  std::string_view what, std::string_view column, std::string_view holder) {
  auto [first, fresh] = seen.emplace(code, here);
  if (fresh || (first->second.stored && here.stored)) return Ok{};
  return bad_request(first->second.place + " dan " + here.place + ": " + std::string(what) + " \"" +
                     echoed(code) + "\" dipakai " + first->second.owner + " dan " + here.owner +
                     ". Satu " + std::string(what) + " hanya untuk satu " + std::string(holder) +
                     ": ubah atau kosongkan kolom " + std::string(column) + " salah satunya.");
}

// Whether `sql` with `keys` answers one row whose first column is `value`.
template <class... Keys>
Result<bool> holds(Connection& conn, std::string_view sql, const std::string& value,
                   const Keys&... keys) {
  auto stmt = conn.query(sql, keys...);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row && stmt->col_opt_text(0) == value;
}

// Each code given anew against its holders other than its own place, products[i] being the
// product `ids`[i] (empty: not written, or new); holders among `passed_over` are not counted.
Status check_codes_given(Connection& conn, const std::vector<GivenCode>& given,
                         const std::vector<std::string>& ids,
                         const std::set<std::string>* passed_over) {
  std::optional<std::string> first;
  std::size_t more = 0;
  for (const GivenCode& code : given) {
    const std::string& product_id = ids.at(code.index);
    const std::optional<std::string> unit =
        code.unit ? std::optional<std::string>(code.unit_name) : std::nullopt;
    auto others = catalogue::other_holders(conn, code.code, {product_id, unit});
    if (!others) return std::move(others).error();
    if (passed_over) {
      std::erase_if(*others, [&](const catalogue::CodeHolder& holder) {
        return passed_over->count(holder.product_id) > 0;
      });
    }
    if (others->empty()) continue;
    if (first) {
      ++more;
      continue;
    }
    const catalogue::CodeHolder& holder = others->front();
    const bool by_unit = holder.unit.has_value();
    first = (code.unit ? unit_place(code.index, *code.unit) + ".barcode: barcode \""
                       : place(code.index) + ".sku: SKU \"") +
            echoed(code.code) + "\" sudah menjadi " + catalogue::held_as(holder, product_id) +
            ". Satu " +
            (by_unit && code.unit ? "barcode hanya untuk satu satuan"
                                  : "kode hanya untuk satu produk") +
            ": ubah atau kosongkan kolom " + (code.unit ? "barcode" : "sku") + " baris ini";
  }
  if (!first) return Ok{};
  if (more > 0) {
    *first += "; " + std::to_string(more) + " kode lain di file ini juga sudah dipakai";
  }
  return bad_request(*first + ".");
}

}  // namespace

Result<std::vector<GivenCode>> check_product_codes(
    Connection& conn, const std::optional<std::vector<ProductRow>>& products) {
  std::vector<GivenCode> anew;
  if (!products) return anew;
  std::map<std::string, CodePlace> skus;
  std::map<std::string, CodePlace> barcodes;
  for (std::size_t i = 0; i < products->size(); ++i) {
    const ProductRow& row = (*products)[i];
    const std::string name = echoed(trim_unicode_space(row.name));
    if (name.empty()) continue;
    const std::string product_id = row.id.value_or("");
    if (const auto sku = trim_to_option(row.sku)) {
      auto stored = holds(conn, "SELECT sku FROM products WHERE id = ?", *sku, product_id);
      if (!stored) return std::move(stored).error();
      KV_TRY(check_code(skus, *sku, {place(i) + ".sku", "produk \"" + name + "\"", *stored}, "SKU",
                        "sku", "produk"));
      if (!*stored) anew.push_back({*sku, i, std::nullopt, std::string()});
    }
    if (product_type_of(row) != "barang") continue;
    const std::vector<UnitInput> units = given_units(row);
    auto ids = catalogue::unit_ids_to_write(conn, product_id, units);
    if (!ids) return std::move(ids).error();
    for (std::size_t j = 0; j < units.size(); ++j) {
      if (!named(units[j]) || !units[j].barcode) continue;
      bool stored = false;
      if ((*ids)[j]) {
        auto held = holds(conn, "SELECT barcode FROM product_units WHERE id = ? AND product_id = ?",
                          *units[j].barcode, *(*ids)[j], product_id);
        if (!held) return std::move(held).error();
        stored = *held;
      }
      KV_TRY(check_code(
          barcodes, *units[j].barcode,
          {unit_place(i, j) + ".barcode",
           "satuan \"" + echoed(units[j].unit_name) + "\" produk \"" + name + "\"", stored},
          "barcode", "barcode", "satuan"));
      if (!stored) anew.push_back({*units[j].barcode, i, j, units[j].unit_name});
    }
  }
  // A holder the file does not name keeps its code whatever the file writes: refused now, before
  // any row is written (one the file names may give its code up: check_given_codes, after).
  std::vector<std::string> ids;
  std::set<std::string> named_ids;
  for (const ProductRow& row : *products) {
    ids.push_back(row.id.value_or(""));
    if (row.id) named_ids.insert(*row.id);
  }
  KV_TRY(check_codes_given(conn, anew, ids, &named_ids));
  return anew;
}

Status check_given_codes(Connection& conn, const std::vector<GivenCode>& given,
                         const ProductsWritten& written) {
  return check_codes_given(conn, given, written.ids, nullptr);
}

Status check_product_numbers(const ProductRow& product, std::size_t index) {
  using numbers::absent_or;
  const std::string name = " (produk \"" + echoed(trim_unicode_space(product.name)) + "\")";
  const auto refuse = [&](const std::string& member, std::string_view text) {
    return bad_request(place(index) + "." + member + ": " + std::string(text) + name);
  };
  if (!absent_or(product.price_buy_base, numbers::money_ok)) {
    return refuse("price_buy_base", catalogue::kBadBuyPriceText);
  }
  if (!absent_or(product.price_sell, numbers::money_ok)) {
    return refuse("price_sell", catalogue::kBadSellPriceText);
  }
  if (!absent_or(product.stock_base, numbers::stock_figure_ok)) {
    return refuse("stock_base", catalogue::kBadStockText);
  }
  if (!absent_or(product.min_stock_base, numbers::stock_figure_ok)) {
    return refuse("min_stock_base", catalogue::kBadMinStockText);
  }
  if (product.tiers) {
    for (std::size_t k = 0; k < product.tiers->size(); ++k) {
      const TierRow& tier = (*product.tiers)[k];
      const std::string at = "tiers[" + std::to_string(k) + "].";
      if (!absent_or(tier.price_per_base_unit, numbers::money_ok)) {
        return refuse(at + "price_per_base_unit", catalogue::kBadSellPriceText);
      }
      if (!absent_or(tier.min_qty, numbers::stock_figure_ok)) {
        return refuse(at + "min_qty", catalogue::kBadTierQtyText);
      }
      if (!absent_or(tier.max_qty, numbers::stock_figure_ok)) {
        return refuse(at + "max_qty", catalogue::kBadTierQtyText);
      }
    }
  }
  if (product_type_of(product) != "barang" || !product.units) return Ok{};
  for (std::size_t j = 0; j < product.units->size(); ++j) {
    const UnitRow& unit = (*product.units)[j];
    if (trim_unicode_space(unit.unit_name).empty()) continue;
    const std::string at = "units[" + std::to_string(j) + "].";
    // A factor of 0 would sell the unit without taking any stock.
    double factor = unit.conversion_factor.value_or(1.0);
    if (!std::isfinite(factor) || factor <= 0) {
      return refuse(at + "conversion_factor", catalogue::kBadFactorText);
    }
    if (!numbers::factor_ok(factor))
      return refuse(at + "conversion_factor", numbers::kFactorRangeText);
    if (!absent_or(unit.price_buy, numbers::money_ok)) {
      return refuse(at + "price_buy", catalogue::kBadBuyPriceText);
    }
    if (!absent_or(unit.price_sell, numbers::money_ok)) {
      return refuse(at + "price_sell", catalogue::kBadSellPriceText);
    }
  }
  return Ok{};
}

}  // namespace kv::backup::detail
