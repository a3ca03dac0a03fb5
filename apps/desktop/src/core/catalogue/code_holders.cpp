/*
 * Finds who holds a product code and words the refusal when that is somebody else. One query
 * gathers SKU and barcode rows as holders, a filter drops the place under check, and whatever is
 * left is a conflict. The product and its units are already written when the checks run, so their
 * own rows are among the holders and must be filtered out. The first conflict ends the check.
 */
#include "core/catalogue/code_holders.hpp"

#include "core/catalogue/text_rules.hpp"

namespace kv::catalogue {

namespace {

// Both indexed: products by sku, units by barcode.
constexpr std::string_view kHoldersSql =
    "SELECT p.id, p.name, COALESCE(p.is_active, 1), NULL FROM products p WHERE p.sku = ?1 "
    "UNION ALL SELECT p.id, p.name, COALESCE(p.is_active, 1), u.unit_name FROM product_units u "
    "JOIN products p ON p.id = u.product_id WHERE u.barcode = ?1";

// ?1 stands twice but is bound once. The EXISTS expression yields one row of 0 or 1 even when both
// tables are empty.
constexpr std::string_view kHeldSql =
    "SELECT EXISTS (SELECT 1 FROM products WHERE sku = ?1) OR EXISTS (SELECT 1 FROM "
    "product_units WHERE barcode = ?1)";

Result<std::vector<CodeHolder>> holders_of(db::Connection& conn, const std::string& code) {
  auto stmt = conn.query(kHoldersSql, code);
  if (!stmt) return std::move(stmt).error();
  std::vector<CodeHolder> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    // The fourth column is NULL for a SKU row, so an empty `unit` is what later tells a SKU from a
    // barcode. A product with the same code in both places appears twice.
    out.push_back(
        {stmt->col_text(0), stmt->col_text(1), stmt->col_int(2) != 0, stmt->col_opt_text(3)});
  }
}

std::string quoted_name(std::string_view text) {
  return "\"" + echoed(text) + "\"";
}

Status check_sku(db::Connection& conn, const std::string& product_id, const std::string& sku) {
  // Giving no unit excuses everything this product holds: SKU "A1" beside its own unit's barcode
  // "A1" passes, while either of them on another product is refused.
  auto others = other_holders(conn, sku, {product_id, std::nullopt});
  if (!others) return std::move(others).error();
  if (others->empty()) return Ok{};
  return bad_request("SKU sudah digunakan: " + quoted_name(sku) + " sudah menjadi " +
                     held_as(others->front()) +
                     ". Satu kode hanya untuk satu produk: ubah atau kosongkan SKU ini.");
}

Status check_barcodes(db::Connection& conn, const std::string& product_id) {
  // Reads the units back as stored; the rowid order settles which conflict is reported when there
  // are several.
  auto stmt = conn.query(
      "SELECT unit_name, barcode FROM product_units WHERE product_id = ? AND barcode IS NOT NULL "
      "ORDER BY rowid",
      product_id);
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Ok{};
    const std::string unit = stmt->col_text(0);
    const std::string barcode = stmt->col_text(1);
    auto others = other_holders(conn, barcode, {product_id, unit});
    if (!others) return std::move(others).error();
    if (others->empty()) continue;
    // The rule quoted follows the holder: a unit breaks "one barcode, one unit", a SKU breaks "one
    // code, one product". Passing the product's id makes a sibling unit read as "produk ini".
    return bad_request("Barcode sudah digunakan: " + quoted_name(barcode) + " (satuan " +
                       quoted_name(unit) + ") sudah menjadi " +
                       held_as(others->front(), product_id) + ". Satu " +
                       (others->front().unit ? "barcode hanya untuk satu satuan"
                                             : "kode hanya untuk satu produk") +
                       ": ubah atau kosongkan barcode satuan " + quoted_name(unit) + ".");
  }
}

}  // namespace

Result<bool> code_held(db::Connection& conn, const std::string& code) {
  auto held = conn.query_int(kHeldSql, code);
  if (!held) return std::move(held).error();
  return *held != 0;
}

Result<std::vector<CodeHolder>> other_holders(db::Connection& conn, const std::string& code,
                                              const CodePlace& place) {
  // Trimming only decides whether the code is blank; the lookup below uses it exactly as given.
  if (trim_unicode_space(code).empty()) return std::vector<CodeHolder>{};
  auto holders = holders_of(conn, code);
  if (!holders) return holders;
  // Both sides are compared by unit_name_key, so spellings with the same key count as the same
  // unit.
  const std::optional<std::string> own_unit =
      place.unit ? std::optional<std::string>(unit_name_key(*place.unit)) : std::nullopt;
  // Only one row may be excused as the place itself; a second unit with the same key and barcode
  // is still reported. For the place "dus" of p1, the holders SKU p1, "dus" p1, "box" p1 and SKU
  // p2 leave "box" p1 and SKU p2.
  bool own_seen = false;
  std::vector<CodeHolder> out;
  for (CodeHolder& holder : *holders) {
    if (holder.product_id == place.product_id) {
      // A product's SKU may also be its own units' barcode; one unit is the place itself.
      if (!place.unit || !holder.unit) continue;
      if (!own_seen && unit_name_key(*holder.unit) == *own_unit) {
        own_seen = true;
        continue;
      }
    }
    out.push_back(std::move(holder));
  }
  return out;
}

std::string held_as(const CodeHolder& holder, std::string_view own_product) {
  std::string text = holder.unit ? "barcode satuan " + quoted_name(*holder.unit) + " " : "SKU ";
  // Returns before the inactive mark, so the product being saved is never called "nonaktif". An
  // empty `own_product` matches no holder.
  if (!own_product.empty() && holder.product_id == own_product) return text + "produk ini";
  text += "produk " + quoted_name(holder.product_name);
  if (!holder.active) text += " (nonaktif)";
  return text;
}

Status check_codes_held_once(db::Connection& conn, const std::string& product_id, bool units) {
  auto sku = conn.query("SELECT sku FROM products WHERE id = ?", product_id);
  if (!sku) return std::move(sku).error();
  auto row = sku->step();
  if (!row) return std::move(row).error();
  // A product that is not there, or has a NULL SKU, is no error: the SKU check is skipped and the
  // barcodes are still checked if asked for.
  if (*row) {
    if (auto code = sku->col_opt_text(0)) KV_TRY(check_sku(conn, product_id, *code));
  }
  if (!units) return Ok{};
  return check_barcodes(conn, product_id);
}

}  // namespace kv::catalogue
