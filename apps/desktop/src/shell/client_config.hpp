// The per-PC client configuration file config.json in the data folder: whether this PC is a
// client of another PC's API server and where that server is. Read afresh on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::shell {

struct ClientConfig {
  std::string deploy_mode;                // only exactly "client" means anything
  std::optional<std::string> server_url;  // used unchanged in client mode
};

// Byte for byte: "Client" or " client" start a server like any other text.
inline bool is_client_mode(const ClientConfig& config) {
  return config.deploy_mode == "client";
}

// <data folder>/config.json, with ./Kelvarind standing in when no data folder is known. Creates
// the folder on every call and ignores a failure to do so.
std::filesystem::path client_config_path();

// The record a valid file holds, or nothing: an object (or a two-element array) whose
// deploy_mode is a string and whose server_url is a string, null or missing; a repeated key,
// a byte-order mark or any other fault makes the text invalid.
std::optional<ClientConfig> parse_client_config(std::string_view text);

// Never fails: any fault gives deploy_mode "" and no server_url.
ClientConfig load_client_config();

// Two-space pretty JSON with both keys in declared order and no line end after "}".
std::string serialize_client_config(const ClientConfig& config);

// Replaces the file atomically (temporary file, fsync, rename) so that a crash never leaves a
// truncated file behind, which would turn a client PC into a server with an empty database.
// The error text is the file system's.
Status save_client_config(const ClientConfig& config);

}  // namespace kv::shell
