// GET /reports/stock-movements: per active goods product, the stock at the start of the range,
// what came in and went out in it, the stock at its end, and the value at cost of each. The
// quantities are worked back from the current stock through the movement rows; the values
// follow the same documents: purchases, sale returns and plus corrections in, sales, purchase
// returns, minus corrections and usage out, each by its own date. Each movement and cost row is
// read once and gathered by product here; count, summary and page come from that one set.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/reports/reports.hpp"
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

// From here on the statements need rows: the range's start, or the day after its end when
// that comes first (a reversed range still works its closing figures back from later rows).
// Moments are UTC: the range runs from ?11 (where its first local day begins) to ?12 (where the
// day after its last begins).
#define KV_FROM "COALESCE(MIN(?11, ?12), ?11, ?12)"

// The movement rows from the range's start (or the day after its end) on, each once.
constexpr std::string_view kMoves =
    "SELECT sm.product_id, sm.created_at, sm.qty_base FROM stock_movements sm WHERE "
    "sm.created_at >= " KV_FROM;

// Every value that entered or left the stock from then on, dated as its document, each cost
// row once: purchase lines at their amounts, plus corrections at their value, sale returns at
// the layer cost they gave back; the layer costs of sales and purchase returns, minus
// corrections and usage. Columns: product_id, at, value in, value out.
constexpr std::string_view kFlows =
    "SELECT pi.product_id, pu.created_at, pi.subtotal, 0.0 FROM purchases pu CROSS JOIN "
    "purchase_items pi ON pi.purchase_id = pu.id WHERE pu.created_at >= " KV_FROM
    " UNION ALL SELECT sri.product_id, sr.created_at, src.subtotal_cost, 0.0 FROM sale_returns "
    "sr CROSS JOIN sale_return_items sri ON sri.sale_return_id = sr.id CROSS JOIN "
    "sale_return_item_costs src ON src.sale_return_item_id = sri.id WHERE sr.created_at >= " KV_FROM
    " UNION ALL SELECT sa.product_id, sa.created_at, sa.total_cost, 0.0 FROM stock_adjustments "
    "sa WHERE sa.created_at >= " KV_FROM
    " AND sa.qty_delta > 0 UNION ALL SELECT si.product_id, s.created_at, 0.0, sic.subtotal_cost "
    "FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id CROSS JOIN sale_item_costs sic ON "
    "sic.sale_item_id = si.id WHERE s.created_at >= " KV_FROM
    " UNION ALL SELECT pri.product_id, pret.created_at, 0.0, pric.subtotal_cost FROM "
    "purchase_returns pret CROSS JOIN purchase_return_items pri ON pri.purchase_return_id = "
    "pret.id CROSS JOIN purchase_return_item_costs pric ON pric.purchase_return_item_id = pri.id "
    "WHERE pret.created_at >= " KV_FROM
    " UNION ALL SELECT sa.product_id, sa.created_at, 0.0, sa.total_cost FROM stock_adjustments "
    "sa WHERE sa.created_at >= " KV_FROM
    " AND sa.qty_delta < 0 UNION ALL SELECT su.product_id, su.created_at, 0.0, su.total_cost "
    "FROM stock_usages su WHERE su.created_at >= " KV_FROM;

// Per product: the open layers' value now, a purchase layer at its line's price per base unit
// (only the open layers: a few per product).
constexpr std::string_view kLayerValues =
    "SELECT il.product_id, SUM(il.qty_remaining * CASE WHEN il.source_type = 'purchase' AND "
    "pi.qty_base > 0 THEN pi.subtotal / pi.qty_base ELSE il.unit_cost END) FROM "
    "inventory_layers il LEFT JOIN purchase_items pi ON il.source_type = 'purchase' AND pi.id = "
    "il.source_id WHERE il.qty_remaining > 0 GROUP BY il.product_id";

