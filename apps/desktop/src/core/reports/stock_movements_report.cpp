// GET /reports/stock-movements: per active goods product, the stock at the start of the range,
// what came in and went out in it, the stock at its end, and the value at cost of each. The
// quantities are worked back from the current stock through the movement rows; the values
// follow the same documents: purchases, sale returns and plus corrections in, sales, purchase
// returns, minus corrections and usage out, each by its own date. The per-product set is
// worked out once per request; count, summary and page come from it.
#include "core/reports/reports.hpp"
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

// From here on the statement needs rows: the range's start, or the day after its end when
// that comes first (a reversed range still works its closing figures back from later rows).
// Moments are UTC: the range runs from ?11 (where its first local day begins) to ?12 (where the
// day after its last begins).
#define KV_FROM "COALESCE(MIN(?11, ?12), ?11, ?12)"
#define KV_IN_RANGE(col) col " >= ?11 AND " col " < ?12"
#define KV_AFTER_TO(col) col " >= ?12"

// The valuation of a worked-back stock value v for the quantity q: none without stock, none
// under one rupiah either way, never below 0.
#define KV_STOCK_VALUATION(q, v) \
  "CASE WHEN ABS(" q ") < 0.0001 THEN 0 WHEN ABS(" v ") < 1 THEN 0 ELSE MAX(0, " v ") END"

// Per product: movement rows in the range, the range's quantities in and out by sign, and the
// net quantity from date_from on and after date_to.
#define KV_MOVES \
  "moves AS (SELECT sm.product_id AS product_id, SUM(CASE WHEN " KV_IN_RANGE("sm.created_at") \
  " THEN 1 ELSE 0 END) AS period_rows, SUM(CASE WHEN " KV_IN_RANGE("sm.created_at")           \
  " AND sm.qty_base > 0 THEN sm.qty_base ELSE 0 END) AS masuk, SUM(CASE WHEN " KV_IN_RANGE(   \
      "sm.created_at") " AND sm.qty_base < 0 THEN -sm.qty_base ELSE 0 END) AS keluar, SUM("     \
  "CASE WHEN sm.created_at >= ?11 THEN sm.qty_base ELSE 0 END) AS from_onward, "                \
  "SUM(CASE WHEN " KV_AFTER_TO("sm.created_at") " THEN sm.qty_base ELSE 0 END) AS after_to "   \
  "FROM stock_movements sm WHERE sm.created_at >= " KV_FROM " GROUP BY +sm.product_id)"

// Every value that entered or left the stock, dated as its document: purchase lines at their
// amounts, plus corrections at their value, sale returns at the layer cost they gave back; the
// layer costs of sales and purchase returns, minus corrections and usage.
#define KV_FLOWS                                                                                   \
  "flows(product_id, at, val_in, val_out) AS (SELECT pi.product_id, pu.created_at, "               \
  "pi.subtotal, 0.0 FROM purchases pu CROSS JOIN purchase_items pi ON pi.purchase_id = pu.id "     \
  "WHERE pu.created_at >= " KV_FROM                                                                \
  " UNION ALL SELECT sri.product_id, sr.created_at, "                                              \
  "src.subtotal_cost, 0.0 FROM sale_returns sr CROSS JOIN sale_return_items sri ON "               \
  "sri.sale_return_id = sr.id CROSS JOIN sale_return_item_costs src ON "                           \
  "src.sale_return_item_id = sri.id WHERE sr.created_at >= " KV_FROM                               \
  " UNION ALL SELECT "                                                                             \
  "sa.product_id, sa.created_at, sa.total_cost, 0.0 FROM stock_adjustments sa WHERE "              \
  "sa.created_at >= " KV_FROM                                                                      \
  " AND sa.qty_delta > 0 UNION ALL SELECT si.product_id, "                                         \
  "s.created_at, 0.0, sic.subtotal_cost FROM sales s CROSS JOIN sale_items si ON si.sale_id = "    \
  "s.id CROSS JOIN sale_item_costs sic ON sic.sale_item_id = si.id WHERE s.created_at >= " KV_FROM \
  " UNION ALL SELECT pri.product_id, pret.created_at, 0.0, pric.subtotal_cost FROM "               \
  "purchase_returns pret CROSS JOIN purchase_return_items pri ON pri.purchase_return_id = "        \
  "pret.id CROSS JOIN purchase_return_item_costs pric ON pric.purchase_return_item_id = "          \
  "pri.id WHERE pret.created_at >= " KV_FROM                                                       \
  " UNION ALL SELECT sa.product_id, "                                                              \
  "sa.created_at, 0.0, sa.total_cost FROM stock_adjustments sa WHERE sa.created_at >= " KV_FROM    \
  " AND sa.qty_delta < 0 UNION ALL SELECT su.product_id, su.created_at, 0.0, "                     \
  "su.total_cost FROM stock_usages su WHERE su.created_at >= " KV_FROM ")"

