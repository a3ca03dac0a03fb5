// The dashboard and the sixteen list reports: each reads on the connection it is given (inside
// the report's read transaction) and answers its reply object. One file each.
#pragma once

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/reports/frame.hpp"

namespace kv::reports {

// These report functions share one signature, so the route table in routes.cpp can hold a pointer
// to each beside its path and query kind. A request is authorized and its query resolved into
// ReportParams first; the handler then gives the chosen function to run_report, which yields a
// JSON value or an error. The dashboard's route reads no query and passes today as both ends of
// the range.
Result<json::Value> report_dashboard(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_sales(db::Connection& conn, const ReportParams& params);
// Its params.payment_method is set only when the request carried a non-empty id; an empty one is
// dropped during decoding.
Result<json::Value> report_sales_by_payment_method(db::Connection& conn,
                                                   const ReportParams& params);
Result<json::Value> report_tax(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_profit(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_cogs(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_stock(db::Connection& conn, const ReportParams& params);
// Works back from current stock, so it also reads rows later than the range's end, and it pages in
// memory.
Result<json::Value> report_stock_movements(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_stock_adjustments(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_expenses(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_purchases(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_sale_returns(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_purchase_returns(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_receivables(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_payables(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_receivable_payments(db::Connection& conn, const ReportParams& params);
Result<json::Value> report_payable_payments(db::Connection& conn, const ReportParams& params);

}  // namespace kv::reports
