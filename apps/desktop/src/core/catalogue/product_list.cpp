/*
 * Builds the product list as JSON text, either one page with its total or the whole list as a bare
 * array. A query first becomes an SQL condition with its bound values, which both ways share. The
 * paged way reads its rows in one go; the whole list first collects the matching rowids in order
 * and then writes them batch by batch, taking a connection for each batch. In both, the units and
 * tiers of a batch are fetched with one statement each, grouped by product id and attached before
 * the product is written out.
 */
#include "core/catalogue/product_list.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/catalogue/text_rules.hpp"
#include "core/db/transaction.hpp"

namespace kv::catalogue {

namespace {

// Upper bound of a requested page size: a limit of 500 becomes 100, and 0 or less becomes 1.
constexpr std::int64_t kMaxLimit = 100;
constexpr std::size_t kBatch = 500;  // products written per round of unit and tier queries

// Column positions of a result by name, so mappers do not depend on the table's column order.
class Columns {
 public:
  explicit Columns(const db::Statement& stmt) {
    for (int i = 0; i < stmt.column_count(); ++i) index_[stmt.col_name(i)] = i;
  }
  // An unknown name gives -1, which the helpers below turn into null or false instead of reading a
  // column that is not there.
  int operator[](const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, int> index_;
};

json::Value text_or_null(const db::Statement& s, int col) {
  return col < 0 ? json::Value() : json::Value(s.col_opt_text(col));
}
json::Value real_or_null(const db::Statement& s, int col) {
  return col < 0 ? json::Value() : json::Value(s.col_opt_double(col));
}
// A missing column, NULL and any number other than 1 all read as false.
bool flag(const db::Statement& s, int col) {
  return col >= 0 && !s.is_null(col) && s.col_int(col) == 1;
}

// Steps through the result and maps each row to JSON. The column names are looked up once, at the
// first row, and reused; a result without rows gives an empty array. A failing step drops the rows
// gathered so far and returns the error.
template <class RowToJson>
Result<json::Array> map_rows(db::Statement& rows, RowToJson&& to_json) {
  json::Array out;
  std::optional<Columns> cols;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    if (!cols) cols.emplace(rows);
    out.push_back(to_json(rows, *cols));
  }
  return out;
}

// Binds the values to consecutive placeholders, which SQLite counts from 1. A higher `first`
// leaves room for placeholders that stand before the filter's own, as the batch statement needs.
template <class Stmt>
void bind_values(Stmt& stmt, const std::vector<std::string>& values, int first = 1) {
  for (std::size_t i = 0; i < values.size(); ++i) stmt.bind(first + static_cast<int>(i), values[i]);
}

// All units or tiers of the listed products in one statement, grouped by product id.
Result<std::unordered_map<std::string, json::Array>> rows_by_product(
    db::Connection& conn, std::string_view sql, const std::string& ids_json,
    Result<json::Array> (*mapper)(db::Statement&)) {
  auto stmt = conn.query(sql, ids_json);
  if (!stmt) return std::move(stmt).error();
  auto rows = mapper(*stmt);
  if (!rows) return std::move(rows).error();
  return group_by_product(std::move(rows).value());
}

// The order of these columns is a contract: product_columns_json reads positions 0 to 9 and
// listed_product 10 and 11. The text ends in WHERE, so a condition has to follow.
constexpr std::string_view kListColumns =
    "SELECT p.id, p.name, p.sku, p.product_type, p.base_unit_name, p.price_buy_base, "
    "p.price_sell, p.stock_base, p.min_stock_base, p.category_id, p.image_path, "
    "c.name AS category_name FROM products p LEFT JOIN categories c ON p.category_id = c.id "
    "WHERE ";

}  // namespace

// Condition and values grow together: each "?" added to the text has its value pushed at the same
// point, because binding goes by position. The callers put this text into several statements, so
// it refers to the products table as p throughout.
ProductFilter product_filter_sql(const ProductListQuery& query) {
  ProductFilter f;
  f.condition = "p.is_active = 1";
  // For type, search and category an empty text means the same as no filter.
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (given(query.product_type)) {
    f.condition += " AND p.product_type = ?";
    f.values.push_back(*query.product_type);
  }
  if (given(query.search)) {
    // A contained text can only be found by reading every row: a plain scan does it in a third
    // of the time of walking the name index row by row ("+" keeps the planner off that index).
    f.condition = "+" + f.condition + " AND (p.name LIKE ? OR p.sku LIKE ?)";
    // Bound twice, once for the name and once for the code.
    std::string pattern = "%" + *query.search + "%";
    f.values.push_back(pattern);
    f.values.push_back(pattern);
  }
  if (given(query.category_id)) {
    f.condition += " AND p.category_id = ?";
    f.values.push_back(*query.category_id);
  }
  if (query.ids) {
    // One bound JSON array, however many ids.
    json::Array ids;
    // Empty pieces are skipped, so "a,,b" gives ["a","b"]. A list that is given but empty becomes
    // [], which matches no product, unlike an absent list, which adds no condition.
    std::string_view rest = *query.ids;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view id = rest.substr(0, comma);
      if (!id.empty()) ids.emplace_back(id);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    f.condition += " AND p.id IN (SELECT value FROM json_each(?))";
    f.values.push_back(json::dump(json::Value(std::move(ids))));
  }
  if (query.barcode) {
    std::string code(trim_unicode_space(*query.barcode));
    // A barcode of nothing but spaces adds no condition.
    if (!code.empty()) {
      // The barcode side is one indexed lookup, not a subquery per product.
      f.condition +=
          " AND (p.sku = ? OR p.id IN (SELECT u.product_id FROM product_units u "
          "WHERE u.barcode = ?))";
      f.values.push_back(code);
      f.values.push_back(code);
    }
  }
  return f;
}

// Rows keep their order within each group, so the order of the SQL result carries through to the
// product. A row whose product_id is not text lands under the empty key.
std::unordered_map<std::string, json::Array> group_by_product(json::Array rows) {
  std::unordered_map<std::string, json::Array> grouped;
  for (json::Value& row : rows) {
    const json::Value* owner = row.find("product_id");
    // The key has to be copied out before the row is moved, since owner points into that row.
    std::string key = owner && owner->is_string() ? owner->as_string() : std::string();
    grouped[key].push_back(std::move(row));
  }
  return grouped;
}

// Reads by fixed position, so a statement passed here must select these ten columns first and in
// this order.
json::Value product_columns_json(const db::Statement& s) {
  json::Value p = json::Value::object();
  p["id"] = s.col_text(0);
  p["name"] = s.col_text(1);
  p["sku"] = s.col_opt_text(2);
  p["product_type"] = s.col_text(3);
  p["base_unit_name"] = s.col_opt_text(4);
  p["price_buy_base"] = s.col_opt_double(5);
  p["price_sell"] = s.col_opt_double(6);
  p["stock_base"] = s.col_opt_double(7);
  p["min_stock_base"] = s.col_opt_double(8);
  p["category_id"] = s.col_opt_text(9);
  return p;
}

Result<json::Array> unit_rows_json(db::Statement& rows) {
  return map_rows(rows, [](const db::Statement& s, const Columns& c) {
    json::Value u = json::Value::object();
    u["barcode"] = text_or_null(s, c["barcode"]);
    u["conversion_factor"] = real_or_null(s, c["conversion_factor"]);
    u["id"] = text_or_null(s, c["id"]);
    u["is_base"] = flag(s, c["is_base"]);
    u["is_default_sale"] = flag(s, c["is_default_sale"]);
    u["price_buy"] = real_or_null(s, c["price_buy"]);
    u["price_sell"] = real_or_null(s, c["price_sell"]);
    u["product_id"] = text_or_null(s, c["product_id"]);
    u["unit_name"] = text_or_null(s, c["unit_name"]);
    return u;
  });
}

Result<json::Array> tier_rows_json(db::Statement& rows) {
  return map_rows(rows, [](const db::Statement& s, const Columns& c) {
    json::Value t = json::Value::object();
    t["id"] = text_or_null(s, c["id"]);
    t["label"] = text_or_null(s, c["label"]);
    t["max_qty"] = real_or_null(s, c["max_qty"]);
    t["min_qty"] = real_or_null(s, c["min_qty"]);
    t["price_per_base_unit"] = real_or_null(s, c["price_per_base_unit"]);
    t["product_id"] = text_or_null(s, c["product_id"]);
    // The one whole-number column of a tier, so it repeats the missing-column check that the text
    // and real helpers do themselves.
    int order = c["sort_order"];
    t["sort_order"] = order < 0 ? json::Value() : json::Value(s.col_opt_int(order));
    return t;
  });
}

// Giving either page or limit makes the list paged; the other one then keeps the default from
// ProductListSql. Unpaged lists leave the count statement and the offset unset here.
ProductListSql product_list_sql(const ProductListQuery& query) {
  ProductListSql out;
  ProductFilter filter = product_filter_sql(query);
  out.values = std::move(filter.values);
  out.paged = query.page.has_value() || query.limit.has_value();
  out.list = std::string(kListColumns);
  if (out.paged) {
    // Pages below 2, negative ones included, leave the default page in place.
    if (query.page && *query.page >= 2) out.page = *query.page;
    if (query.limit) out.limit = std::clamp<std::int64_t>(*query.limit, 1, kMaxLimit);
    // A page far past the end must still give an empty page, not an overflowed offset.
    std::int64_t max_page = std::numeric_limits<std::int64_t>::max() / out.limit;
    // Page 3 with limit 100 gives offset 200. The comparison comes before the multiplication, so
    // the product is computed just where it fits in 64 bits.
    out.offset = out.page - 1 >= max_page ? std::numeric_limits<std::int64_t>::max()
                                          : (out.page - 1) * out.limit;
    // Shares the condition with the list statement, so the same values are bound to both; limit
    // and offset come after them in the list.
    out.count = "SELECT COUNT(*) FROM products p WHERE " + filter.condition;
    // The page is chosen on rowids alone, so skipped rows cost no table reads when an index
    // holds the order.
    out.list += "p.rowid IN (SELECT p.rowid FROM products p WHERE " + filter.condition +
                " ORDER BY p.name LIMIT ? OFFSET ?)";
  } else {
    out.list += filter.condition;
  }
  // The outer statement needs its own order, because IN picks the rows of the page without passing
  // on their sequence.
  out.list += " ORDER BY p.name";
  return out;
}

namespace {

// The listed products of one batch (their columns read, in list order) with their units and
// tiers, appended to `out` as json::dump writes each product.
Status append_products(db::Connection& conn, std::vector<json::Value>& batch,
                       const std::string& ids_json, std::string& out, bool& first) {
  // Spares the two lookups when nothing is listed.
  if (batch.empty()) return Ok{};
  auto units = rows_by_product(conn, kProductUnitsSql, ids_json, &unit_rows_json);
  if (!units) return std::move(units).error();
  auto tiers = rows_by_product(conn, kProductTiersSql, ids_json, &tier_rows_json);
  if (!tiers) return std::move(tiers).error();
  for (json::Value& p : batch) {
    const std::string& id = p.find("id")->as_string();
    auto u = units->find(id);
    // A product without units gets an empty array, not null, and the same goes for tiers. Moving
    // the group out is fine because each product id is listed once.
    p["units"] = u == units->end() ? json::Array{} : std::move(u->second);
    auto t = tiers->find(id);
    p["tiers"] = t == tiers->end() ? json::Array{} : std::move(t->second);
    // The flag belongs to the caller and lives across batches, so the comma between two batches is
    // written too.
    if (!first) out += ',';
    first = false;
    out += json::dump(p);
  }
  return Ok{};
}

// The members of a list row beyond product_columns_json (columns 10 and 11).
json::Value listed_product(const db::Statement& s) {
  json::Value p = product_columns_json(s);
  p["image_path"] = s.col_opt_text(10);
  p["has_image"] = !s.is_null(10);
  p["category_name"] = s.col_opt_text(11);
  return p;
}

// The first placeholder takes the JSON array of rowids and the filter's values start at the
// second. The rowid is added as column 12, behind those listed_product reads, to put the rows back
// in list order.
constexpr std::string_view kBatchColumns =
    "SELECT p.id, p.name, p.sku, p.product_type, p.base_unit_name, p.price_buy_base, "
    "p.price_sell, p.stock_base, p.min_stock_base, p.category_id, p.image_path, "
    "c.name AS category_name, p.rowid FROM products p "
    "LEFT JOIN categories c ON p.category_id = c.id "
    "WHERE p.rowid IN (SELECT value FROM json_each(?)) AND ";

Result<std::string> list_page(db::Pool& pool, const ProductListSql& sql) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  db::Connection& conn = lease->get();

