/*
 * Completes the first-run setup by checking the completion flag and the port, then writing the
 * choices and the flag in one UPDATE, so neither is stored without the other.
 */
#include "core/admin/setup.hpp"

#include "core/admin/settings.hpp"

namespace kv::admin {

namespace {

// Used when the request gives no port; it passes through the same range check.
constexpr std::int64_t kDefaultPort = 4789;

}  // namespace

Status run_setup(db::Connection& conn, const SetupReq& req) {
  auto complete = conn.query_int("SELECT setup_complete FROM app_settings WHERE id = 1");
  if (!complete) return std::move(complete).error();
  if (*complete == 1) return forbidden();
  std::int64_t port = req.port.value_or(kDefaultPort);
  KV_TRY(check_port(static_cast<double>(port)));
  auto done = conn.execute(
      "UPDATE app_settings SET deploy_mode = ?, bind_host = ?, port = ?, server_url = ?, "
      "store_name = ?, setup_complete = 1, tax_enabled = 0, sku_auto_generate = 0 WHERE id = 1",
      req.deploy_mode, bind_host_for(req.deploy_mode), port, req.server_url, req.store_name);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::admin
