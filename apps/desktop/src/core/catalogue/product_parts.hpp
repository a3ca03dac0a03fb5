// Pieces of a product write shared by creation and update. Each runs on the connection of the
// caller's transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/db/sqlite.hpp"

namespace kv::catalogue {

inline constexpr const char* kInactiveCategoryText =
    "Kategori tidak aktif. Pilih kategori lain atau aktifkan kembali di Data Master.";

// The category to store: none for an absent, empty or unknown id; an inactive category only
// when it is the product's current one (`current_id`), else 400.
Result<std::optional<std::string>> ensure_category_active(
    db::Connection& conn, const std::optional<std::string>& requested_id,
    const std::optional<std::string>& current_id);

// Inserts the tiers whose price is above 0, in the order sent; a tier without its own
// sort_order takes its position among the kept tiers.
Status insert_price_tiers(db::Connection& conn, const std::string& product_id,
                          const std::vector<TierInput>& tiers);

// The 'opening' cost layer of goods that have stock but no layer yet, as the start-up repair
// writes it, so that the stock can be sold at once.
Status give_opening_layer(db::Connection& conn, const std::string& product_id);

}  // namespace kv::catalogue
