// Test support: the invariants of the books after any traffic. The stock figure of every
// product agrees with its cost layers, cost rows follow their layers, debts follow their
// documents and payments, and no stored figure is infinite or negative where none belongs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/sqlite.hpp"

namespace kvtest {

// Every product whose SUM(qty_remaining) over its layers differs from COALESCE(stock_base, 0)
// by more than 1e-6, one line each: "P1: layers 10, stock_base 12".
std::vector<std::string> stock_mismatches(kv::db::Connection& conn);

// For EXPECT_TRUE(kvtest::stock_matches_layers(conn)): the failure names the offenders.
::testing::AssertionResult stock_matches_layers(kv::db::Connection& conn);

// Cost rows whose unit cost is not their layer's or whose subtotal is not unit cost x quantity,
// and document lines whose cost rows do not cover their base quantity: "sale_item_costs: <id>".
std::vector<std::string> cost_mismatches(kv::db::Connection& conn);
::testing::AssertionResult costs_follow_layers(kv::db::Connection& conn);

// Receivables and payables whose amount is not their document's total less its returns, whose
// paid figure differs from the document's, or is below what their payment rows add up to (the
// rest is the down payment, never negative).
std::vector<std::string> debt_mismatches(kv::db::Connection& conn);
::testing::AssertionResult debts_match_payments(kv::db::Connection& conn);

// REAL figures of documents, lines, layers, cost rows, debts, payments, expenses, stock records
// and the catalogue that are infinite, beyond 1e21 (past what any bounded write can form), or
// below -1e-6 where only a few columns may be negative: "sales.total <rowid>: inf".
std::vector<std::string> unsound_figures(kv::db::Connection& conn);
::testing::AssertionResult figures_are_sound(kv::db::Connection& conn);

}  // namespace kvtest
