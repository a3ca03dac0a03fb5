// Routes of stock corrections and stock usage.
#include "core/stock/routes.hpp"
#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/lists.hpp"
#include "core/stock/records.hpp"
#include "core/stock/usages.hpp"

namespace kv::http {

namespace {

// Every route: auth::authorize's order of checks, then the work with the caller's id.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  // The decoder is handed to authorize instead of being run here, so authorize alone decides when
  // the input is read relative to its permission check.
  auto in = auth::authorize(req, app, permission, decode);
  // On a refusal the work never runs, so a handler below can rely on both a permitted caller and
  // decoded input.
  if (!in) return error_reply(in.error());
  // The work must accept the pool, the caller's id and the decoded input in that order. Handlers
  // return either a JSON result or a bare Status, and respond turns both into a Reply.
  return respond(work(app.db(), in->caller.user_id, in->input));
}

// Corrections sit behind the products permissions, with read for the list and write for the three
// changing routes.
void register_adjustments(Router& router) {
  router.add("GET", "/stock-adjustments", [](const Request& req, App& app) {
    // The lambda exists to drop the caller's id, which the list function does not take.
    return guarded(req, app, "products.read", decode_query<stock::StockListQuery>,
                   [](db::Pool& pool, const std::string&, const stock::StockListQuery& q) {
                     return stock::list_stock_adjustments(pool, q);
                   });
  });
  router.add("POST", "/stock-adjustments", [](const Request& req, App& app) {
    // Passed without a lambda because its parameters already match what guarded supplies.
    return guarded(req, app, "products.write", decode_body<stock::CreateStockAdjustmentInput>,
                   stock::create_stock_adjustment);
  });
  router.add("PUT", "/stock-adjustments/{id}", [](const Request& req, App& app) {
    // The id comes from the path and the rest from the body; the lambda splits the pair into
    // separate arguments.
    return guarded(req, app, "products.write",
                   decode_id_and_body<stock::UpdateStockAdjustmentInput>,
                   [](db::Pool& pool, const std::string& user,
                      const IdAndBody<stock::UpdateStockAdjustmentInput>& in) {
                     return stock::update_stock_adjustment(pool, user, in.id, in.body);
                   });
  });
  router.add("DELETE", "/stock-adjustments/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "products.write", decode_id,
                   [](db::Pool& pool, const std::string&, const std::string& id) {
                     return stock::delete_stock_adjustment(pool, id);
                   });
  });
}

// Usages are guarded by the expenses permissions, since booking, editing or deleting one also
// writes or removes an expense.
void register_usages(Router& router) {
  router.add("GET", "/stock-usages", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.read", decode_query<stock::StockListQuery>,
                   [](db::Pool& pool, const std::string&, const stock::StockListQuery& q) {
                     return stock::list_stock_usages(pool, q);
                   });
  });
  // A literal segment wins over {id}, so this never reaches the per-usage routes.
  router.add("GET", "/stock-usages/estimate", [](const Request& req, App& app) {
    // A preview needs just the read permission, because it changes no rows.
    return guarded(req, app, "expenses.read", decode_query<stock::StockUsageEstimateQuery>,
                   [](db::Pool& pool, const std::string&, const stock::StockUsageEstimateQuery& q) {
                     return stock::estimate_stock_usage(pool, q);
                   });
  });
  router.add("POST", "/stock-usages", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.write", decode_body<stock::CreateStockUsageInput>,
                   stock::create_stock_usage);
  });
  router.add("PUT", "/stock-usages/{id}", [](const Request& req, App& app) {
    // The caller's id is passed on because an edit books a fresh usage, which records who created
    // it.
    return guarded(req, app, "expenses.write", decode_id_and_body<stock::UpdateStockUsageInput>,
                   [](db::Pool& pool, const std::string& user,
                      const IdAndBody<stock::UpdateStockUsageInput>& in) {
                     return stock::update_stock_usage(pool, user, in.id, in.body);
                   });
  });
  router.add("DELETE", "/stock-usages/{id}", [](const Request& req, App& app) {
    // A deletion stores no user, so the caller's id serves the permission check alone and is
    // dropped here.
    return guarded(req, app, "expenses.write", decode_id,
                   [](db::Pool& pool, const std::string&, const std::string& id) {
                     return stock::delete_stock_usage(pool, id);
                   });
  });
}

}  // namespace

// The two groups use different path prefixes, so their order of registration does not matter.
void register_stock_routes(Router& router) {
  register_adjustments(router);
  register_usages(router);
}

}  // namespace kv::http
