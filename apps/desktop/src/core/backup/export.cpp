/*
 * Reads the shop's master data in one read transaction, writes it as JSON text cut into pieces,
 * and hands those pieces out one by one as a reply body. The short lists become JSON values in an
 * object sorted by key. A walk over that object then writes the text, and on reaching the products
 * it queries and writes them record by record. A database error on the way ends the export with
 * that error, and the text written so far is dropped.
 */
#include "core/backup/export.hpp"

#include <chrono>
#include <string>

#include "core/catalogue/product_list.hpp"
#include "core/db/transaction.hpp"
#include "core/util/clock.hpp"

namespace kv::backup {

namespace {

constexpr std::string_view kStoreSql =
    "SELECT store_name, store_address FROM app_settings WHERE id = 1";
// A category whose is_active is NULL is exported as active, because COALESCE supplies the 1 that
// flag() looks for.
constexpr std::string_view kCategoriesSql =
    "SELECT id, name, for_type, COALESCE(is_active, 1) FROM categories ORDER BY name";
constexpr std::string_view kPresetsSql = "SELECT id, name FROM unit_presets ORDER BY name";
constexpr std::string_view kExpenseCategoriesSql =
    "SELECT id, name, is_active FROM expense_categories ORDER BY name";
// The LEFT JOIN keeps products without a category, with a NULL category name. append_products
// reads columns 10 and 11 by position, so a column put in before them would shift both.
constexpr std::string_view kProductsSql =
    "SELECT p.id, p.name, p.sku, p.product_type, p.base_unit_name, p.price_buy_base, "
    "p.price_sell, p.stock_base, p.min_stock_base, p.category_id, c.name, p.is_active "
    "FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.name";
// One product's units and tiers, read as each product is written so that only its own rows
// are held.
constexpr std::string_view kUnitsSql =
    "SELECT * FROM product_units WHERE product_id = ? ORDER BY is_base DESC, rowid";
// The rowid settles the order of tiers that share a sort_order.
constexpr std::string_view kTiersSql =
    "SELECT * FROM price_tiers WHERE product_id = ? ORDER BY sort_order, rowid";
constexpr std::string_view kCustomersSql =
    "SELECT id, name, phone, address, credit_limit FROM customers ORDER BY name";
constexpr std::string_view kSuppliersSql =
    "SELECT id, name, phone, address, payment_terms_days FROM suppliers ORDER BY name";

// NULL counts as false, and so does any number but 1: a stored 2 gives false.
bool flag(const db::Statement& s, int col) {
  return !s.is_null(col) && s.col_int(col) == 1;
}

// Steps the statement to its end. No rows give an empty array; a failed step returns its error and
// drops the rows gathered so far. The converter gets the statement as const, so that it reads the
// current row while the stepping stays here.
template <class RowToJson>
Result<json::Array> rows_json(db::Statement& rows, RowToJson&& to_json) {
  json::Array out;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    out.push_back(to_json(static_cast<const db::Statement&>(rows)));
  }
}

Result<json::Array> list(db::Connection& conn, std::string_view sql,
                         Result<json::Array> (*to_json)(db::Statement&)) {
  auto stmt = conn.query(sql);
  if (!stmt) return std::move(stmt).error();
  return to_json(*stmt);
}

// Like list(), but with `id` bound to the query's one placeholder.
Result<json::Array> rows_of(db::Connection& conn, std::string_view sql, const std::string& id,
                            Result<json::Array> (*to_json)(db::Statement&)) {
  auto stmt = conn.query(sql, id);
  if (!stmt) return std::move(stmt).error();
  return to_json(*stmt);
}

// Below the size that the allocator takes straight from the system (http/engine.cpp).
constexpr std::size_t kPieceSize = 512 << 10;

// Text appended piece by piece: a piece is never grown past its first size, so no byte is
// copied twice.
class PieceWriter {
 public:
  // Opens the first piece at once, because operator+= takes pieces.back() without asking whether
  // there is one. The writer only refers to the text, which must outlive it.
  explicit PieceWriter(ExportText& text) : text_(text) { fresh(); }
  PieceWriter& operator+=(std::string_view part) {
    std::string* piece = &text_.pieces.back();
    // A part is never split. With 524,000 bytes in a piece of capacity 524,288, a part of 1,000
    // bytes goes whole into a new piece and the last 288 bytes stay unused. A part longer than a
    // whole piece makes its piece grow to hold it.
    if (piece->size() + part.size() > piece->capacity()) {
      fresh();
      // Adding a piece may have moved the strings within the vector, so the old pointer can't be
      // used any more.
      piece = &text_.pieces.back();
    }
    piece->append(part);
    return *this;
  }
  PieceWriter& operator+=(char c) { return *this += std::string_view(&c, 1); }

