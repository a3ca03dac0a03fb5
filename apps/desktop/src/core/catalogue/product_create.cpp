/*
 * Turns a product input into its rows. The numbers are checked first, then one transaction
 * resolves the category, picks the code, inserts the product row, adds what its type calls for and
 * ends with the check of codes. A failing step returns its error at once, so later steps can rely
 * on the earlier ones having succeeded. The generated id ties the rows together and goes back to
 * the caller with the code.
 */
#include "core/catalogue/product_create.hpp"

#include "core/catalogue/code_holders.hpp"
#include "core/catalogue/product_codes.hpp"
#include "core/catalogue/product_parts.hpp"
#include "core/catalogue/product_units.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/db/transaction.hpp"
#include "core/util/uuid.hpp"

namespace kv::catalogue {

namespace {

// Automatic mode replaces any typed code; manual mode keeps the typed one, which the product's
// codes check then finds held by nobody else.
Result<std::optional<std::string>> choose_code(db::Connection& conn,
                                               const std::optional<std::string>& typed) {
  // Reading the setting and advancing the counter share the connection of the product's insert, so
  // a number is taken and used within one transaction.
  auto automatic = sku_auto_generate_enabled(conn);
  if (!automatic) return std::move(automatic).error();
  if (!*automatic) return typed;
  auto code = allocate_auto_sku(conn);
  if (!code) return std::move(code).error();
  return std::optional<std::string>(std::move(*code));
}

// Goods sent without a unit list get one base unit named as sent, when a name is given.
Status insert_default_unit(db::Connection& conn, const std::string& product_id,
                           const ProductInput& input) {
  // Without a name no unit is written and this still succeeds.
  if (!input.base_unit_name) return Ok{};
  auto done = conn.execute(
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_buy, "
      "price_sell, is_base, is_default_sale) VALUES (?, ?, ?, 1, ?, ?, 1, 1)",
      new_uuid(), product_id, *input.base_unit_name, input.price_buy_base, input.price_sell);
  if (!done) return std::move(done).error();
  return Ok{};
}

Result<json::Value> write_product(db::Connection& conn, const ProductInput& input) {
  auto category = ensure_category_active(conn, input.category_id, std::nullopt);
  if (!category) return std::move(category).error();
  std::string id = new_uuid();
  auto code = choose_code(conn, trim_to_option(input.sku));
  if (!code) return std::move(code).error();

  // A missing selling price becomes 0 in the product row, while the unit writers below receive it
  // as sent.
  auto inserted = conn.execute(
      "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
      "price_sell, stock_base, min_stock_base, category_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, input.name, *code, input.product_type, input.base_unit_name, input.price_buy_base,
      input.price_sell.value_or(0.0), input.stock_base, input.min_stock_base, *category);
  if (!inserted) return std::move(inserted).error();

  if (input.product_type == "jasa") {
    KV_TRY(save_service_base_unit(conn, id, input.base_unit_name, input.price_sell));
  } else if (input.product_type == "barang") {
    // No list and an empty list differ: the first leads to the default unit, the second writes no
    // unit at all.
    if (!input.units) {
      KV_TRY(insert_default_unit(conn, id, input));
    } else if (!input.units->empty()) {
      KV_TRY(save_product_units(conn, id, *input.units, input.price_sell, input.price_buy_base));
    }
    if (input.tiers) KV_TRY(insert_price_tiers(conn, id, *input.tiers));
    KV_TRY(give_opening_layer(conn, id));
  }
  // Comes last because it has to see the codes already written for this product; its error fails
  // the whole transaction.
  KV_TRY(check_codes_held_once(conn, id, true));

  json::Value reply = json::Value::object();
  reply["id"] = id;
  reply["sku"] = *code;
  return reply;
}

}  // namespace

Result<json::Value> create_product(db::Pool& pool, const ProductInput& input) {
  KV_TRY(check_product_numbers(input));
  return db::in_transaction(pool, [&](db::Connection& conn) { return write_product(conn, input); });
}

}  // namespace kv::catalogue
