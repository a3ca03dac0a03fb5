// Routes of the dashboard and the report views: the token, the query string, the permission
// reports.read, then the report in its read transaction.
#include "core/reports/routes.hpp"
#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/reports/reports.hpp"
#include "core/util/dates.hpp"

namespace kv::reports {

namespace {

constexpr ReportRoute kRoutes[] = {
    {"/reports/dashboard", QueryRecord::none, report_dashboard},
    {"/reports/sales", QueryRecord::report, report_sales},
    {"/reports/sales-by-payment-method", QueryRecord::payment_method,
     report_sales_by_payment_method},
    {"/reports/tax", QueryRecord::report, report_tax},
    {"/reports/profit", QueryRecord::report, report_profit},
    {"/reports/cogs", QueryRecord::report, report_cogs},
    {"/reports/stock", QueryRecord::report, report_stock},
    {"/reports/stock-movements", QueryRecord::report, report_stock_movements},
    {"/reports/stock-adjustments", QueryRecord::report, report_stock_adjustments},
    {"/reports/expenses", QueryRecord::report, report_expenses},
    {"/reports/purchases", QueryRecord::report, report_purchases},
    {"/reports/sale-returns", QueryRecord::report, report_sale_returns},
    {"/reports/purchase-returns", QueryRecord::report, report_purchase_returns},
    {"/reports/receivables", QueryRecord::report, report_receivables},
    {"/reports/payables", QueryRecord::report, report_payables},
    {"/reports/receivable-payments", QueryRecord::report, report_receivable_payments},
    {"/reports/payable-payments", QueryRecord::report, report_payable_payments},
};

// The request's query string as its route reads it, resolved against one reading of the local
// date; the dashboard reads none and takes today as its range.
Result<ReportParams> decode_params(const http::Request& req, QueryRecord record) {
  std::string today = local_today();
  if (record == QueryRecord::none) {
    ReportQuery day;
    day.date_from = today;
    day.date_to = today;
    return resolve_params(day, std::move(today));
  }
  if (record == QueryRecord::report) {
    auto query = http::decode_query<ReportQuery>(req);
    if (!query) return std::move(query).error();
    return resolve_params(*query, std::move(today));
  }
  auto query = http::decode_query<PaymentMethodReportQuery>(req);
  if (!query) return std::move(query).error();
  ReportParams params = resolve_params(to_report_query(*query), std::move(today));
  // Used exactly as sent; an empty one means every method.
  if (query->payment_method && !query->payment_method->empty()) {
    params.payment_method = query->payment_method;
  }
  return params;
}

}  // namespace

std::span<const ReportRoute> report_routes() {
  return kRoutes;
}

}  // namespace kv::reports

namespace kv::http {

void register_reports_routes(Router& router) {
  for (const reports::ReportRoute& route : reports::report_routes()) {
    router.add("GET", route.path, [&route](const Request& req, App& app) {
      auto in = auth::authorize(req, app, "reports.read", [&](const Request& r) {
        return reports::decode_params(r, route.query);
      });
      if (!in) return error_reply(in.error());
      return respond(reports::run_report(app.db(), route.work, in->input));
    });
  }
}

}  // namespace kv::http
