#include "core/masterdata/unit_presets.hpp"

#include <cstdint>
#include <optional>

#include "core/db/transaction.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/uuid.hpp"

namespace kv::masterdata {

namespace {

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::uint32_t code_point(std::string_view seq) {
  auto lead = static_cast<unsigned char>(seq[0]);
  std::uint32_t cp = seq.size() == 1   ? lead
                     : seq.size() == 2 ? (lead & 0x1Fu)
                     : seq.size() == 3 ? (lead & 0x0Fu)
                                       : (lead & 0x07u);
  for (std::size_t i = 1; i < seq.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3Fu);
  }
  return cp;
}

}  // namespace

// Request bodies are valid UTF-8 (the JSON reader refuses anything else).
std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text.front()));
    if (len == 0 || len > text.size() || !is_unicode_space(code_point(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    if (sequence_length(static_cast<unsigned char>(last.front())) != last.size() ||
        !is_unicode_space(code_point(last))) {
      break;
    }
    text.remove_suffix(last.size());
  }
  return text;
}

Result<json::Value> list_unit_presets(db::Connection& conn) {
  return rows_to_array(
      conn.query("SELECT id, name FROM unit_presets ORDER BY name COLLATE NOCASE"),
      [](db::Statement& row) {
        return json::Value(json::Object{{"id", row.col_text(0)}, {"name", row.col_text(1)}});
      });
}

Result<std::string> create_unit_preset(db::Connection& conn, const UnitPresetInput& input) {
  std::string_view name = trim_unicode_space(input.name);
  if (name.empty()) return bad_request("Nama satuan wajib diisi");
  std::string id = new_uuid();
  auto done = conn.execute("INSERT INTO unit_presets (id, name) VALUES (?, ?)", id, name);
  if (!done) {
    // The NOCASE uniqueness of the column decides what counts as the same name.
    if (done.error().message.find("UNIQUE") != std::string::npos) {
      return bad_request("Nama satuan sudah ada");
    }
    return std::move(done).error();
  }
  return id;
}

Status delete_unit_preset(db::Connection& conn, const std::string& id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  std::optional<std::string> name;
  {
    auto stmt = conn.query("SELECT name FROM unit_presets WHERE id = ?", id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) name = stmt->col_text(0);
  }
  if (!name) return not_found("Satuan tidak ditemukan");
  auto units = conn.query_int(
      "SELECT COUNT(*) FROM product_units WHERE LOWER(TRIM(unit_name)) = LOWER(TRIM(?))", *name);
  if (!units) return std::move(units).error();
  auto base_units = conn.query_int(
      "SELECT COUNT(*) FROM products WHERE LOWER(TRIM(base_unit_name)) = LOWER(TRIM(?))", *name);
  if (!base_units) return std::move(base_units).error();
  if (*units > 0 || *base_units > 0) return bad_request("Satuan masih dipakai produk");
  auto done = conn.execute("DELETE FROM unit_presets WHERE id = ?", id);
  if (!done) return std::move(done).error();
  return tx->commit();
}

}  // namespace kv::masterdata