  auto count = conn.prepare(sql.count);
  if (!count) return std::move(count).error();
  bind_values(*count, sql.values);
  auto counted = count->step();
  if (!counted) return std::move(counted).error();
  // COUNT(*) yields a row even when nothing matches, so having none is treated as an internal
  // error.
  if (!*counted) return internal_error(std::string(db::kNoRowsText));
  const std::int64_t total = count->col_int(0);

  auto list = conn.prepare(sql.list);
  if (!list) return std::move(list).error();
  bind_values(*list, sql.values);
  // Limit and offset follow the filter's values: with three values they are placeholders 4 and 5.
  int next = static_cast<int>(sql.values.size()) + 1;
  list->bind(next, sql.limit);
  list->bind(next + 1, sql.offset);

  std::string out = "{\"items\":[";
  bool first = true;
  std::vector<json::Value> batch;
  std::string ids_json = "[";
  for (;;) {
    auto row = list->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    json::Value p = listed_product(*list);
    // The text starts as "[", so a size above 1 means an id is already in it and a comma is due.
    if (ids_json.size() > 1) ids_json += ',';
    json::append_quoted(ids_json, p.find("id")->as_string());
    batch.push_back(std::move(p));
  }
  ids_json += ']';
  // The whole page is one batch, so its units and tiers take one query each.
  if (auto done = append_products(conn, batch, ids_json, out, first); !done) {
    return std::move(done).error();
  }
  // The members after "items", in key order.
  out += "],\"limit\":" + json::dump(json::Value(sql.limit)) +
         ",\"page\":" + json::dump(json::Value(sql.page)) +
         ",\"total\":" + json::dump(json::Value(total)) + "}";
  return out;
}

}  // namespace

