/*
 * Turns stored schema text, whole databases and ids into something a test can check directly. The
 * column splitter scans characters and tracks only parentheses and single quotes; it does not
 * parse SQL. A snapshot copies everything into memory, so it can be held against a later one.
 */
#include "support/schema.hpp"

#include <cctype>

namespace kvtest {

namespace {

std::string collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// For "CREATE TABLE t (a INTEGER, b NUMERIC(10,2) DEFAULT ',')" the result is a with "INTEGER" and
// b with "NUMERIC(10,2) DEFAULT ','". Table constraints come out as entries as well: "PRIMARY KEY
// (a, b)" gives PRIMARY with "KEY (a, b)".
std::vector<std::pair<std::string, std::string>> columns_of_create_table(const std::string& sql) {
  std::vector<std::pair<std::string, std::string>> out;
  auto open = sql.find('(');
  auto close = sql.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string body = sql.substr(open + 1, close - open - 1);
  int depth = 0;
  bool quoted = false;
  std::string piece;
  auto flush = [&] {
    std::string def = collapse(piece);
    piece.clear();
    if (def.empty()) return;
    auto space = def.find(' ');
    out.emplace_back(def.substr(0, space), space == std::string::npos ? "" : def.substr(space + 1));
  };
  for (char c : body) {
    // A doubled quote inside a literal flips this twice, so the scan stays inside the literal.
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      flush();
      continue;
    }
    piece.push_back(c);
  }
  flush();
  return out;
}

Snapshot snapshot(const std::filesystem::path& data_dir) {
  auto db = Db::in(data_dir);
  Snapshot snap;
  snap.schema = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& row : db.rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    // The fixed order keeps two snapshots comparable; it needs each table to have a rowid.
    snap.rows[*row[0]] = db.rows("SELECT * FROM \"" + *row[0] + "\" ORDER BY rowid");
  }
  return snap;
}

bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c)) ||
               std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

}  // namespace kvtest
