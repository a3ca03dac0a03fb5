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

inline constexpr const char* kBadBuyPriceText = "Harga beli tidak valid";
inline constexpr const char* kBadSellPriceText = "Harga jual tidak valid";
inline constexpr const char* kBadStockText = "Stok tidak valid";
inline constexpr const char* kBadMinStockText = "Stok minimum tidak valid";
inline constexpr const char* kBadTierQtyText = "Qty tier tidak valid";
inline constexpr const char* kStockThroughCorrectionText =
    "Stok hanya dapat diubah lewat Koreksi Stok";

// The product's own numbers, before anything is written: prices from 0 up to the money bound
// ("Harga beli tidak valid", "Harga jual tidak valid"), the stock and minimum stock from 0 up to
// the quantity bound ("Stok tidak valid", "Stok minimum tidak valid"). Units and tiers are
// checked where they are written.
Status check_product_numbers(const ProductInput& input);

// Inserts the tiers whose price is above 0, in the order sent; a tier without its own
// sort_order takes its position among the kept tiers. A kept tier priced past the money bound
// refuses the write ("Harga jual tidak valid"), so does one whose quantities are not from 0 to
// the quantity bound ("Qty tier tidak valid").
Status insert_price_tiers(db::Connection& conn, const std::string& product_id,
                          const std::vector<TierInput>& tiers);

// The 'opening' cost layer of goods that have stock but no layer yet, as the start-up repair
// writes it, so that the stock can be sold at once.
Status give_opening_layer(db::Connection& conn, const std::string& product_id);

}  // namespace kv::catalogue
