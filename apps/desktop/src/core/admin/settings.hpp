// The shop's settings row (app_settings, id 1) as the API shows and changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::admin {

// "0.0.0.0" for the deployment mode "server" exactly, else "127.0.0.1".
std::string_view bind_host_for(std::string_view deploy_mode);

// 400 "Port harus antara 1 dan 65535" for a port the server could never bind.
Status check_port(double port);

// The installation's support contact (KELVARIND_SUPPORT_LINE, trimmed), read once; empty when
// unset. Shown under the login form, so a shop never sees a contact nobody set.
const std::string& support_line();

// The settings object: fourteen keys, plus `support_line` when the installation sets one; 500 with
// the no-row text when row 1 is missing.
Result<json::Value> read_settings(db::Connection& conn);

// Applies the recognised members of a JSON object (others, and members of another JSON type,
// are skipped); any other JSON value changes nothing. Checks everything before the first
// write; runs inside the caller's transaction.
Status update_settings(db::Connection& conn, const json::Value& body);

}  // namespace kv::admin
