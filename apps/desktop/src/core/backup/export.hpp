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

// All reads run in one read transaction, so every category a product names is in the list.
Result<json::Value> export_backup(db::Pool& pool);

}  // namespace kv::backup
