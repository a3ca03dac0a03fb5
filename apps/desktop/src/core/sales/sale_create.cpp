#include "core/sales/sale_create.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/db/document_number.hpp"
#include "core/db/storage.hpp"
#include "core/db/transaction.hpp"
#include "core/json/decode.hpp"
#include "core/sales/cart_lines.hpp"
#include "core/sales/sale_detail.hpp"
#include "core/sales/till_check.hpp"
#include "core/util/dates.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::sales {

namespace {

// What a down payment may pass the total by (the till's rounding).
constexpr double kPaidTolerance = 0.0001;

constexpr std::string_view kMethodSql =
    "SELECT is_credit FROM payment_methods WHERE id = ? AND is_active = 1";
constexpr std::string_view kInsertSaleSql =
    "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax_amount, tax_rate, "
    "total, payment_method, payment_status, paid_amount, change_amount, created_by, "
    "idempotency_key, idempotency_digest, taken_over_from) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kKeyedSaleSql =
    "SELECT id, change_amount, invoice_no, payment_status, total, idempotency_digest FROM sales "
    "WHERE idempotency_key = ?";
constexpr std::string_view kUserSql = "SELECT 1 FROM users WHERE id = ?";
constexpr std::string_view kInsertReceivableSql =
    "INSERT INTO receivables (id, sale_id, customer_id, amount, paid_amount, due_date, status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// Whether the active method is a credit method; 400 when blank, unknown or switched off.
Result<bool> method_is_credit(db::Connection& conn, const std::string& method) {
  if (trim_unicode_space(method).empty()) return bad_request("Metode bayar wajib dipilih");
  auto stmt = conn.query(kMethodSql, method);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return bad_request("Metode bayar tidak valid atau nonaktif");
  return !stmt->is_null(0) && stmt->col_int(0) == 1;
}

// The amount handed over: a credit sale's down payment from 0 up to the total, a cash payment
// within the money range.
Status check_paid_amount(bool credit, double paid, double total) {
  if (credit) {
    if (!numbers::money_ok(paid)) return bad_request("Uang muka tidak valid");
    if (paid > total + kPaidTolerance) return bad_request("Uang muka melebihi total");
    return Ok{};
  }
  if (!numbers::money_ok(paid)) return bad_request("Jumlah bayar tidak valid");
  return Ok{};
}

// The cashier a sale is taken over from: none when the caller made it; 400 for no such user.
Result<std::optional<std::string>> taken_over_from(db::Connection& conn, std::string_view caller,
                                                   const std::optional<std::string>& from) {
  if (!from || *from == caller) return std::optional<std::string>{};
  auto stmt = conn.query(kUserSql, *from);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return bad_request("Kasir asal penjualan tidak dikenal");
  return from;
}

// A sale's reply: the stored sale as its detail reads it for a till's sale, else the five members.
Result<json::Value> sale_reply(db::Connection& conn, bool till, const std::string& id,
                               double change, const std::string& number, std::string_view status,
                               double total) {
  if (till) return load_sale_detail(conn, id);
  return json::Value(json::Object{{"change_amount", change},
                                  {"id", id},
                                  {"invoice_no", number},
                                  {"payment_status", status},
                                  {"total", total}});
}

// The decoded request as JSON, member by member: records as objects (keys ascending), absent
// members as null.
json::Value canonical(const std::string& text) {
  return json::Value(text);
}
json::Value canonical(double number) {
  return json::Value(number);
}
template <class Record, class = std::enable_if_t<json::is_record<Record>::value>>
json::Value canonical(const Record& record);
template <class T>
json::Value canonical(const std::optional<T>& maybe) {
  return maybe ? canonical(*maybe) : json::Value();
}
template <class T>
json::Value canonical(const std::vector<T>& list) {
  json::Array out;
  for (const T& item : list) out.push_back(canonical(item));
  return json::Value(std::move(out));
}
template <class Record, class>
json::Value canonical(const Record& record) {
  Record copy = record;
  json::Object out;
  auto member = [&out](std::string_view name, const auto& field) {
    out.emplace(std::string(name), canonical(field));
  };
  copy.visit(member);
  return json::Value(std::move(out));
}

// The request as the sale is made from it: an absent discount is 0, a line's too, and an empty
// unit id names no unit (the base unit).
CreateSaleReq as_made(CreateSaleReq req) {
  if (!req.discount) req.discount = 0.0;
  for (CartItemInput& item : req.items) {
    if (!item.discount) item.discount = 0.0;
    if (item.unit_id && item.unit_id->empty()) item.unit_id.reset();
  }
  return req;
}

// SHA-256 (hex) of a request in one canonical form: the same members give the same digest
// however the body was written (member order, white space, 1 or 1.0, null or absent). Who sends a
// kept sale on is no part of the sale: a cart taken over is the cart its key made.
Result<std::string> sale_request_digest(const CreateSaleReq& req) {
  json::Value form = canonical(req);
  form.as_object().erase("taken_over_from");
  const std::string text = json::dump(form);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return Error{500, "SHA-256 gagal"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// The till's key and the digests of the request it came with: as the sale is made from it
// (as_made), and as it was sent, which sales keyed before the defaults were applied hold.
struct Keyed {
  std::string_view key;
  std::string digest;
  std::string as_sent;
};

Result<Keyed> keyed_request(std::string_view key, const CreateSaleReq& req) {
  auto digest = sale_request_digest(as_made(req));
  if (!digest) return std::move(digest).error();
  auto as_sent = sale_request_digest(req);
  if (!as_sent) return std::move(as_sent).error();
  return Keyed{key, std::move(*digest), std::move(*as_sent)};
}

// The reply of the sale `key` made, or none; 422 when it was made from another request.
Result<std::optional<json::Value>> sale_of_key(db::Connection& conn, const Keyed& keyed,
                                               bool till) {
  std::string id, number, status;
  double change = 0, total = 0;
  {
    auto stmt = conn.query(kKeyedSaleSql, keyed.key);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<json::Value>{};
    // A sale stored before digests were kept answers any request, as it did.
    if (!stmt->is_null(5) && stmt->col_view(5) != keyed.digest &&
        stmt->col_view(5) != keyed.as_sent) {
      return Error{422, std::string(kSaleKeyTakenText)};
    }
    id = stmt->col_text(0);
    change = stmt->col_double(1);
    number = stmt->col_text(2);
    status = stmt->col_text(3);
    total = stmt->col_double(4);
  }
  auto reply = sale_reply(conn, till, id, change, number, status, total);
  if (!reply) return std::move(reply).error();
  return std::optional<json::Value>(std::move(*reply));
}

// A statement of the sale that failed in doubt says so in the sale's words.
Result<json::Value> worded(Result<json::Value> made) {
  if (made || !db::is_in_doubt(made.error())) return made;
  return Error{503, std::string(kSaleInDoubtText)};
}

Result<json::Value> make_sale(db::Connection& conn, std::string_view user_id,
                              const CreateSaleReq& req, const std::optional<Keyed>& key) {
  if (req.expected_total) KV_TRY(check_till_lines(conn, req.items));
  auto cart = price_cart(conn, req.items);
  if (!cart) return std::move(cart).error();
  KV_TRY(check_cart_stock(conn, *cart));
  const double discount = req.discount.value_or(0.0);
  if (!numbers::signed_money_ok(discount)) return bad_request(std::string(kBadDiscountText));

  auto credit = method_is_credit(conn, req.payment_method);
  if (!credit) return std::move(credit).error();
  auto tax = load_tax_settings(conn);
  if (!tax) return std::move(tax).error();
  auto summed = sale_totals(cart->subtotal, discount, *tax);
  if (!summed) return std::move(summed).error();
  const SaleTotals& totals = *summed;
  if (req.expected_total) KV_TRY(check_till_total(*req.expected_total, totals, *tax));
  KV_TRY(check_paid_amount(*credit, req.paid_amount, totals.total));
  auto maker = taken_over_from(conn, user_id, req.taken_over_from);
  if (!maker) return std::move(maker).error();

  std::string_view status = "paid";
  double change = 0;
  if (*credit) {
    status = debt_status(req.paid_amount, totals.total);
  } else {
    if (req.paid_amount < totals.total - kShortPaidTolerance) {
      return bad_request(std::string(kShortPaidText));
    }
    change = std::max(req.paid_amount - totals.total, 0.0);
  }

  // The turn outlives the transaction: it is taken before BEGIN and passed on after the commit
  // or the rollback.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  const bool till = req.expected_total.has_value();
  if (key) {
    // The same cart from another request of the till, in the batch being written or just
    // committed: its answer, which leaves with that batch.
    auto held = sale_of_key(conn, *key, till);
    if (!held) return std::move(held).error();
    if (*held) {
      KV_TRY(tx->commit());
      return std::move(**held);
    }
  }
  tx->if_in_doubt(kSaleInDoubtText, key ? sale_key_mark(key->key) : std::string());
  auto number = db::next_document_number(conn, db::NumberedTable::sales, "JL-");
  if (!number) return std::move(number).error();
  const std::string sale_id = new_uuid();
  auto inserted = conn.execute(
      kInsertSaleSql, sale_id, *number, req.customer_id, cart->subtotal, discount, totals.tax,
      totals.rate, totals.total, req.payment_method, status, req.paid_amount, change, user_id,
      key ? std::optional<std::string_view>(key->key) : std::nullopt,
      key ? std::optional<std::string_view>(key->digest) : std::nullopt, *maker);
  if (!inserted) return std::move(inserted).error();

  for (const CartLine& line : cart->lines) {
    auto item_id = insert_cart_line(conn, false, sale_id, line);
    if (!item_id) return std::move(item_id).error();
    if (line.priced.is_goods()) {
      KV_TRY(issue_line_stock(conn, sale_id, *item_id, line, user_id, std::nullopt));
    }
  }

  if (*credit) {
    if (!req.customer_id) return bad_request("Pelanggan wajib untuk penjualan kredit");
    if (req.due_date && !is_calendar_date(*req.due_date)) {
      return bad_request("Jatuh tempo tidak valid");
    }
    auto receivable =
        conn.execute(kInsertReceivableSql, new_uuid(), sale_id, *req.customer_id, totals.total,
                     req.paid_amount, default_due_date(req.due_date), status);
    if (!receivable) return std::move(receivable).error();
  }
  // The till prints its receipt from the reply: the stored sale as its detail reads it, from
  // inside the transaction.
  auto reply = sale_reply(conn, till, sale_id, change, *number, status, totals.total);
  if (!reply) return std::move(reply).error();
  KV_TRY(tx->commit());
  return reply;
}

}  // namespace

std::string sale_key_mark(std::string_view key) {
  return "sale " + std::string(key);
}

Result<json::Value> create_sale(db::Connection& conn, std::string_view user_id,
                                const CreateSaleReq& req, std::optional<std::string_view> key) {
  if (!key) return worded(make_sale(conn, user_id, req, std::nullopt));
  const bool till = req.expected_total.has_value();
  auto made_keyed = keyed_request(*key, req);
  if (!made_keyed) return std::move(made_keyed).error();
  const Keyed& keyed = *made_keyed;
  auto held = sale_of_key(conn, keyed, till);
  if (!held) return std::move(held).error();
  if (*held) return std::move(**held);
  if (conn.storage().in_doubt(sale_key_mark(keyed.key))) {
    return Error{503, std::string(kSaleInDoubtText)};
  }
  auto made = worded(make_sale(conn, user_id, req, keyed));
  if (made || made.error().status >= 500) return made;
  auto since = sale_of_key(conn, keyed, till);
  if (since && *since) return std::move(**since);
  if (!since && since.error().status == 422) return std::move(since).error();
  return made;
}

}  // namespace kv::sales
