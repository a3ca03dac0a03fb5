// POST /backup/import: a master-data document merged into the shop in one transaction. Rows
// with a known id are updated, others added; nothing is deleted but the units and price tiers
// that a goods product's row replaces.
#pragma once

#include "core/backup/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::backup {

inline constexpr const char* kUnsupportedVersionText = "Versi file backup tidak didukung";

// The checks that need no database: the version, the numbers of every named product as the
// product form checks them (prices, stock, minimum stock, tier prices, and each unit that would
// be written: its factor above 0 and within the bounds, its prices), and an id given on two
// named rows of one list (detail::check_repeated_ids).
Status check_import_document(const BackupImportBody& doc);

// {"imported", "added", "changed", "unchanged", "skipped": six counts each, "units_kept",
// "message", "success"}: imported is added + changed; skipped counts the rows with a blank name
// and the unit presets whose name another preset holds; units_kept names the stored goods whose
// rows gave no unit, which kept theirs. The document is checked first; any later failure rolls
// the whole import back. A unit id of another product, or one given twice in a product, is
// refused with 400 naming the unit's place (products[i].units[j]); so is a code given anew that
// another product or unit holds once the products are written.
Result<json::Value> import_backup(db::Pool& pool, const BackupImportBody& doc);

}  // namespace kv::backup
