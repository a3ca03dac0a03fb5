/*
 * Chooses the API address handed to the page: one function gathers the configuration and the
 * environment value, the other decides from those arguments alone.
 */
#include "shell/api_address.hpp"

#include <cstdlib>

#include "shell/text.hpp"

namespace kv::shell {

std::string api_base_url(const ClientConfig& config, const char* port_env) {
  if (is_client_mode(config)) return config.server_url.value_or(kDefaultApiBaseUrl);
  if (port_env == nullptr || !is_valid_utf8(port_env)) return kDefaultApiBaseUrl;
  return std::string("http://127.0.0.1:") + port_env;
}

std::string get_api_base_url() {
  return api_base_url(load_client_config(), std::getenv("KELVARIND_API_PORT"));
}

}  // namespace kv::shell
