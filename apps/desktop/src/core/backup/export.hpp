// GET /backup/export: the master-data document of the shop, read in one snapshot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/http/request.hpp"
#include "core/json/value.hpp"

namespace kv::backup {

// Record lists of the document, one object per row of the export's own queries.
Result<json::Array> backup_category_rows_json(db::Statement& rows);
Result<json::Array> backup_unit_preset_rows_json(db::Statement& rows);
Result<json::Array> backup_expense_category_rows_json(db::Statement& rows);
Result<json::Array> backup_customer_rows_json(db::Statement& rows);
Result<json::Array> backup_supplier_rows_json(db::Statement& rows);

// The document's compact JSON text in pieces of about 512 KiB, in order.
struct ExportText {
  std::vector<std::string> pieces;
};

// The document as compact JSON text, written as it is read: no tree of the whole document is
// held beside its text, and the text is never copied to grow (on a large shop that and the
// fresh pages it touched were a fifth of the export's time). All reads run in one read
// transaction, so every category a product names is in the list.
Result<ExportText> export_backup(db::Pool& pool);

// The reply's body: the pieces, each given to the connection as the one before has left.
std::shared_ptr<http::BodySource> export_reply(ExportText text);

}  // namespace kv::backup
