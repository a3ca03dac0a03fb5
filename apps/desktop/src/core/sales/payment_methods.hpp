// The shop's payment methods: short text ids that sales store, display names, the active switch
// and the system and credit flags of the built-in rows.
#pragma once

#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::sales {

// [{id, name, is_active, is_system, is_credit, sort_order, usage_count}] by sort_order, name;
// only the active rows when `active_only`. usage_count counts sales only.
Result<json::Value> list_payment_methods(db::Connection& conn, bool active_only);

// The base id of a name: trimmed, lower-cased by Unicode rules, ASCII letters and digits kept,
// every run of other characters one "_", no "_" at either end; "metode" when nothing is left.
std::string payment_method_slug(std::string_view name);

// A new active row, neither system nor credit, last in the order (largest sort_order + 10), its
// id the slug or the first free slug_2, slug_3, ... Answers the id. Errors: 400 "Nama metode
// bayar wajib diisi" for a blank name, 500 with the database's text.
Result<std::string> create_payment_method(db::Connection& conn, std::string_view name);

// Rename only; 404 "Metode bayar tidak ditemukan", 400 for a blank name.
Status rename_payment_method(db::Connection& conn, std::string_view id, std::string_view name);

// 404; 400 "Metode bawaan sistem tidak dapat dihapus" for a system row; 400 "Metode sudah
// dipakai transaksi — nonaktifkan saja" while a sale uses it.
Status delete_payment_method(db::Connection& conn, std::string_view id);

// Switching on: any row (404 for none). Switching off: 400 "Metode kredit tidak dapat
// dinonaktifkan" for a credit row.
Status set_payment_method_active(db::Connection& conn, std::string_view id, bool active);

}  // namespace kv::sales
