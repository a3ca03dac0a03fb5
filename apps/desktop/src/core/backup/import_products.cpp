#include "core/backup/import_products.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>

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

// The units a goods row asks for: its list, else one base unit after base_unit_name, else none.
std::vector<UnitInput> wanted_units(const ProductRow& row,
                                    const std::optional<std::string>& base_unit_name,
                                    double price_sell) {
  std::vector<UnitInput> units;
  if (row.units) {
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
  } else if (base_unit_name) {
    UnitInput unit;
    unit.unit_name = *base_unit_name;
    unit.conversion_factor = 1;
    unit.price_buy = row.price_buy_base;
    unit.price_sell = price_sell;
    unit.is_base = true;
    unit.is_default_sale = true;
    units.push_back(std::move(unit));
  }
  return units;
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
  return bad_request(place(i) + "." + std::string(kind.member) + " dan " + place(i) + ".units[" +
                     std::to_string(j) + "]." + std::string(kind.unit_member) + ": " +
                     std::string(kind.what) + " satuan dasar \"" +
                     std::string(utf8_prefix(unit.unit_name, kEchoLimit)) +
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
    if (!unit.is_base || trim_unicode_space(unit.unit_name).empty()) continue;
    std::optional<Prices> held;
    if (ids[j]) {
      auto read = stored_prices(
          conn, "SELECT price_sell, price_buy FROM product_units WHERE id = ? AND product_id = ?",
          *ids[j], product_id);
      if (!read) return std::move(read).error();
      held = *read;
    }
    const Prices was = stored.value_or(Prices{});
    const Prices unit_was = held.value_or(Prices{});
    if (!agree_prices(product.sell, unit.price_sell, was.sell, unit_was.sell)) {
      return price_conflict(index, j, kSellPrice, unit, *product.sell, *unit.price_sell);
    }
    if (!agree_prices(product.buy, unit.price_buy, was.buy, unit_was.buy)) {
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

Result<Written> write_product(Connection& conn, const ProductRow& row, const std::string& name,
                              std::size_t index) {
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
  Prices prices{row.price_sell, row.price_buy_base};

  // Units are matched to the stored ones as the product form does, so that document lines keep
  // their unit; dropping a unit that a line names refuses the import.
  std::vector<UnitInput> units;
  std::vector<std::optional<std::string>> unit_ids;
  if (goods) {
    units = wanted_units(row, base_unit_name, prices.sell.value_or(0.0));
    auto ids = catalogue::check_unit_ids(conn, id, units, place(index) + ".units");
    if (!ids) return std::move(ids).error();
    unit_ids = std::move(ids).value();
    KV_TRY(agree_base_unit(conn, id, index, stored, prices, units, unit_ids));
  }
  const double price_sell = prices.sell.value_or(0.0);
  const auto tiers = wanted_tiers(row.tiers);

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
    bool unchanged = *same == 1;
    if (unchanged && goods) {
      auto units_same = same_units(conn, id, units, unit_ids);
      if (!units_same) return std::move(units_same).error();
      auto tiers_same = *units_same ? same_tiers(conn, id, tiers) : Result<bool>(false);
      if (!tiers_same) return std::move(tiers_same).error();
      unchanged = *tiers_same;
    }
    if (unchanged) return Written::unchanged;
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
  if (goods) {
    KV_TRY(catalogue::replace_product_units(conn, id, units, std::nullopt, std::nullopt));
    KV_TRY(replace_tiers(conn, id, tiers));
  }
  return stored ? Written::changed : Written::added;
}

}  // namespace

bool agree_prices(std::optional<double>& product, std::optional<double>& unit,
                  const std::optional<double>& stored_product,
                  const std::optional<double>& stored_unit) {
  if (!unit || !(*unit > 0)) return true;
  if (!product) {
    product = unit;
    return true;
  }
  if (*product == *unit) return true;
  if (stored_unit && *unit == *stored_unit) {
    unit = product;
    return true;
  }
  if (stored_product && *product == *stored_product) {
    product = unit;
    return true;
  }
  return false;
}

Result<Counts> write_products(Connection& conn,
                              const std::optional<std::vector<ProductRow>>& products) {
  auto counts = write_named_rows(
      products, [&](const ProductRow& row, const std::string& name, std::size_t index) {
        return write_product(conn, row, name, index);
      });
  if (!counts) return counts;
  // New and layer-less goods with stock are sold from an opening layer at once.
  KV_TRY(db::create_opening_layers(conn));
  return counts;
}

Status check_product_numbers(const ProductRow& product) {
  using numbers::absent_or;
  if (!absent_or(product.price_buy_base, numbers::money_ok)) {
    return bad_request(catalogue::kBadBuyPriceText);
  }
  if (!absent_or(product.price_sell, numbers::money_ok)) {
    return bad_request(catalogue::kBadSellPriceText);
  }
  if (!absent_or(product.stock_base, numbers::stock_figure_ok)) {
    return bad_request(catalogue::kBadStockText);
  }
  if (!absent_or(product.min_stock_base, numbers::stock_figure_ok)) {
    return bad_request(catalogue::kBadMinStockText);
  }
  if (product.tiers) {
    for (const TierRow& tier : *product.tiers) {
      if (!absent_or(tier.price_per_base_unit, numbers::money_ok)) {
        return bad_request(catalogue::kBadSellPriceText);
      }
      if (!absent_or(tier.min_qty, numbers::stock_figure_ok) ||
          !absent_or(tier.max_qty, numbers::stock_figure_ok)) {
        return bad_request(catalogue::kBadTierQtyText);
      }
    }
  }
  if (product_type_of(product) != "barang" || !product.units) return Ok{};
  for (const UnitRow& unit : *product.units) {
    if (trim_unicode_space(unit.unit_name).empty()) continue;
    // A factor of 0 would sell the unit without taking any stock.
    double factor = unit.conversion_factor.value_or(1.0);
    if (!std::isfinite(factor) || factor <= 0) return bad_request(catalogue::kBadFactorText);
    if (!numbers::factor_ok(factor)) return bad_request(std::string(numbers::kFactorRangeText));
    if (!absent_or(unit.price_buy, numbers::money_ok)) {
      return bad_request(catalogue::kBadBuyPriceText);
    }
    if (!absent_or(unit.price_sell, numbers::money_ok)) {
      return bad_request(catalogue::kBadSellPriceText);
    }
  }
  return Ok{};
}

}  // namespace kv::backup::detail