 private:
  void fresh() {
    // An empty last piece is used as it is, so an oversized part that arrives first leaves no
    // empty piece before it.
    if (!text_.pieces.empty() && text_.pieces.back().empty()) return;
    text_.pieces.emplace_back().reserve(kPieceSize);
  }
  ExportText& text_;
};

// The products list as JSON text appended to `out`, one record made and written at a time.
Status append_products(db::Connection& conn, PieceWriter& out) {
  auto stmt = conn.query(kProductsSql);
  if (!stmt) return std::move(stmt).error();
  out += '[';
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    const db::Statement& s = *stmt;
    json::Value p = catalogue::product_columns_json(s);
    // The record must hold a text "id": it is used unchecked, and it selects the units and tiers
    // below.
    const std::string id = p.find("id")->as_string();
    p["category_name"] = s.col_opt_text(10);
    p["is_active"] = flag(s, 11);
    // Both queries run on the connection whose product query is still open, and so inside the same
    // read transaction.
    auto units = rows_of(conn, kUnitsSql, id, &catalogue::unit_rows_json);
    if (!units) return std::move(units).error();
    auto tiers = rows_of(conn, kTiersSql, id, &catalogue::tier_rows_json);
    if (!tiers) return std::move(tiers).error();
    p["units"] = std::move(units).value();
    p["tiers"] = std::move(tiers).value();
    // The comma goes before each record but the first, so a shop without products gives "[]".
    if (!first) out += ',';
    first = false;
    out += json::dump(p);
  }
  out += ']';
  return Ok{};
}

}  // namespace

// The converters read columns by position, so each must keep step with the column order of its
// SELECT above.
Result<json::Array> backup_category_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"for_type", s.col_text(2)},
                                    {"is_active", flag(s, 3)}});
  });
}

Result<json::Array> backup_unit_preset_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)}, {"name", s.col_text(1)}});
  });
}

Result<json::Array> backup_expense_category_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(
        json::Object{{"id", s.col_text(0)}, {"name", s.col_text(1)}, {"is_active", flag(s, 2)}});
  });
}

// Phone and address are read as optional because either may be NULL; the other columns are read as
// plain values.
Result<json::Array> backup_customer_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"phone", s.col_opt_text(2)},
                                    {"address", s.col_opt_text(3)},
                                    {"credit_limit", s.col_double(4)}});
  });
}

Result<json::Array> backup_supplier_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"phone", s.col_opt_text(2)},
                                    {"address", s.col_opt_text(3)},
                                    {"payment_terms_days", s.col_int(4)}});
  });
}

Result<ExportText> export_backup(db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  // The lease is declared before the transaction, so it is destroyed after it and the connection
  // goes back only once the transaction has ended.
  auto snapshot = db::ReadTransaction::begin(lease->get());
  if (!snapshot) return std::move(snapshot).error();
  db::Connection& conn = snapshot->conn();
  // The members in the order of every object the server writes (ascending keys); all but the
  // products are small and made first, the products are written straight into the text.
  json::Object small;
  {
    auto store = conn.query(kStoreSql);
    if (!store) return std::move(store).error();
    auto row = store->step();
    if (!row) return std::move(row).error();
    // The settings row with id 1 must exist: without it the export fails instead of leaving the
    // store's name blank. A NULL address, in contrast, becomes empty text.
    if (!*row) return internal_error(std::string(db::kNoRowsText));
    small["store_name"] = store->col_text(0);
    small["store_address"] = store->col_opt_text(1).value_or("");
  }
  struct Section {
    const char* key;
    std::string_view sql;
    Result<json::Array> (*to_json)(db::Statement&);
  };
  // The order of this table doesn't show in the text, since `small` sorts by key.
  const Section sections[] = {
      {"categories", kCategoriesSql, &backup_category_rows_json},
      {"unit_presets", kPresetsSql, &backup_unit_preset_rows_json},
      {"expense_categories", kExpenseCategoriesSql, &backup_expense_category_rows_json},
      {"customers", kCustomersSql, &backup_customer_rows_json},
      {"suppliers", kSuppliersSql, &backup_supplier_rows_json},
  };
  for (const Section& section : sections) {
    auto rows = list(conn, section.sql, section.to_json);
    if (!rows) return std::move(rows).error();
    small[section.key] = std::move(rows).value();
  }
  small["exported_at"] = rfc3339_utc(std::chrono::system_clock::now());
  // check_import_document refuses a document that gives any version but 1, so the two must change
  // together.
  small["version"] = 1;
  small["products"] = json::Value();  // its place in the order

  ExportText text;
  PieceWriter out(text);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : small) {
    if (!first) out += ',';
    first = false;
    std::string name;
    json::append_quoted(name, key);
    out += name;
    out += ':';
    // The null stored under this key is never written; it only makes the walk stop here, after
    // "exported_at" and before "store_address". Without that entry the products would be missing
    // from the text.
    if (key == "products") {
      KV_TRY(append_products(conn, out));
    } else {
      out += json::dump(value);
    }
  }
  out += '}';
  return text;
}

namespace {

class ExportReply : public http::BodySource {
 public:
  explicit ExportReply(ExportText text) : text_(std::move(text)) {}
  // Gives one piece per call, and false once all have been given. The pieces are emptied as they
  // go, so a reply can be sent only once.
  bool next(std::string& out) override {
    if (next_ == text_.pieces.size()) return false;
    std::string& piece = text_.pieces[next_++];
    // An empty `out` takes over the piece's buffer, which saves copying about half a megabyte;
    // text already in `out` is kept and the piece is added after it.
    if (out.empty()) {
      out.swap(piece);
    } else {
      out += piece;
    }
    // Swapping with a temporary releases the memory, where clear() would keep the capacity.
    std::string().swap(piece);  // what has left is freed as it goes
    return true;
  }

 private:
  ExportText text_;
  std::size_t next_ = 0;
};

}  // namespace

std::shared_ptr<http::BodySource> export_reply(ExportText text) {
  return std::make_shared<ExportReply>(std::move(text));
}

}  // namespace kv::backup
