// The API address the page is given.
#pragma once

#include <string>

#include "shell/client_config.hpp"

namespace kv::shell {

inline constexpr const char* kDefaultApiBaseUrl = "http://127.0.0.1:4789";

// Client mode: server_url unchanged, else the default. Any other mode: the loopback address
// with the port that this process's server published in `port_env` (KELVARIND_API_PORT),
// taken unchanged, or the default when it is unset or not valid UTF-8.
std::string api_base_url(const ClientConfig& config, const char* port_env);

// Reads the configuration file and KELVARIND_API_PORT at the moment of the call.
std::string get_api_base_url();

}  // namespace kv::shell
