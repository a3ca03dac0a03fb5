#include "core/startup/repairs.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/migrations.hpp"

namespace kv::startup {

using db::Connection;

// Purchase layers cost what their line cost per base unit; the cost records taken from a
// layer follow the layer. Only rows whose value differs are written, so a start over sound
// data writes nothing. The cost records are matched against a compact copy of the layer
// costs: one key lookup per record instead of two, which halves the pass on a large shop.
constexpr std::string_view kRepricePurchaseLayers =
    "UPDATE inventory_layers AS l SET unit_cost = CAST(p.subtotal AS REAL) / p.qty_base "
    "FROM purchase_items AS p "
    "WHERE l.source_type = 'purchase' AND p.id = l.source_id AND p.qty_base > 0 "
    "AND l.unit_cost IS NOT CAST(p.subtotal AS REAL) / p.qty_base";
constexpr std::string_view kCreateLayerCosts =
    "CREATE TEMP TABLE IF NOT EXISTS layer_cost_copy "
    "(id TEXT PRIMARY KEY, unit_cost REAL NOT NULL) WITHOUT ROWID";
constexpr std::string_view kClearLayerCosts = "DELETE FROM temp.layer_cost_copy";
constexpr std::string_view kCopyLayerCosts =
    "INSERT INTO temp.layer_cost_copy (id, unit_cost) "
    "SELECT id, unit_cost FROM inventory_layers WHERE id IS NOT NULL AND unit_cost IS NOT NULL";
constexpr std::string_view kRepriceCostRecords[] = {
    "UPDATE sale_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
    "UPDATE sale_return_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
    "UPDATE purchase_return_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
};

Status repair_layer_costs(Connection& conn) {
  auto layers = conn.execute(kRepricePurchaseLayers);
  if (!layers) return std::move(layers).error();
  KV_TRY(conn.exec(kCreateLayerCosts));
  for (std::string_view sql : {kClearLayerCosts, kCopyLayerCosts}) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  for (std::string_view sql : kRepriceCostRecords) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  auto cleared = conn.execute(kClearLayerCosts);
  if (!cleared) return std::move(cleared).error();
  return Ok{};
}

// Movements of a sale or purchase that is gone. The movements written when a return is
// undone name the return, not a sale or purchase, and are kept as history.
constexpr std::string_view kDeleteOrphanMovements[] = {
    "DELETE FROM stock_movements WHERE reference_id IS NOT NULL "
    "AND ((movement_type = 'sale' AND COALESCE(note, '') <> 'Batalkan retur penjualan') "
    "OR (movement_type = 'return' AND COALESCE(note, '') = 'Penjualan dibatalkan')) "
    "AND NOT EXISTS (SELECT 1 FROM sales s WHERE s.id = stock_movements.reference_id)",
    "DELETE FROM stock_movements WHERE reference_id IS NOT NULL "
    "AND ((movement_type = 'purchase' AND COALESCE(note, '') <> 'Batalkan retur pembelian') "
    "OR (movement_type = 'return' AND COALESCE(note, '') = 'Pembelian dibatalkan')) "
    "AND NOT EXISTS (SELECT 1 FROM purchases p WHERE p.id = stock_movements.reference_id)",
};

Status delete_orphan_movements(Connection& conn) {
  for (std::string_view sql : kDeleteOrphanMovements) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

namespace {

// Raised when a repair is added or changed, so that every shop runs the new one once.
constexpr std::string_view kRepairsVersion = "repairs-3";

// What the mark is made for: the repairs, the schema steps and this very file (none for a
// database in memory, whose mark ends with it).
std::string sound_fingerprint(Connection& conn) {
  std::string out =
      std::string(kRepairsVersion) + "/" + std::to_string(db::migration_step_count()) + "/";
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  struct stat st {};
  if (file != nullptr && *file != '\0' && ::stat(file, &st) == 0) {
    out += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return out;
}

}  // namespace

Result<bool> data_known_sound(Connection& conn) {
  auto stmt = conn.query("SELECT fingerprint FROM data_checks WHERE id = 1");
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row && stmt->col_text(0) == sound_fingerprint(conn);
}

Status mark_data_sound(Connection& conn) {
  auto done = conn.execute(
      "INSERT INTO data_checks (id, fingerprint) VALUES (1, ?1) "
      "ON CONFLICT (id) DO UPDATE SET fingerprint = ?1",
      sound_fingerprint(conn));
  if (!done) return std::move(done).error();
  return Ok{};
}

namespace {

// One kind of debt: the documents whose debt shows paid above its amount or whose returns
// refunded more than their totals, a document's debt, its returns newest first, and the writes.
struct OverpaidSql {
  std::string_view documents;
  std::string_view debt;          // paid_amount, amount of document ?1's first debt
  std::string_view returns;       // id, total, cash_refund of document ?1's, newest first
  std::string_view set_refund;    // cash_refund ?1 of return ?2
  std::string_view set_debt;      // paid_amount ?1, status ?2 of document ?3's debts
  std::string_view set_document;  // paid_amount ?1, payment_status ?2 of document ?3
};

constexpr OverpaidSql kOverpaid[] = {
    {"SELECT sale_id FROM receivables WHERE paid_amount > amount + 0.0001 UNION "
     "SELECT sale_id FROM sale_returns WHERE cash_refund > total + 0.0001",
     "SELECT paid_amount, amount FROM receivables WHERE sale_id = ?1 ORDER BY rowid LIMIT 1",
     "SELECT id, total, cash_refund FROM sale_returns WHERE sale_id = ?1 "
     "ORDER BY created_at DESC, rowid DESC",
     "UPDATE sale_returns SET cash_refund = ?1 WHERE id = ?2",
     "UPDATE receivables SET paid_amount = ?1, status = ?2 WHERE sale_id = ?3",
     "UPDATE sales SET paid_amount = ?1, payment_status = ?2 WHERE id = ?3"},
    {"SELECT purchase_id FROM payables WHERE paid_amount > amount + 0.0001 UNION "
     "SELECT purchase_id FROM purchase_returns WHERE cash_refund > total + 0.0001",
     "SELECT paid_amount, amount FROM payables WHERE purchase_id = ?1 ORDER BY rowid LIMIT 1",
     "SELECT id, total, cash_refund FROM purchase_returns WHERE purchase_id = ?1 "
     "ORDER BY created_at DESC, rowid DESC",
     "UPDATE purchase_returns SET cash_refund = ?1 WHERE id = ?2",
     "UPDATE payables SET paid_amount = ?1, status = ?2 WHERE purchase_id = ?3",
     "UPDATE purchases SET paid_amount = ?1, payment_status = ?2 WHERE id = ?3"},
};

constexpr double kSpeck = 0.0001;

Status run(Connection& conn, std::string_view sql, const auto&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

std::string_view status_of(double paid, double amount) {
  if (paid >= amount - kSpeck) return "paid";
  return paid > kSpeck ? "partial" : "unpaid";
}

struct Refund {
  std::string return_id;
  double total = 0;
  double refund = 0;
};

// What a debt was paid past its amount, and what a return refunded past its own total, is cash
// that went back: it is spread over the document's returns newest first, each up to its own
// total, and what none can carry stays on the debt (paid above its amount, nothing owed). The
// debt's paid amount and the refunds together stay what they were.
Status settle_document(Connection& conn, const OverpaidSql& kind, const std::string& id) {
  double paid = 0, amount = 0;
  {
    auto stmt = conn.query(kind.debt, id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // A return's refund past its total without a debt: nothing to balance it against.
    if (!*row) return Ok{};
    paid = stmt->col_double(0);
    amount = stmt->col_double(1);
  }
  std::vector<Refund> returns;
  {
    auto stmt = conn.query(kind.returns, id);
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      returns.push_back({stmt->col_text(0), stmt->col_double(1), stmt->col_double(2)});
    }
  }
  double excess = std::max(paid - amount, 0.0);
  double kept = paid - excess;
  std::vector<double> refunds;
  for (const Refund& r : returns) {
    const double carried = std::clamp(r.refund, 0.0, std::max(r.total, 0.0));
    excess += r.refund - carried;
    refunds.push_back(carried);
  }
  for (std::size_t i = 0; i < returns.size() && excess > kSpeck; ++i) {
    const double more = std::min(excess, std::max(returns[i].total, 0.0) - refunds[i]);
    if (more <= 0) continue;
    refunds[i] += more;
    excess -= more;
  }
  kept += excess;
  for (std::size_t i = 0; i < returns.size(); ++i) {
    if (refunds[i] != returns[i].refund) {
      KV_TRY(run(conn, kind.set_refund, refunds[i], returns[i].return_id));
    }
  }
  if (kept == paid) return Ok{};
  const std::string_view status = status_of(kept, amount);
  KV_TRY(run(conn, kind.set_debt, kept, status, id));
  return run(conn, kind.set_document, kept, status, id);
}

}  // namespace

Status settle_overpaid_debts(Connection& conn) {
  for (const OverpaidSql& kind : kOverpaid) {
    std::vector<std::string> documents;
    {
      auto stmt = conn.query(kind.documents);
      if (!stmt) return std::move(stmt).error();
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).error();
        if (!*row) break;
        documents.push_back(stmt->col_text(0));
      }
    }
    for (const std::string& id : documents) KV_TRY(settle_document(conn, kind, id));
  }
  return Ok{};
}

}  // namespace kv::startup
