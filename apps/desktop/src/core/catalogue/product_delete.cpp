/*
 * Takes products out of sale and removes single units. Deactivation reads the product, counts the
 * document lines that name it and clears is_active; that count then decides both the message and
 * whether the picture files go. Unit removal runs two transactions in turn, first the fold of
 * duplicates, then the checks and the delete. The helpers work on one connection inside a
 * transaction, and the public functions build the replies.
 */
#include "core/catalogue/product_delete.hpp"

#include "core/catalogue/product_images.hpp"
#include "core/catalogue/product_units.hpp"
#include "core/catalogue/unit_merge.hpp"
#include "core/db/transaction.hpp"

namespace kv::catalogue {

namespace {

constexpr const char* kDeactivatedText = "Produk dinonaktifkan dan tidak akan muncul di kasir.";
constexpr const char* kDeactivatedKeptText =
    "Produk dinonaktifkan. Produk yang sudah pernah ada di transaksi tidak dapat dihapus "
    "\xE2\x80\x94 "
    "data transaksi tetap tersimpan.";

// Adds the lines of three tables, so a product in 2 sale lines and 1 purchase line gives 3. The
// caller asks just whether the sum is above zero.
Result<std::int64_t> line_count(db::Connection& conn, const std::string& id) {
  std::int64_t total = 0;
  for (const char* sql : {"SELECT COUNT(*) FROM sale_items WHERE product_id = ?",
                          "SELECT COUNT(*) FROM pending_sale_items WHERE product_id = ?",
                          "SELECT COUNT(*) FROM purchase_items WHERE product_id = ?"}) {
    auto count = conn.query_int(sql, id);
    if (!count) return std::move(count).error();
    total += *count;
  }
  return total;
}

Result<std::int64_t> deactivate(db::Connection& conn, const std::string& id) {
  {
    auto stmt = conn.query("SELECT name, is_active FROM products WHERE id = ?", id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Produk tidak ditemukan");
    // A NULL is_active counts as active, so such a product can still be deactivated.
    if (!stmt->is_null(1) && stmt->col_int(1) == 0)
      return bad_request("Produk sudah dinonaktifkan");
  }
  auto lines = line_count(conn, id);
  if (!lines) return lines;
  auto done = conn.execute(
      "UPDATE products SET is_active = 0, updated_at = datetime('now') WHERE id = ?", id);
  if (!done) return std::move(done).error();
  return *lines;
}

// An unknown unit is no error here: found becomes false and the status is Ok, leaving the caller
// to word the reply.
Status remove_unit(db::Connection& conn, const std::string& product_id, const std::string& unit_id,
                   bool& found) {
  std::string name;
  std::int64_t is_base = 0;
  {
    auto stmt =
        conn.query("SELECT unit_name, is_base FROM product_units WHERE id = ? AND product_id = ?",
                   unit_id, product_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    found = *row;
    if (!found) return Ok{};
    name = stmt->col_text(0);
    is_base = stmt->col_int(1);
  }
  auto units =
      conn.query_int("SELECT COUNT(*) FROM product_units WHERE product_id = ?", product_id);
  if (!units) return std::move(units).error();
  // The unit is known to exist by now, so a count of 1 means it is the last one.
  if (*units < 2) return bad_request(kNeedOneUnitText);
  // A base unit may go when another unit of the product is marked base too, so the delete leaves
  // at least one base behind.
  if (is_base == 1) {
    auto other_bases = conn.query_int(
        "SELECT COUNT(*) FROM product_units WHERE product_id = ? AND is_base = 1 AND id != ?",
        product_id, unit_id);
    if (!other_bases) return std::move(other_bases).error();
    if (*other_bases == 0) {
      return bad_request("Tetapkan satuan dasar lain sebelum menghapus satuan dasar ini");
    }
  }
  // Despite its name this yields a status, not a yes or no: an error ends the removal here.
  KV_TRY(unit_in_use(conn, unit_id, name));
  auto done = conn.execute("DELETE FROM product_units WHERE id = ? AND product_id = ?", unit_id,
                           product_id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace

Result<json::Value> deactivate_product(db::Pool& pool, const std::string& id) {
  auto lines = db::in_transaction(pool, [&](db::Connection& conn) { return deactivate(conn, id); });
  if (!lines) return std::move(lines).error();
  // Pictures of products that documents never named are not needed any more, once the
  // product's deactivation is durable.
  if (*lines == 0) {
    // File removal cannot be rolled back, hence this order; an error here leaves the pictures in
    // place.
    KV_TRY(db::settle_request_commit());
    KV_TRY(delete_product_image_files(id));
  }
  json::Value reply = json::Value::object();
  reply["had_transactions"] = *lines > 0;
  reply["message"] = *lines > 0 ? kDeactivatedKeptText : kDeactivatedText;
  reply["success"] = true;
  return reply;
}

Result<json::Value> delete_product_unit(db::Pool& pool, const std::string& product_id,
                                        const std::string& unit_id) {
  // The fold is a repair of its own: it stays even when the removal below is refused.
  auto merged = db::in_transaction(
      pool, [&](db::Connection& conn) { return merge_duplicate_units(conn, product_id); });
  if (!merged) return std::move(merged).error();
  bool found = false;
  auto removed = db::in_transaction(
      pool, [&](db::Connection& conn) { return remove_unit(conn, product_id, unit_id, found); });
  if (!removed) return std::move(removed).error();
  json::Value reply = json::Value::object();
  // The fold above may have removed the very unit asked for, so its absence is answered as a
  // success.
  if (!found) reply["merged"] = true;
  reply["success"] = true;
  return reply;
}

}  // namespace kv::catalogue
