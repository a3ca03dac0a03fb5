// A shop's two years of trade, written row by row through prepared statements in one
// transaction (see shop_seed.hpp).
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "shop_seed.hpp"

namespace kvbench {

namespace {

constexpr int kProducts = 5000;
// About three open layers per product.
constexpr std::int64_t kOpenLayers = 3 * kProducts;
constexpr int kCustomers = 2000;
constexpr int kSuppliers = 100;
constexpr std::int64_t kSpanSeconds = 730LL * 86400;

// The kinds of row an id is made for, so that two kinds never share one.
enum Kind : std::uint64_t {
  kProduct = 1,
  kUnit,
  kCategory,
  kCustomer,
  kSupplier,
  kSale,
  kLine,
  kLineCost,
  kLineCost2,
  kMove,
  kReceivable,
  kReceivablePay,
  kPurchase,
  kPurchaseLine,
  kLayer,
  kPayable,
  kPayablePay,
  kSaleReturn,
  kSaleReturnLine,
  kSaleReturnCost,
  kPurchaseReturn,
  kPurchaseReturnLine,
  kPurchaseReturnCost,
  kAdjustment,
  kAdjustmentCost,
  kUsage,
  kUsageCost,
  kExpense,
  kExpenseCategory,
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A version 4 UUID's shape, as the program writes them, the same for the same kind and number.
std::string uuid(Kind kind, std::int64_t n) {
  const std::uint64_t a =
      mix((static_cast<std::uint64_t>(kind) << 40) ^ static_cast<std::uint64_t>(n));
  const std::uint64_t b = mix(a);
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | (b >> 50)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return out;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) and "YYYY-MM-DD" of a moment.
std::string moment(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char out[24];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &utc);
  return out;
}
std::string day(std::int64_t at) {
  return moment(at).substr(0, 10);
}

// One prepared INSERT; row(...) binds its values in order and runs it.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      fault_ = std::string(sql) + ": " + sqlite3_errmsg(db);
    }
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;

  template <class... Values>
  void row(const Values&... values) {
    if (!fault_.empty()) return;
    int i = 0;
    (bind(++i, values), ...);
    if (sqlite3_step(stmt_) != SQLITE_DONE) fault_ = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
  }
  const std::string& fault() const { return fault_; }

 private:
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, int v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void bind(int i, std::nullptr_t) { sqlite3_bind_null(stmt_, i); }
  void bind(int i, const char* v) { sqlite3_bind_text(stmt_, i, v, -1, SQLITE_STATIC); }
  void bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string fault_;
};

kv::Status exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return kv::Ok{};
  std::string text = error ? error : "?";
  sqlite3_free(error);
  return kv::Error{500, sql.substr(0, 80) + ": " + text};
}

std::string one_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(stmt);
  return out;
}

struct Product {
  std::string id, unit_id, name;
  bool service;
  double price, cost;
};

// The rows, in the order of their references. `user` writes every document.
class Writer {
 public:
  Writer(sqlite3* db, std::int64_t lines, std::string user)
      : db_(db), lines_(lines), user_(std::move(user)), start_(std::time(nullptr) - kSpanSeconds) {}

  kv::Status run() {
    masters();
    purchases();
    sales();
    stock_documents();
    expenses();
    for (const Insert* i : inserts_) {
      if (!i->fault().empty()) return kv::Error{500, i->fault()};
    }
    Insert stock(db_, "UPDATE products SET stock_base = ? WHERE id = ?");
    for (int p = 0; p < kProducts; ++p) {
      if (!products_[p].service) stock.row(stock_[p], products_[p].id);
    }
    if (!stock.fault().empty()) return kv::Error{500, stock.fault()};
    return kv::Ok{};
  }

 private:
  Insert& insert(const char* sql) {
    owned_.emplace_back(std::make_unique<Insert>(db_, sql));
    inserts_.push_back(owned_.back().get());
    return *owned_.back();
  }

  std::int64_t at(std::int64_t n, std::int64_t of) const {
    return start_ + static_cast<std::int64_t>(static_cast<double>(n) * kSpanSeconds /
                                              static_cast<double>(of));
  }
  std::int64_t now() const { return start_ + kSpanSeconds; }

