// Test support: the stock figure of every product agrees with its cost layers.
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

}  // namespace kvtest
