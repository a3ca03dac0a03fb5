// A new sale from the till's cart, written whole in one transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

// The answer to a sale whose commit is in doubt (db/storage.hpp): it may be in the shop after the
// next start. The till keeps the cart and sends it again with its key.
inline constexpr std::string_view kSaleInDoubtText =
    "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Periksa Daftar "
    "Penjualan setelah program dibuka lagi sebelum mengulang.";

// The longest key a till may send.
inline constexpr std::size_t kSaleKeyMaxLength = 200;

// A key sent again with another request than the one its sale was made from (422).
inline constexpr std::string_view kSaleKeyTakenText =
    "Idempotency-Key sudah dipakai untuk penjualan lain";

// The mark a sale of this till's key leaves in db::Storage when its commit is in doubt.
std::string sale_key_mark(std::string_view key);

// Prices every line, checks the goods lines of each product together against its layers, the
// payment method (an active row; credit by its is_credit) and works out tax, total, status and
// change on `conn` before the transaction; with `expected_total` the till's check (till_check.hpp)
// comes first for the lines and before the payment for the total. Then, in one BEGIN IMMEDIATE
// transaction on the same connection: the "JL-" number, the sale, its lines with their
// oldest-first consumption, stock and `sale` movements, and on credit the receivable (a given due
// date must be a calendar date). `conn` must not be inside a transaction. Answers {change_amount,
// id, invoice_no, payment_status, total}; a till's sale (with `expected_total`) the stored sale as
// load_sale_detail reads it, those five among its members, for the receipt. Errors: 400 with the
// messages of the checks (the consumption's shortfall included; "Kasir asal penjualan tidak
// dikenal" for a `taken_over_from` that names no user), 409 of the till's check, 500 with
// the database's text (an unknown customer among them); nothing stays written. A commit in doubt
// answers 503 kSaleInDoubtText.
// `taken_over_from` other than the caller is stored beside created_by (the caller).
// `key`, the till's key of its cart (Idempotency-Key), is stored with the sale beside the digest
// of the request (taken_over_from is no part of it). A key a stored sale holds answers that sale as
// its create answered it and writes nothing: with the same request (by digest; a sale stored before
// digests were kept, with any), else 422 kSaleKeyTakenText. A key whose sale was in doubt in this
// process answers in doubt again. A refusal of the checks before the transaction looks for the key
// once more: the same cart sent a moment before may have been stored meanwhile, and its sale is the
// answer.
Result<json::Value> create_sale(db::Connection& conn, std::string_view user_id,
                                const CreateSaleReq& req,
                                std::optional<std::string_view> key = std::nullopt);

}  // namespace kv::sales