// Per product: the values in and out within the range and after it.
#define KV_VALS \
  "vals AS (SELECT f.product_id AS product_id, SUM(CASE WHEN " KV_IN_RANGE("f.at")             \
  " THEN f.val_in ELSE 0 END) AS in_range, SUM(CASE WHEN " KV_IN_RANGE("f.at")                 \
  " THEN f.val_out ELSE 0 END) AS out_range, SUM(CASE WHEN " KV_AFTER_TO("f.at")               \
  " THEN f.val_in ELSE 0 END) AS in_after, SUM(CASE WHEN " KV_AFTER_TO("f.at")                 \
  " THEN f.val_out ELSE 0 END) AS out_after FROM flows f GROUP BY f.product_id)"

// Per product: the open layers' value now, a purchase layer at its line's price per base unit.
#define KV_LAYER_VALUE                                                                        \
  "layer_val AS (SELECT il.product_id AS product_id, SUM(il.qty_remaining * CASE WHEN "       \
  "il.source_type = 'purchase' AND pi.qty_base > 0 THEN pi.subtotal / pi.qty_base ELSE "      \
  "il.unit_cost END) AS val FROM inventory_layers il LEFT JOIN purchase_items pi ON "         \
  "il.source_type = 'purchase' AND pi.id = il.source_id WHERE il.qty_remaining > 0 GROUP BY " \
  "il.product_id)"

// The active goods that `product_cond` lets through, with their figures; the unit name by a
// scalar read so that no product is listed twice.
#define KV_BASE(product_cond)                                                                   \
  "base AS (SELECT prod.id AS id, prod.sku AS sku, prod.name AS name, "                         \
  "COALESCE(prod.base_unit_name, (SELECT unit.unit_name FROM product_units unit WHERE "         \
  "unit.product_id = prod.id AND unit.is_base = 1 LIMIT 1), 'pcs') AS unit_name, "              \
  "COALESCE(m.period_rows, 0) AS period_rows, COALESCE(m.masuk, 0) AS masuk, "                  \
  "COALESCE(m.keluar, 0) AS keluar, COALESCE(prod.stock_base, 0) - COALESCE(m.from_onward, 0) " \
  "AS stok_awal, COALESCE(prod.stock_base, 0) - COALESCE(m.after_to, 0) AS stok_akhir, "        \
  "COALESCE(v.in_range, 0) AS nilai_masuk, COALESCE(v.out_range, 0) AS nilai_keluar, "          \
  "COALESCE(v.in_after, 0) AS in_after, COALESCE(v.out_after, 0) AS out_after, "                \
  "COALESCE(lv.val, 0) AS layer_now FROM products prod LEFT JOIN moves m ON m.product_id = "    \
  "prod.id LEFT JOIN vals v ON v.product_id = prod.id LEFT JOIN layer_val lv ON "               \
  "lv.product_id = prod.id WHERE " KV_ACTIVE_GOODS("prod") product_cond ")"

// The closing value at date_to: for a past date_to the layers' value now worked back over the
// later flows and valued for the closing quantity; else the value now. The opening value is
// worked back from it over the range's flows.
#define KV_VALUED(shown_cond) \
  "closed AS (SELECT *, CASE WHEN ?10 < ?7 THEN " KV_STOCK_VALUATION(                           \
      "stok_akhir", "(layer_now - in_after) + out_after") " ELSE layer_now END AS nilai_akhir " \
  "FROM base" shown_cond "), per_product AS MATERIALIZED (SELECT *, " KV_STOCK_VALUATION(     \
      "stok_awal", "(nilai_akhir - nilai_masuk) + nilai_keluar") " AS nilai_awal FROM closed)"

