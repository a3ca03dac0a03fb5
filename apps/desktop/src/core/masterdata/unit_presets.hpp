// Unit presets: the unit names the product screens offer. A preset is a name only; products
// never reference the row, they bear the name as text.
#pragma once

#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/masterdata/records.hpp"

namespace kv::masterdata {

// [{id, name}] ordered by name without regard to ASCII case.
Result<json::Value> list_unit_presets(db::Connection& conn);

// The name trimmed of Unicode white space: 400 "Nama satuan wajib diisi" when nothing is left,
// 400 "Nama satuan sudah ada" when the table's case-insensitive uniqueness refuses it.
Result<std::string> create_unit_preset(db::Connection& conn, const UnitPresetInput& input);

// 404 "Satuan tidak ditemukan"; 400 "Satuan masih dipakai produk" while a unit or a base unit
// of any product (deleted ones included) bears the name, compared blank-trimmed and
// ASCII-lower-cased.
Status delete_unit_preset(db::Connection& conn, const std::string& id);

}  // namespace kv::masterdata