// The active goods that the search lets through with their stock now; the unit name by a
// scalar read so that no product is listed twice.
#define KV_GOODS(product_cond)                                                                 \
  "SELECT prod.id, prod.sku, prod.name, COALESCE(prod.base_unit_name, (SELECT unit.unit_name " \
  "FROM product_units unit WHERE unit.product_id = prod.id AND unit.is_base = 1 LIMIT 1), "    \
  "'pcs'), COALESCE(prod.stock_base, 0) FROM products prod WHERE " KV_ACTIVE_GOODS("prod")     \
      product_cond
constexpr std::string_view kGoods = KV_GOODS("");
constexpr std::string_view kSearchGoods = KV_GOODS(" AND (prod.name LIKE ?3 OR prod.sku LIKE ?3)");

// One product's figures: the movements' quantities and the flows' values in the range and after
// it, beside its stock and layers now.
struct Flow {
  std::string id;
  std::optional<std::string> sku;
  std::string name;
  std::string unit_name;
  double stock_now = 0;
  std::int64_t period_rows = 0;
  double masuk = 0, keluar = 0, from_onward = 0, after_to = 0;
  double in_range = 0, out_range = 0, in_after = 0, out_after = 0;
  double layer_now = 0;
  // Worked out from the above.
  double stok_awal = 0, stok_akhir = 0, nilai_akhir = 0, nilai_awal = 0;
};

// The valuation of a worked-back stock value v for the quantity q: none without stock, none
// under one rupiah either way, never below 0.
double stock_valuation(double q, double v) {
  if (std::abs(q) < 0.0001 || std::abs(v) < 1) return 0;
  return std::max(0.0, v);
}

// Where a stored moment falls against the range's UTC bounds (a bound that names no day holds
// nothing).
struct Bounds {
  const std::optional<std::string>& from;
  const std::optional<std::string>& until;
  bool in_range(std::string_view at) const { return from && until && at >= *from && at < *until; }
  bool from_onward(std::string_view at) const { return from && at >= *from; }
  bool after_to(std::string_view at) const { return until && at >= *until; }
};