  void masters() {
    Insert& category = insert("INSERT INTO categories (id, name) VALUES (?, ?)");
    for (int c = 0; c < 20; ++c)
      category.row(uuid(kCategory, c), "Kategori " + std::to_string(c + 1));
    Insert& product = insert(
        "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
        "price_sell, stock_base, min_stock_base, category_id) VALUES (?, ?, ?, ?, 'pcs', ?, ?, 0, "
        "?, ?)");
    Insert& unit = insert(
        "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, "
        "price_buy, price_sell, is_base, is_default_sale) VALUES (?, ?, 'pcs', 1, ?, ?, ?, 1, 1)");
    for (int p = 0; p < kProducts; ++p) {
      Product item{uuid(kProduct, p), uuid(kUnit, p),   "Produk " + std::to_string(p + 1),
                   p % 25 == 24,      1500.0 + p % 700, 1000.0 + p % 500};
      char sku[16], barcode[16];
      std::snprintf(sku, sizeof sku, "BRG-%05d", p + 1);
      std::snprintf(barcode, sizeof barcode, "899%09d", p + 1);
      product.row(item.id, item.name, sku, item.service ? "jasa" : "barang", item.cost, item.price,
                  p % 3 == 0 ? 10.0 : 0.0, uuid(kCategory, p % 20));
      unit.row(item.unit_id, item.id, barcode, item.cost, item.price);
      products_.push_back(std::move(item));
    }
    stock_.assign(kProducts, 0.0);
    Insert& customer = insert("INSERT INTO customers (id, name, phone) VALUES (?, ?, ?)");
    for (int c = 0; c < kCustomers; ++c) {
      customer.row(uuid(kCustomer, c), "Pelanggan " + std::to_string(c + 1),
                   "0812" + std::to_string(1000000 + c));
    }
    Insert& supplier = insert("INSERT INTO suppliers (id, name) VALUES (?, ?)");
    for (int s = 0; s < kSuppliers; ++s)
      supplier.row(uuid(kSupplier, s), "Pemasok " + std::to_string(s + 1));
  }

  // A goods product for the n-th line of a kind: services are skipped.
  int goods(std::int64_t n, std::int64_t step) const {
    int p = static_cast<int>((n * step) % kProducts);
    return products_[p].service ? p - 1 : p;
  }

  void move(int p, double qty, const char* type, const std::string& reference,
            const std::string& when) {
    moves_->row(uuid(kMove, moves_made_++), products_[p].id, qty, type, reference, user_, when);
    stock_[p] += qty;
  }

