// Test support: what a database holds, in a form tests can compare.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/db.hpp"

namespace kvtest {

// The columns of a stored CREATE TABLE text (with the columns that ALTER TABLE appended), each
// with its declaration, white space collapsed.
std::vector<std::pair<std::string, std::string>> columns_of_create_table(const std::string& sql);

// The schema text of every object and every row of every table, by table name.
struct Snapshot {
  std::vector<Row> schema;
  std::map<std::string, std::vector<Row>> rows;
};
Snapshot snapshot(const std::filesystem::path& data_dir);

// 36 characters, lower-case hex, hyphens at 8-13-18-23, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& text);

}  // namespace kvtest
