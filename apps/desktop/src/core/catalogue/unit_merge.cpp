#include "core/catalogue/unit_merge.hpp"

namespace kv::catalogue {

namespace {

// The removed -> kept pairs of one merge. A temporary table of the connection, so that the
// repointing is one statement per line table however many units go.
constexpr std::string_view kCreateMap =
    "CREATE TEMP TABLE IF NOT EXISTS unit_merge_map "
    "(removed_id TEXT PRIMARY KEY, kept_id TEXT NOT NULL)";
constexpr std::string_view kClearMap = "DELETE FROM temp.unit_merge_map";

// Within a set of duplicates the base unit stays, then the default sale unit, then a unit
// with a sell price (0 counts), then the one stored first.
constexpr std::string_view kMapOneProduct =
    "INSERT INTO temp.unit_merge_map (removed_id, kept_id) "
    "SELECT id, kept_id FROM (SELECT id, FIRST_VALUE(id) OVER ("
    "PARTITION BY LOWER(TRIM(unit_name)) ORDER BY is_base DESC, is_default_sale DESC, "
    "(price_sell IS NOT NULL) DESC, rowid ASC) AS kept_id "
    "FROM product_units WHERE product_id = ?) WHERE id <> kept_id";
constexpr std::string_view kMapAllProducts =
    "INSERT INTO temp.unit_merge_map (removed_id, kept_id) "
    "SELECT id, kept_id FROM (SELECT id, FIRST_VALUE(id) OVER ("
    "PARTITION BY product_id, LOWER(TRIM(unit_name)) ORDER BY is_base DESC, "
    "is_default_sale DESC, (price_sell IS NOT NULL) DESC, rowid ASC) AS kept_id "
    "FROM product_units) WHERE id <> kept_id";

constexpr std::string_view kHasDuplicatesOneProduct =
    "SELECT EXISTS (SELECT 1 FROM product_units WHERE product_id = ? "
    "GROUP BY LOWER(TRIM(unit_name)) HAVING COUNT(*) > 1)";
constexpr std::string_view kHasDuplicatesAnyProduct =
    "SELECT EXISTS (SELECT 1 FROM product_units "
    "GROUP BY product_id, LOWER(TRIM(unit_name)) HAVING COUNT(*) > 1)";

// Lines first: foreign keys forbid deleting a unit that a line still names.
constexpr std::string_view kRepointLines[] = {
    "UPDATE sale_items SET unit_id = (SELECT kept_id FROM temp.unit_merge_map "
    "WHERE removed_id = sale_items.unit_id) "
    "WHERE unit_id IN (SELECT removed_id FROM temp.unit_merge_map)",
    "UPDATE pending_sale_items SET unit_id = (SELECT kept_id FROM temp.unit_merge_map "
    "WHERE removed_id = pending_sale_items.unit_id) "
    "WHERE unit_id IN (SELECT removed_id FROM temp.unit_merge_map)",
    "UPDATE purchase_items SET unit_id = (SELECT kept_id FROM temp.unit_merge_map "
    "WHERE removed_id = purchase_items.unit_id) "
    "WHERE unit_id IN (SELECT removed_id FROM temp.unit_merge_map)",
};
constexpr std::string_view kDeleteRemoved =
    "DELETE FROM product_units WHERE id IN (SELECT removed_id FROM temp.unit_merge_map)";

// Repoints and deletes what the map names; answers the number of units deleted.
Result<std::int64_t> apply_merge_map(db::Connection& conn) {
  for (std::string_view sql : kRepointLines) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  auto removed = conn.execute(kDeleteRemoved);
  if (!removed) return removed;
  auto cleared = conn.execute(kClearMap);
  if (!cleared) return std::move(cleared).error();
  return *removed;
}

template <class... Args>
Result<std::int64_t> merge_where(db::Connection& conn, std::string_view has_duplicates,
                                 std::string_view map_sql, const Args&... args) {
  auto any = conn.query_int(has_duplicates, args...);
  if (!any) return std::move(any).error();
  if (*any == 0) return std::int64_t{0};
  KV_TRY(conn.exec(kCreateMap));
  auto cleared = conn.execute(kClearMap);
  if (!cleared) return std::move(cleared).error();
  auto mapped = conn.execute(map_sql, args...);
  if (!mapped) return std::move(mapped).error();
  return apply_merge_map(conn);
}

}  // namespace

Result<std::int64_t> merge_duplicate_units(db::Connection& conn, const std::string& product_id) {
  return merge_where(conn, kHasDuplicatesOneProduct, kMapOneProduct, product_id);
}

Result<std::int64_t> merge_all_duplicate_units(db::Connection& conn) {
  return merge_where(conn, kHasDuplicatesAnyProduct, kMapAllProducts);
}

}  // namespace kv::catalogue