// Fixes which products are listed, and in what order, by collecting their rowids up front. The
// connection goes back to the pool when the block ends, so none is held between opening and
// writing.
Result<std::unique_ptr<ProductListWriter>> ProductListWriter::open(db::PoolPtr pool,
                                                                   const ProductListQuery& query) {
  ProductFilter filter = product_filter_sql(query);
  auto writer = std::unique_ptr<ProductListWriter>(new ProductListWriter());
  writer->batch_sql_ = std::string(kBatchColumns) + filter.condition;
  writer->values_ = std::move(filter.values);
  {
    auto lease = pool->acquire();
    if (!lease) return std::move(lease).error();
    // Ties of name fall to the rowid, the order the name index keeps them in.
    auto ids = lease->get().prepare("SELECT p.rowid FROM products p WHERE " + filter.condition +
                                    " ORDER BY p.name, p.rowid");
    if (!ids) return std::move(ids).error();
    bind_values(*ids, writer->values_);
    for (;;) {
      auto row = ids->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      writer->rowids_.push_back(ids->col_int(0));
    }
  }
  writer->pool_ = std::move(pool);
  return writer;
}

// Appends the next piece to `out`. True means more will follow; false means finished or failed,
// which failed() tells apart. The last piece arrives together with false, so the caller must still
// use `out` then. With 1200 products the calls add 500, 500 and 200, and the third also adds the
// closing bracket and returns false. An empty list gives "[]" on the first call.
bool ProductListWriter::next(std::string& out) {
  if (done_) return false;
  if (!started_) {
    out += '[';
    started_ = true;
  }
  if (auto written = write_batch(out); !written) {
    // After a failure `out` may already hold an unclosed array, and further calls return false
    // without adding to it.
    error_ = std::move(written).error();
    failed_ = done_ = true;
    return false;
  }
  if (next_ < rowids_.size()) return true;
  out += ']';
  done_ = true;
  return false;
}