  // Purchases of 10 lines, one line for every ten sale lines; 5 % on credit; one in ten sends a
  // unit of its first line back two days later.
  void purchases() {
    moves_ = &insert(
        "INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, "
        "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    Insert& purchase = insert(
        "INSERT INTO purchases (id, invoice_no, supplier_id, subtotal, total, payment_method, "
        "payment_status, paid_amount, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)");
    Insert& line = insert(
        "INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, "
        "unit_name, qty, qty_base, unit_cost, subtotal) VALUES (?, ?, ?, ?, ?, 'pcs', ?, ?, ?, ?)");
    Insert& layer = insert(
        "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
        "qty_initial, qty_remaining, created_at) VALUES (?, ?, 'purchase', ?, ?, ?, ?, ?)");
    Insert& payable = insert(
        "INSERT INTO payables (id, purchase_id, supplier_id, amount, paid_amount, due_date, "
        "status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert& payment = insert(
        "INSERT INTO payable_payments (id, payable_id, amount, payment_method, paid_at, "
        "created_by) VALUES (?, ?, ?, 'transfer', ?, ?)");
    Insert& back = insert(
        "INSERT INTO purchase_returns (id, return_no, purchase_id, total, created_by, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?)");
    Insert& back_line = insert(
        "INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, "
        "product_id, product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal) "
        "VALUES (?, ?, ?, ?, ?, ?, 'pcs', 1, 1, ?, ?)");
    Insert& back_cost = insert(
        "INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, "
        "qty_base, unit_cost, subtotal_cost) VALUES (?, ?, ?, 1, ?, ?)");

    layers_ = std::max<std::int64_t>(10, lines_ / 10);
    const std::int64_t count = layers_ / 10;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::string id = uuid(kPurchase, k);
      const std::string when = moment(at(k, count));
      const bool credit = k % 20 == 0;
      double total = 0;
      for (std::int64_t l = k * 10; l < k * 10 + 10; ++l) {
        const int p = goods(l, 7919);
        const double qty = 10.0 + static_cast<double>(l % 20);
        const Product& item = products_[p];
        line.row(uuid(kPurchaseLine, l), id, item.id, item.unit_id, item.name, qty, qty, item.cost,
                 qty * item.cost);
        // First in, first out leaves a product's stock in its last few layers: only the
        // latest purchases hold any, however long the history.
        layer.row(uuid(kLayer, l), item.id, uuid(kPurchaseLine, l), item.cost, qty,
                  l >= layers_ - kOpenLayers ? qty * 0.3 : 0.0, when);
        move(p, qty, "purchase", id, when);
        total += qty * item.cost;
      }
      const double paid = credit ? total / 2 : total;
      purchase.row(id, "BL-" + std::to_string(100000000 + k), uuid(kSupplier, k % kSuppliers),
                   total, total, credit ? "kredit" : "tunai", credit ? "partial" : "paid", paid,
                   user_, when);
      if (credit) {
        const std::string debt = uuid(kPayable, k);
        payable.row(debt, id, uuid(kSupplier, k % kSuppliers), total, paid,
                    day(at(k, count) + 30 * 86400), "partial", when);
        payment.row(uuid(kPayablePay, k), debt, paid,
                    moment(std::min(at(k, count) + 5 * 86400, now())), user_);
      }
      if (k % 10 == 0) {
        const std::int64_t l = k * 10;
        const int p = goods(l, 7919);
        const Product& item = products_[p];
        const std::string ret = uuid(kPurchaseReturn, k);
        const std::string ret_when = moment(std::min(at(k, count) + 2 * 86400, now()));
        back.row(ret, "RB-" + std::to_string(100000000 + k), id, item.cost, user_, ret_when);
        back_line.row(uuid(kPurchaseReturnLine, k), ret, uuid(kPurchaseLine, l), item.id, item.name,
                      item.unit_id, item.cost, item.cost);
        back_cost.row(uuid(kPurchaseReturnCost, k), uuid(kPurchaseReturnLine, k), uuid(kLayer, l),
                      item.cost, item.cost);
        move(p, -1, "return", ret, ret_when);
      }
    }
  }

  // Sales of four lines (one line in 25 a service); 5 % on credit, with a customer and a
  // receivable paid in two halves (the second once 60 days have passed); one in ten with a
  // receipt discount, one in five taxed at 11 %; 1 % return their first line a day later.
  void sales() {
    Insert& sale = insert(
        "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, total, "
        "payment_method, payment_status, paid_amount, created_by, created_at, tax_amount, "
        "tax_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert& line = insert(
        "INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, "
        "product_type, qty, qty_base, unit_price, subtotal) VALUES (?, ?, ?, ?, ?, 'pcs', ?, ?, ?, "
        "?, ?)");
    Insert& cost = insert(
        "INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, "
        "subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)");
    Insert& receivable = insert(
        "INSERT INTO receivables (id, sale_id, customer_id, amount, paid_amount, due_date, status, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert& payment = insert(
        "INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, paid_at, "
        "note, created_by) VALUES (?, ?, ?, 'tunai', ?, ?, ?)");
    Insert& back = insert(
        "INSERT INTO sale_returns (id, return_no, sale_id, total, refund_method, created_by, "
        "created_at, cash_refund) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert& back_line = insert(
        "INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, "
        "product_name, unit_id, unit_name, product_type, qty, qty_base, unit_price, subtotal) "
        "VALUES (?, ?, ?, ?, ?, ?, 'pcs', ?, 1, 1, ?, ?)");
    Insert& back_cost = insert(
        "INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, "
        "unit_cost, subtotal_cost) VALUES (?, ?, ?, 1, ?, ?)");

    const std::int64_t count = lines_ / 4;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string id = uuid(kSale, i);
      const std::int64_t t = at(i, count);
      const std::string when = moment(t);
      const bool credit = i % 20 == 0;
      double subtotal = 0;
      for (std::int64_t j = i * 4; j < i * 4 + 4; ++j) {
        const int p = static_cast<int>((j * 104729) % kProducts);
        const Product& item = products_[p];
        const double qty = 1.0 + static_cast<double>(j % 3);
        const std::string line_id = uuid(kLine, j);
        line.row(line_id, id, item.id, item.unit_id, item.name, item.service ? "jasa" : "barang",
                 qty, qty, item.price, qty * item.price);
        subtotal += qty * item.price;
        if (item.service) continue;
        // One goods line in ten took from a second layer as well.
        const std::int64_t layer = (j * 31) % layers_;
        cost.row(uuid(kLineCost, j), line_id, uuid(kLayer, layer), qty, item.cost, qty * item.cost);
        if (j % 10 == 0)
          cost.row(uuid(kLineCost2, j), line_id, uuid(kLayer, (layer + 1) % layers_), 1.0, 900.0,
                   900.0);
        move(p, -qty, "sale", id, when);
      }
      const double discount = i % 10 == 0 ? 1000 : 0;
      const double tax = i % 5 == 0 ? std::round((subtotal - discount) * 0.11) : 0;
      const double total = subtotal - discount + tax;
      const bool settled = now() - t > 60 * 86400;
      const double paid = credit ? (settled ? total : total / 2) : total;
      const bool named = credit || i % 3 == 0;
      const std::string customer = uuid(kCustomer, (i * 7) % kCustomers);
      sale.row(id, "JL-" + std::to_string(1000000000 + i), named ? customer.c_str() : nullptr,
               subtotal, discount, total,
               credit ? "kredit"
                      : (i % 4 == 0   ? "tunai"
                         : i % 4 == 1 ? "qris"
                                      : "transfer"),
               credit && !settled ? "partial" : "paid", paid, user_, when, tax,
               i % 5 == 0 ? 11.0 : 0.0);
      if (credit) {
        const std::string debt = uuid(kReceivable, i);
        receivable.row(debt, id, customer, total, paid, day(t + 30 * 86400),
                       settled ? "paid" : "partial", when);
        payment.row(uuid(kReceivablePay, 2 * i), debt, total / 2,
                    moment(std::min(t + 7 * 86400, now())), "Cicilan 1", user_);
        if (settled) {
          payment.row(uuid(kReceivablePay, 2 * i + 1), debt, total / 2, moment(t + 45 * 86400),
                      "Cicilan 2", user_);
        }
      }
      if (i % 100 == 50) {
        const std::int64_t j = i * 4;
        const int p = static_cast<int>((j * 104729) % kProducts);
        const Product& item = products_[p];
        const std::string ret = uuid(kSaleReturn, i);
        const std::string ret_when = moment(std::min(t + 86400, now()));
        back.row(ret, "RJ-" + std::to_string(1000000000 + i), id, item.price,
                 credit ? "kredit" : "tunai", user_, ret_when, credit ? 0.0 : item.price);
        back_line.row(uuid(kSaleReturnLine, i), ret, uuid(kLine, j), item.id, item.name,
                      item.unit_id, item.service ? "jasa" : "barang", item.price, item.price);
        if (!item.service) {
          back_cost.row(uuid(kSaleReturnCost, i), uuid(kSaleReturnLine, i),
                        uuid(kLayer, (j * 31) % layers_), item.cost, item.cost);
          move(p, 1, "return", ret, ret_when);
        }
      }
    }
  }

  // One correction and one internal usage for every 200 sale lines; every other correction
  // takes stock away with its internal expense.
  void stock_documents() {
    const std::string lost =
        one_text(db_, "SELECT id FROM expense_categories WHERE name = 'Selisih Persediaan'");
    const std::string used =
        one_text(db_, "SELECT id FROM expense_categories WHERE name = 'Pemakaian Barang'");
    expense_ = &insert(
        "INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, "
        "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert& adjustment = insert(
        "INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason, "
        "total_cost, expense_id, created_by, created_at) VALUES (?, ?, 20, ?, ?, ?, ?, ?, ?, ?)");
    Insert& adjustment_cost = insert(
        "INSERT INTO stock_adjustment_costs (id, stock_adjustment_id, layer_id, qty_base, "
        "unit_cost, subtotal_cost) VALUES (?, ?, ?, 2, 1200, 2400)");
    Insert& usage = insert(
        "INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date, "
        "note, created_by, created_at) VALUES (?, ?, 1, 1300, ?, ?, 'Pemakaian toko', ?, ?)");
    Insert& usage_cost = insert(
        "INSERT INTO stock_usage_costs (id, stock_usage_id, layer_id, qty_base, unit_cost, "
        "subtotal_cost) VALUES (?, ?, ?, 1, 1300, 1300)");
    const std::int64_t count = std::max<std::int64_t>(1, lines_ / 200);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t t = at(i, count) + 1800;
      const std::string when = moment(t);
      const int p = goods(i, 31);
      const bool minus = i % 2 == 0;
      const std::string id = uuid(kAdjustment, i);
      const std::string expense = uuid(kExpense, 2 * i);
      if (minus) {
        expense_->row(expense, lost, 2400.0, day(t), "internal", "Koreksi stok", user_, when);
        adjustment_cost.row(uuid(kAdjustmentCost, i), id, uuid(kLayer, (i * 20) % layers_));
      }
      adjustment.row(id, products_[p].id, minus ? 18.0 : 23.0, minus ? -2.0 : 3.0,
                     minus ? "rusak" : "opname", minus ? 2400.0 : 3600.0,
                     minus ? expense.c_str() : nullptr, user_, when);
      move(p, minus ? -2 : 3, "adjustment", id, when);

      const int q = goods(i, 37);
      const std::string use = uuid(kUsage, i);
      const std::string use_expense = uuid(kExpense, 2 * i + 1);
      const std::string use_when = moment(t + 3600);
      expense_->row(use_expense, used, 1300.0, day(t + 3600), "internal", "Pemakaian toko", user_,
                    use_when);
      usage.row(use, products_[q].id, use_expense, day(t + 3600), user_, use_when);
      usage_cost.row(uuid(kUsageCost, i), use, uuid(kLayer, (i * 20 + 1) % layers_));
      move(q, -1, "usage", use, use_when);
    }
  }

  // One expense entered by hand for every 50 sale lines, in ten categories of their own.
  void expenses() {
    Insert& category = insert("INSERT INTO expense_categories (id, name) VALUES (?, ?)");
    for (int c = 0; c < 10; ++c)
      category.row(uuid(kExpenseCategory, c), "Biaya " + std::to_string(c + 1));
    const std::int64_t count = std::max<std::int64_t>(1, lines_ / 50);
    const std::int64_t base = 2 * std::max<std::int64_t>(1, lines_ / 200);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t t = at(i, count) + 600;
      expense_->row(uuid(kExpense, base + i), uuid(kExpenseCategory, i % 10),
                    10000.0 + (i % 50) * 1000.0, day(t), "tunai", "Biaya " + std::to_string(i + 1),
                    user_, moment(t));
    }
  }

  sqlite3* db_;
  std::int64_t lines_;
  std::string user_;
  std::int64_t start_;
  std::int64_t layers_ = 0;
  std::vector<Product> products_;
  std::vector<double> stock_;
  std::vector<std::unique_ptr<Insert>> owned_;
  std::vector<const Insert*> inserts_;
  Insert* moves_ = nullptr;
  Insert* expense_ = nullptr;
  std::int64_t moves_made_ = 0;
};

}  // namespace

