// GET /backup/export: the master-data document of the shop, read in one snapshot.
#pragma once

#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::backup {

// Record lists of the document, one object per row of the export's own queries.
Result<json::Array> backup_category_rows_json(db::Statement& rows);
Result<json::Array> backup_unit_preset_rows_json(db::Statement& rows);
Result<json::Array> backup_expense_category_rows_json(db::Statement& rows);
Result<json::Array> backup_customer_rows_json(db::Statement& rows);
Result<json::Array> backup_supplier_rows_json(db::Statement& rows);

// The document as compact JSON text, written as it is read: no tree of the whole document is
// held beside its text. All reads run in one read transaction, so every category a product
// names is in the list.
Result<std::string> export_backup(db::Pool& pool);

}  // namespace kv::backup
