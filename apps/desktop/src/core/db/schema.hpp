// The base schema script and its runner.
#pragma once

#include <string_view>

#include "core/db/pool.hpp"

namespace kv::db {

// The fixed base script: journal mode, the 20 base tables, their 8 indexes and the settings row.
// Every statement is harmless when repeated; no statement holds a ';' of its own.
extern const std::string_view kBaseSchemaScript;

// Cuts the script at every ';' and runs each non-empty piece by itself, outside any transaction.
Status run_base_script(Connection& conn, std::string_view script = kBaseSchemaScript);

}  // namespace kv::db