kv::Status write_history_shop(const std::filesystem::path& db_file, std::int64_t sale_lines) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return kv::Error{500, "open " + db_file.string()};
  }
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close(db); }
  } close{db};
  // The indexes are made again after the rows, a sort each instead of a random insert a row;
  // the journal is only the few pages the server wrote.
  std::vector<std::string> indexes;
  {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1,
        &stmt, nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    KV_TRY(exec(
        db,
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000; "
        "PRAGMA foreign_keys = OFF"));
    for (const auto& name : names) KV_TRY(exec(db, "DROP INDEX \"" + name + "\""));
  }
  const std::string user =
      one_text(db, "SELECT id FROM users WHERE role = 'owner' ORDER BY created_at LIMIT 1");
  if (user.empty()) return kv::Error{500, "no owner in " + db_file.string()};
  KV_TRY(exec(db, "BEGIN"));
  Writer writer(db, sale_lines, user);
  if (auto done = writer.run(); !done) {
    (void)exec(db, "ROLLBACK");
    return done;
  }
  for (const auto& sql : indexes) {
    if (auto done = exec(db, sql); !done) {
      (void)exec(db, "ROLLBACK");
      return done;
    }
  }
  KV_TRY(exec(db, "COMMIT"));
  return exec(db, "PRAGMA journal_mode = WAL");
}

}  // namespace kvbench
