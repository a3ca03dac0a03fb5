// Emptying the shop: every business table, in one transaction with the default rows a fresh
// shop needs, while settings, users, role permissions and payment methods stay.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::db {

// "Gagal menghapus data dari <table>" for a table that cannot be emptied.
std::string delete_table_error(std::string_view table);

// On a connection outside any transaction: foreign-key enforcement off on it, then in one
// transaction the 33 tables emptied child first, sample products switched off for later
// starts, and the default rows written again ("Umum", the unit presets, the six expense
// categories and the two fixed ones, the missing built-in payment methods). Enforcement is
// on again before it answers, whatever the outcome.
Status empty_shop_data(Connection& conn);

}  // namespace kv::db