// The products by id, and each row of a statement whose first column is a product id handed to
// that product's figures (rows of other products are passed over): each row read once and
// gathered in a hash table, as no sort of the rows by their long key is needed.
class ByProduct {
 public:
  explicit ByProduct(std::vector<Flow>& flows) : flows_(flows) {
    index_.reserve(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i) index_.emplace(flows[i].id, i);
  }
  template <class OnRow>
  Status each(db::Connection& conn, std::string_view sql, const ReportParams& params,
              OnRow on_row) {
    return each_row(conn, sql, params, [&](const db::Statement& row) {
      auto found = index_.find(row.col_view(0));
      if (found != index_.end()) on_row(flows_[found->second], row);
    });
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::vector<Flow>& flows_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

json::Value movement_row(const Flow& f) {
  return json::Object{{"id", f.id},
                      {"sku", json::Value(f.sku)},
                      {"name", f.name},
                      {"unit_name", f.unit_name},
                      {"stok_awal", f.stok_awal},
                      {"masuk", f.masuk},
                      {"produk_tersedia", f.stok_awal + f.masuk},
                      {"keluar", f.keluar},
                      {"stok_akhir", f.stok_akhir},
                      {"nilai_stok_awal", f.nilai_awal},
                      {"nilai_stok_masuk", f.in_range},
                      {"nilai_produk_tersedia", f.in_range + f.nilai_awal},
                      {"nilai_stok_keluar", f.out_range},
                      {"nilai_stok_akhir", f.nilai_akhir}};
}

}  // namespace

Result<json::Value> report_stock_movements(db::Connection& conn, const ReportParams& params) {
  std::vector<Flow> flows;
  KV_TRY(
      each_row(conn, params.pattern ? kSearchGoods : kGoods, params, [&](const db::Statement& row) {
        flows.push_back(Flow{row.col_text(0), row.col_opt_text(1), row.col_text(2), row.col_text(3),
                             row_get_number(row, 4)});
      }));
  ByProduct by_product(flows);
  const Bounds bounds{params.from_utc, params.until_utc};
  KV_TRY(by_product.each(conn, kMoves, params, [&](Flow& f, const db::Statement& row) {
    const std::string_view at = row.col_view(1);
    const double qty = row.col_double(2);
    if (bounds.in_range(at)) {
      ++f.period_rows;
      if (qty > 0) f.masuk += qty;
      if (qty < 0) f.keluar += -qty;
    }
    if (bounds.from_onward(at)) f.from_onward += qty;
    if (bounds.after_to(at)) f.after_to += qty;
  }));
  KV_TRY(by_product.each(conn, kFlows, params, [&](Flow& f, const db::Statement& row) {
    const std::string_view at = row.col_view(1);
    if (bounds.in_range(at)) {
      f.in_range += row.col_double(2);
      f.out_range += row.col_double(3);
    }
    if (bounds.after_to(at)) {
      f.in_after += row.col_double(2);
      f.out_after += row.col_double(3);
    }
  }));
  KV_TRY(by_product.each(conn, kLayerValues, params, [](Flow& f, const db::Statement& row) {
    f.layer_now = row_get_number(row, 1);
  }));

  // For a past end the closing value is the layers' value now worked back over the later flows,
  // valued for the closing quantity; the opening value is worked back from it over the range's.
  const bool past_end = params.last_day && *params.last_day < params.today;
  std::vector<const Flow*> shown;
  double masuk = 0, keluar = 0, stok_akhir = 0, nilai_awal = 0, nilai_masuk = 0, tersedia = 0,
         nilai_keluar = 0, nilai_akhir = 0;
  for (Flow& f : flows) {
    f.stok_awal = f.stock_now - f.from_onward;
    f.stok_akhir = f.stock_now - f.after_to;
    // Without a search: the products that moved in the range or hold stock at either end of it.
    if (!params.pattern && f.period_rows == 0 && f.stok_awal == 0 && f.stok_akhir == 0) continue;
    f.nilai_akhir = past_end
                        ? stock_valuation(f.stok_akhir, (f.layer_now - f.in_after) + f.out_after)
                        : f.layer_now;
    f.nilai_awal = stock_valuation(f.stok_awal, (f.nilai_akhir - f.in_range) + f.out_range);
    masuk += f.masuk;
    keluar += f.keluar;
    stok_akhir += f.stok_akhir;
    nilai_awal += f.nilai_awal;
    nilai_masuk += f.in_range;
    tersedia += f.nilai_awal + f.in_range;
    nilai_keluar += f.out_range;
    nilai_akhir += f.nilai_akhir;
    shown.push_back(&f);
  }
  // By name, as the engine orders text; products of one name by id.
  std::sort(shown.begin(), shown.end(), [](const Flow* a, const Flow* b) {
    return std::tie(a->name, a->id) < std::tie(b->name, b->id);
  });
  const auto total = static_cast<std::int64_t>(shown.size());
  json::Object summary{{"product_count", total},
                       {"total_masuk", masuk},
                       {"total_keluar", keluar},
                       {"total_stok_akhir", stok_akhir},
                       {"total_nilai_stok_awal", nilai_awal},
                       {"total_nilai_stok_masuk", nilai_masuk},
                       {"total_nilai_produk_tersedia", tersedia},
                       {"total_nilai_stok_keluar", nilai_keluar},
                       {"total_nilai_stok_akhir", nilai_akhir}};
  json::Array items;
  const Window window = page_window(params.paging, shown.size());
  for (std::size_t i = window.first; i < window.last; ++i) items.push_back(movement_row(*shown[i]));
  return reply_frame(params, total, std::move(items), std::move(summary));
}

}  // namespace kv::reports
