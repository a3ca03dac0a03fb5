/*
 * Reads and changes the single settings row, translating between its columns and a JSON object.
 * Reading runs one fixed SELECT and picks the columns by position. Changing walks a table of keys,
 * expected JSON types and UPDATE statements and runs one statement for each member that matches.
 * The bind address is derived from the deployment mode by a helper that the first-run setup uses
 * too, as it does the port check.
 */
#include "core/admin/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/util/text.hpp"

namespace kv::admin {

namespace {

// settings_object reads these columns by index, so adding or moving a name here means renumbering
// there: port is 2 and tax_rate is 13.
constexpr std::string_view kReadSettings =
    "SELECT bind_host, deploy_mode, port, receipt_auto_print, receipt_footer_text, "
    "receipt_paper_width, receipt_printer_name, server_url, setup_complete, sku_auto_generate, "
    "store_address, store_name, tax_enabled, tax_rate FROM app_settings WHERE id = 1";

// A stored flag is on only when it holds exactly the integer 1: a TEXT '1' or a REAL 1.0 that
// an older or foreign database may hold reads as off.
bool flag(const db::Statement& row, int col) {
  // The storage type is tested first because SQLite's integer read converts other types, so a TEXT
  // '1' could otherwise compare equal to 1.
  return row.is_integer(col) && row.col_int(col) == 1;
}

// Decides both which JSON type is accepted and how the value is bound: text as it is, a flag as 0
// or 1, a rate limited to 0..100.
enum class Kind { Text, Flag, Rate };

// The SQL is a complete constant, so no key from a request ever becomes part of a statement.
// Columns without an entry in the table, such as server_url and setup_complete, cannot be changed
// through update_settings.
struct Member {
  std::string_view key;
  Kind kind;
  std::string_view sql;
};

// In the order they are applied. deploy_mode also moves bind_host.
constexpr Member kMembers[] = {
    {"deploy_mode", Kind::Text,
     "UPDATE app_settings SET deploy_mode = ?, bind_host = ? WHERE id = 1"},
    {"store_name", Kind::Text, "UPDATE app_settings SET store_name = ? WHERE id = 1"},
    {"store_address", Kind::Text, "UPDATE app_settings SET store_address = ? WHERE id = 1"},
    {"receipt_auto_print", Kind::Flag,
     "UPDATE app_settings SET receipt_auto_print = ? WHERE id = 1"},
    {"receipt_paper_width", Kind::Text,
     "UPDATE app_settings SET receipt_paper_width = ? WHERE id = 1"},
    {"receipt_printer_name", Kind::Text,
     "UPDATE app_settings SET receipt_printer_name = ? WHERE id = 1"},
    {"receipt_footer_text", Kind::Text,
     "UPDATE app_settings SET receipt_footer_text = ? WHERE id = 1"},
    {"sku_auto_generate", Kind::Flag, "UPDATE app_settings SET sku_auto_generate = ? WHERE id = 1"},
    {"tax_enabled", Kind::Flag, "UPDATE app_settings SET tax_enabled = ? WHERE id = 1"},
    {"tax_rate", Kind::Rate, "UPDATE app_settings SET tax_rate = ? WHERE id = 1"},
};

bool has_kind(const json::Value& value, Kind kind) {
  switch (kind) {
    case Kind::Text:
      return value.is_string();
    case Kind::Flag:
      return value.is_bool();
    case Kind::Rate:
      return value.is_number();
  }
  return false;
}

// The value must already have passed has_kind for this member, because the as_ calls here are made
// without another type check.
Result<std::int64_t> apply_member(db::Connection& conn, const Member& member,
                                  const json::Value& value) {
  switch (member.kind) {
    case Kind::Text:
      if (member.key == "deploy_mode") {
        return conn.execute(member.sql, value.as_string(), bind_host_for(value.as_string()));
      }
      return conn.execute(member.sql, value.as_string());
    case Kind::Flag:
      return conn.execute(member.sql, std::int64_t{value.as_bool() ? 1 : 0});
    case Kind::Rate:
      // A rate outside the range is adjusted, not refused: 150 is stored as 100 and -5 as 0.
      return conn.execute(member.sql, std::clamp(value.as_double(), 0.0, 100.0));
  }
  return std::int64_t{0};
}

// The statement must already stand on a row. NULL in the footer, printer name or address becomes
// an empty string.
json::Value settings_object(const db::Statement& row) {
  json::Value out = json::Value::object();
  out["bind_host"] = row.col_text(0);
  out["deploy_mode"] = row.col_text(1);
  out["port"] = row.col_int(2);
  out["receipt_auto_print"] = flag(row, 3);
  out["receipt_footer_text"] = row.col_opt_text(4).value_or("");
  out["receipt_paper_width"] = row.col_text(5);
  out["receipt_printer_name"] = row.col_opt_text(6).value_or("");
  // Unlike the other optional texts, a missing server address stays a JSON null.
  if (auto url = row.col_opt_text(7)) {
    out["server_url"] = std::move(*url);
  } else {
    out["server_url"] = nullptr;
  }
  out["setup_complete"] = flag(row, 8);
  out["sku_auto_generate"] = flag(row, 9);
  out["store_address"] = row.col_opt_text(10).value_or("");
  out["store_name"] = row.col_text(11);
  out["tax_enabled"] = flag(row, 12);
  out["tax_rate"] = row.col_double(13);
  if (!support_line().empty()) out["support_line"] = support_line();
  return out;
}

}  // namespace

const std::string& support_line() {
  // The local static is initialised on the first call, even when several threads arrive together,
  // so later changes to the variable are not seen.
  static const std::string value = [] {
    const char* raw = std::getenv("KELVARIND_SUPPORT_LINE");
    return raw ? std::string(trim_unicode_space(raw)) : std::string();
  }();
  return value;
}

std::string_view bind_host_for(std::string_view deploy_mode) {
  return deploy_mode == "server" ? "0.0.0.0" : "127.0.0.1";
}

// Taking a double lets a JSON number be tested before any conversion to an integer: 65535.5 and
// 70000 are both refused, as is 0.
Status check_port(double port) {
  if (port >= 1 && port <= 65535) return Ok{};
  return bad_request("Port harus antara 1 dan 65535");
}

Result<json::Value> read_settings(db::Connection& conn) {
  auto row = conn.query(kReadSettings);
  if (!row) return std::move(row).error();
  auto found = row->step();
  if (!found) return std::move(found).error();
  if (!*found) return internal_error(std::string(db::kNoRowsText));
  return settings_object(*row);
}

Status update_settings(db::Connection& conn, const json::Value& body) {
  if (!body.is_object()) return Ok{};
  // The port itself is set at the first-run setup; a value no server can bind is refused
  // here too rather than silently skipped.
  if (const json::Value* port = body.find("port"); port && port->is_number()) {
    KV_TRY(check_port(port->as_double()));
  }
  for (const Member& member : kMembers) {
    const json::Value* value = body.find(member.key);
    // A mismatch is skipped without an error: {"tax_enabled": 1} changes nothing, because 1 is a
    // number and not a boolean.
    if (!value || !has_kind(*value, member.kind)) continue;
    auto done = apply_member(conn, member, *value);
    // Earlier members may already be written at this point; undoing them is left to the caller's
    // transaction.
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

}  // namespace kv::admin