Status ProductListWriter::write_batch(std::string& out) {
  if (next_ >= rowids_.size()) return Ok{};
  const std::size_t end = std::min(rowids_.size(), next_ + kBatch);
  std::string wanted = "[";
  for (std::size_t i = next_; i < end; ++i) {
    if (i > next_) wanted += ',';
    wanted += std::to_string(rowids_[i]);
  }
  wanted += ']';

  auto lease = pool_->acquire();
  if (!lease) return std::move(lease).error();
  // Spans the product, unit and tier queries, so all three read the same state of the database
  // even while others write.
  auto read = db::ReadTransaction::begin(lease->get());
  if (!read) return std::move(read).error();
  db::Connection& conn = read->conn();
  auto rows = conn.prepare(batch_sql_);
  if (!rows) return std::move(rows).error();
  rows->bind(1, wanted);
  bind_values(*rows, values_, 2);
  // A product changed away from the list since it began (deleted, deactivated, no longer
  // matching) is left out; the others keep the list's order.
  std::unordered_map<std::int64_t, json::Value> found;
  // The rows may come in any order, so they are keyed by rowid and put in sequence by the loop
  // after this one.
  for (;;) {
    auto row = rows->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    found.emplace(rows->col_int(12), listed_product(*rows));
  }
  std::vector<json::Value> batch;
  std::string ids_json = "[";
  for (std::size_t i = next_; i < end; ++i) {
    auto it = found.find(rowids_[i]);
    if (it == found.end()) continue;
    if (ids_json.size() > 1) ids_json += ',';
    json::append_quoted(ids_json, it->second.find("id")->as_string());
    batch.push_back(std::move(it->second));
  }
  ids_json += ']';
  // Moves past the whole slice, products left out included, so every batch makes progress. A batch
  // may therefore hold fewer than 500 products, or none.
  next_ = end;
  return append_products(conn, batch, ids_json, out, first_);
}

Result<std::string> list_products(db::Pool& pool, const ProductListQuery& query) {
  const ProductListSql sql = product_list_sql(query);
  // The two shapes differ: a paged answer is an object with items, limit, page and total, an
  // unpaged one a bare array.
  if (sql.paged) return list_page(pool, sql);
  auto writer = ProductListWriter::open(pool.shared_from_this(), query);
  if (!writer) return std::move(writer).error();
  std::string out;
  // The body is empty because next appends each piece to the same string; the final piece is
  // already in it when the loop ends.
  while ((*writer)->next(out)) {
  }
  if ((*writer)->failed()) return (*writer)->error();
  return out;
}

}  // namespace kv::catalogue