// `product_cond` narrows the products (the search); `shown_cond` keeps, without a search, the
// products that moved in the range or hold stock at either end of it. Head columns:
// product_count, total_masuk, total_keluar, total_stok_akhir, total_nilai_stok_awal,
// total_nilai_stok_masuk, total_nilai_produk_tersedia, total_nilai_stok_keluar,
// total_nilai_stok_akhir. Page columns: id, sku, name, unit_name, stok_awal, masuk, keluar,
// stok_akhir, nilai_masuk, nilai_keluar, nilai_akhir, nilai_awal; by name.
#define KV_MOVEMENTS(product_cond, shown_cond) \
  "WITH " KV_MOVES ", " KV_FLOWS ", " KV_VALS ", " KV_LAYER_VALUE ", " KV_BASE(product_cond)   \
  ", " KV_VALUED(shown_cond) " SELECT 0, COUNT(*), COALESCE(SUM(masuk), 0), "                   \
  "COALESCE(SUM(keluar), 0), COALESCE(SUM(stok_akhir), 0), COALESCE(SUM(nilai_awal), 0), "      \
  "COALESCE(SUM(nilai_masuk), 0), COALESCE(SUM(nilai_awal + nilai_masuk), 0), "                 \
  "COALESCE(SUM(nilai_keluar), 0), COALESCE(SUM(nilai_akhir), 0), NULL, NULL, NULL FROM "       \
  "per_product UNION ALL SELECT * FROM (SELECT 1, id, sku, name, unit_name, stok_awal, masuk, " \
  "keluar, stok_akhir, nilai_masuk, nilai_keluar, nilai_akhir, nilai_awal FROM per_product "   \
  "ORDER BY name LIMIT ?4 OFFSET ?5)"

constexpr std::string_view kMovements =
    KV_MOVEMENTS("", " WHERE period_rows > 0 OR stok_awal <> 0 OR stok_akhir <> 0");
constexpr std::string_view kSearchMovements =
    KV_MOVEMENTS(" AND (prod.name LIKE ?3 OR prod.sku LIKE ?3)", "");

json::Value movement_row(const db::Statement& row) {
  double stok_awal = row_get_number(row, 5);
  double masuk = row_get_number(row, 6);
  double nilai_masuk = row_get_number(row, 9);
  double nilai_awal = row_get_number(row, 12);
  return json::Object{{"id", row.col_text(1)},
                      {"sku", opt_text(row, 2)},
                      {"name", row.col_text(3)},
                      {"unit_name", row.col_text(4)},
                      {"stok_awal", stok_awal},
                      {"masuk", masuk},
                      {"produk_tersedia", stok_awal + masuk},
                      {"keluar", row_get_number(row, 7)},
                      {"stok_akhir", row_get_number(row, 8)},
                      {"nilai_stok_awal", nilai_awal},
                      {"nilai_stok_masuk", nilai_masuk},
                      {"nilai_produk_tersedia", nilai_masuk + nilai_awal},
                      {"nilai_stok_keluar", row_get_number(row, 10)},
                      {"nilai_stok_akhir", row_get_number(row, 11)}};
}

}  // namespace

Result<json::Value> report_stock_movements(db::Connection& conn, const ReportParams& params) {
  std::int64_t total = 0;
  json::Object summary;
  json::Array items;
  KV_TRY(head_and_page(
      conn, params.pattern ? kSearchMovements : kMovements, params,
      [&](const db::Statement& head) {
        total = head.col_int(1);
        summary = json::Object{{"product_count", total},
                               {"total_masuk", row_get_number(head, 2)},
                               {"total_keluar", row_get_number(head, 3)},
                               {"total_stok_akhir", row_get_number(head, 4)},
                               {"total_nilai_stok_awal", row_get_number(head, 5)},
                               {"total_nilai_stok_masuk", row_get_number(head, 6)},
                               {"total_nilai_produk_tersedia", row_get_number(head, 7)},
                               {"total_nilai_stok_keluar", row_get_number(head, 8)},
                               {"total_nilai_stok_akhir", row_get_number(head, 9)}};
      },
      [&](const db::Statement& row) { items.push_back(movement_row(row)); }));
  return reply_frame(params, total, std::move(items), std::move(summary));
}

}  // namespace kv::reports
