/*
 * Writes a small starting catalogue and later fills in pictures and prices its products lack.
 * Seeding finds or creates the categories, inserts a product with its units and tiers, then uses
 * the new id to save a picture file and link it. It pairs products with pictures by position,
 * while the patches find their rows by SKU, so both the order and the codes in the tables matter.
 * No function here opens a transaction: a failed statement ends the run, and the rows written
 * before it are left to the caller's transaction.
 */
#include "core/startup/samples.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/product_images.hpp"
#include "core/catalogue/sample_picture.hpp"
#include "core/util/uuid.hpp"

namespace kv::startup {

using db::Connection;

namespace {

// One row of product_units. The prices are for one whole unit, not per base unit: a jerigen of 20
// liter sells at 350000, which is 17500 per liter against 18000 for a single one.
struct SampleUnit {
  const char* unit_name;
  // How many base units one of this unit holds; 1 for the base unit itself.
  double conversion_factor;
  std::optional<std::string> barcode;
  // A missing price is filled from the product only when is_base is set; on another unit it is
  // stored as NULL.
  std::optional<double> price_buy;
  std::optional<double> price_sell;
  bool is_base;
  bool is_default_sale;
};

// One quantity range of price_tiers. The price stays per base unit whatever the quantity: at
// 14000, 10 kg of rice comes to 140000. A missing max_qty is stored as NULL and leaves the last
// range open upwards.
struct SampleTier {
  double min_qty;
  std::optional<double> max_qty;
  const char* label;
  double price_per_base_unit;
};

// A product of type 'barang' with its units and tiers. Prices and both stock figures count in base
// units, so the 200 of the cooking oil are liters, not cartons.
struct SampleGoods {
  const char* category;
  const char* name;
  const char* sku;
  const char* base_unit;
  std::vector<SampleUnit> units;
  std::vector<SampleTier> tiers;
  double price_buy_base;
  double price_sell;
  double stock_base;
  double min_stock_base;
};

// What is drawn for one product. The sku is read only by patch_sample_images; seeding goes by the
// row's position.
struct SamplePicture {
  const char* sku;
  const char* title;
  const char* colour;
  const char* subtitle;
};

// Prices for one unit of a product, found by SKU and unit name together, since several units share
// the SKU.
struct SamplePrice {
  const char* sku;
  const char* unit_name;
  double price_buy;
  double price_sell;
};

// These names are both the stored category names and the keys they are looked up by, so changing
// one makes the next seeding create a new category unless that name exists.
constexpr const char* kFoodAndDrink = "Makanan & Minuman";
constexpr const char* kStaples = "Sembako";
constexpr const char* kServices = "Jasa";

// The base unit's prices left out here come from the product's prices.
SampleUnit base_unit(const char* name, std::optional<std::string> barcode) {
  return {name, 1, std::move(barcode), std::nullopt, std::nullopt, true, true};
}

// The order of the goods is tied to the first rows of kSamplePictures: a product added or moved
// here needs the same change there, or the pictures after it land on the wrong products.
std::vector<SampleGoods> sample_goods() {
  std::vector<SampleTier> rice_tiers = {{1, 4.9, "Eceran", 15000},
                                        {5, 24.9, "Grosir Kecil", 14000},
                                        {25, std::nullopt, "Grosir Besar", 13000}};
  std::vector<SampleTier> sugar_tiers = {{1, 4.9, "Eceran", 15000},
                                         {5, 24.9, "Grosir Kecil", 14000},
                                         {25, std::nullopt, "Grosir Besar", 13500}};
  return {
      {kFoodAndDrink,
       "Mie Goreng Instan",
       "MIE-001",
       "pcs",
       {base_unit("pcs", "8991002101234")},
       {},
       2800,
       3500,
       120,
       20},
      {kFoodAndDrink,
       "Air Mineral 600ml",
       "AIR-001",
       "botol",
       {base_unit("botol", "899990620001")},
       {},
       2500,
       4000,
       200,
       30},
      {kFoodAndDrink,
       "Kopi Hitam Sachet",
       "KOP-001",
       "pcs",
       {base_unit("pcs", "8996001601234")},
       {},
       1500,
       2500,
       80,
       15},
      {kStaples,
       "Beras Premium",
       "BER-001",
       "kg",
       {base_unit("kg", "8991234567001")},
       rice_tiers,
       12000,
       15000,
       500,
       50},
      {kStaples,
       "Minyak Goreng 1 Liter",
       "MNY-001",
       "liter",
       {{"liter", 1, "8991002105001", 14000, 18000, true, true},
        {"jerigen", 20, "8991002105020", 270000, 350000, false, false},
        {"karton", 80, "8991002105080", 1050000, 1350000, false, false}},
       {},
       14000,
       18000,
       200,
       20},
      {kStaples,
       "Gula Pasir Kristal",
       "GUL-001",
       "kg",
       {base_unit("kg", "8991234567002")},
       sugar_tiers,
       12000,
       15000,
       300,
       30},
      {kStaples,
       "Telur Ayam",
       "TEL-001",
       "kg",
       {base_unit("kg", std::nullopt)},
       {},
       24000,
       28000,
       50,
       10},
      {kFoodAndDrink,
       "Sabun Mandi 85g",
       "SAB-001",
       "pcs",
       {base_unit("pcs", "8996001605678")},
       {},
       3500,
       5000,
       60,
       10},
  };
}

// A product of type 'jasa'. It has no stock, buying price or barcode, and its single unit takes
// the product's own price.
struct SampleService {
  const char* name;
  const char* sku;
  const char* unit;
  double price_sell;
};

// Seeded after the goods, so these take the picture rows that follow the last of them.
constexpr SampleService kSampleServices[] = {
    {"Jasa Pasang TV 32-55 inch", "JSA-001", "unit", 150000},
    {"Jasa Service AC Split", "JSA-002", "unit", 75000},
};

// Row n belongs to product n: the eight goods, then the two services.
constexpr SamplePicture kSamplePictures[] = {
    {"MIE-001", "Mie Goreng", "#EA580C", "Mie Instan"},
    {"AIR-001", "Air Mineral 600ml", "#0EA5E9", "Air Mineral"},
    {"KOP-001", "Kopi Hitam", "#92400E", "Minuman"},
    {"BER-001", "Beras Premium", "#A16207", "Sembako"},
    {"MNY-001", "Minyak Goreng", "#CA8A04", "Minyak Goreng"},
    {"GUL-001", "Gula Pasir", "#78716C", "Sembako"},
    {"TEL-001", "Telur Ayam", "#F59E0B", "Sembako"},
    {"SAB-001", "Sabun Mandi", "#DB2777", "Sabun"},
    {"JSA-001", "Pasang TV", "#4F46E5", "Jasa"},
    {"JSA-002", "Service AC", "#0D9488", "Jasa"},
};

// The same figures as the units in sample_goods, repeated for rows that already exist; change both
// together.
constexpr SamplePrice kSamplePrices[] = {
    {"MNY-001", "liter", 14000, 18000},
    {"MNY-001", "jerigen", 270000, 350000},
    {"MNY-001", "karton", 1050000, 1350000},
};

// Returns the id of the category with this name, inserting it when there is none. A category found
// is used as it stands: its for_type is not compared with the one asked for.
Result<std::string> sample_category_id(Connection& conn, const char* name, const char* for_type) {
  auto found = conn.query("SELECT id FROM categories WHERE name = ?", name);
  if (!found) return std::move(found).error();
  auto row = found->step();
  if (!row) return std::move(row).error();
  if (*row) return found->col_text(0);
  std::string id = new_uuid();
  auto inserted = conn.execute("INSERT INTO categories (id, name, for_type) VALUES (?, ?, ?)", id,
                               name, for_type);
  if (!inserted) return std::move(inserted).error();
  return id;
}

// Inserts the product first, since its units and tiers refer to its id, and returns that id for
// the picture. The stock is only a figure on the product row here; no cost layer is written for
// it.
Result<std::string> seed_sample_goods(Connection& conn, const std::string& category_id,
                                      const SampleGoods& goods) {
  std::string id = new_uuid();
  auto product = conn.execute(
      "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
      "price_sell, stock_base, min_stock_base, category_id) "
      "VALUES (?, ?, ?, 'barang', ?, ?, ?, ?, ?, ?)",
      id, goods.name, goods.sku, goods.base_unit, goods.price_buy_base, goods.price_sell,
      goods.stock_base, goods.min_stock_base, category_id);
  if (!product) return std::move(product).error();
  for (const SampleUnit& unit : goods.units) {
    std::optional<double> buy = unit.price_buy;
    std::optional<double> sell = unit.price_sell;
    // Only the base unit may borrow the product's prices, as they are per base unit. The kg of
    // sugar gets 12000 and 15000 this way; the same figures on a larger unit would be too low by
    // its conversion factor.
    if (unit.is_base) {
      if (!buy) buy = goods.price_buy_base;
      if (!sell) sell = goods.price_sell;
    }
    auto written = conn.execute(
        "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, "
        "price_buy, price_sell, is_base, is_default_sale) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        new_uuid(), id, unit.unit_name, unit.conversion_factor, unit.barcode, buy, sell,
        unit.is_base, unit.is_default_sale);
    if (!written) return std::move(written).error();
  }
  // Keeps the tiers in the order they are listed: the three for rice get 0, 1 and 2.
  std::int64_t sort_order = 0;
  for (const SampleTier& tier : goods.tiers) {
    auto written = conn.execute(
        "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, "
        "sort_order) VALUES (?, ?, ?, ?, ?, ?, ?)",
        new_uuid(), id, tier.min_qty, tier.max_qty, tier.price_per_base_unit, tier.label,
        sort_order++);
    if (!written) return std::move(written).error();
  }
  return id;
}

// Buying price and stock are left out of the insert, so those columns take the schema's defaults.
// One unit with factor 1 is written as base and default sale unit.
Result<std::string> seed_sample_service(Connection& conn, const std::string& category_id,
                                        const SampleService& service) {
  std::string id = new_uuid();
  auto product = conn.execute(
      "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_sell, category_id) "
      "VALUES (?, ?, ?, 'jasa', ?, ?, ?)",
      id, service.name, service.sku, service.unit, service.price_sell, category_id);
  if (!product) return std::move(product).error();
  auto unit = conn.execute(
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_sell, "
      "is_base, is_default_sale) VALUES (?, ?, ?, 1, ?, 1, 1)",
      new_uuid(), id, service.unit, service.price_sell);
  if (!unit) return std::move(unit).error();
  return id;
}

// The file is saved before the row names it, so a failed save leaves image_path as it was and
// patch_sample_images can try again at a later start.
Status seed_sample_image(Connection& conn, const std::string& product_id,
                         const SamplePicture& picture) {
  std::string svg = catalogue::sample_product_svg(picture.title, picture.colour, picture.subtitle);
  auto file_name = catalogue::save_product_image_file(product_id, svg, "svg");
  if (!file_name) return std::move(file_name).error();
  auto updated =
      conn.execute("UPDATE products SET image_path = ? WHERE id = ?", *file_name, product_id);
  if (!updated) return std::move(updated).error();
  return Ok{};
}

}  // namespace

// Does not look for existing products; the caller must have checked that there are none.
Status seed_sample_catalogue(Connection& conn) {
  auto food = sample_category_id(conn, kFoodAndDrink, "barang");
  if (!food) return std::move(food).error();
  auto staples = sample_category_id(conn, kStaples, "barang");
  if (!staples) return std::move(staples).error();
  auto services = sample_category_id(conn, kServices, "jasa");
  if (!services) return std::move(services).error();

  // Runs on through both loops: the goods take rows 0 to 7, the services 8 and 9.
  std::size_t picture = 0;
  for (const SampleGoods& goods : sample_goods()) {
    // Compared as string_view because two const char pointers would compare addresses, not text.
    // Whatever is not food goes to the staples, so goods of a third category need a branch here.
    const std::string& category =
        std::string_view(goods.category) == kFoodAndDrink ? *food : *staples;
    auto id = seed_sample_goods(conn, category, goods);
    if (!id) return std::move(id).error();
    KV_TRY(seed_sample_image(conn, *id, kSamplePictures[picture++]));
  }
  for (const SampleService& service : kSampleServices) {
    auto id = seed_sample_service(conn, *services, service);
    if (!id) return std::move(id).error();
    KV_TRY(seed_sample_image(conn, *id, kSamplePictures[picture++]));
  }
  return Ok{};
}

// Gives a picture to active products that carry a sample SKU and have none. A picture already set
// is kept, and a SKU that is not found is skipped without an error.
Status patch_sample_images(Connection& conn) {
  for (const SamplePicture& picture : kSamplePictures) {
    // The id is copied out and the query goes out of scope before the same table is updated.
    std::optional<std::string> id;
    {
      auto found = conn.query(
          "SELECT id FROM products WHERE sku = ? AND image_path IS NULL AND is_active = 1",
          picture.sku);
      if (!found) return std::move(found).error();
      auto row = found->step();
      if (!row) return std::move(row).error();
      if (*row) id = found->col_text(0);
    }
    if (id) KV_TRY(seed_sample_image(conn, *id, picture));
  }
  return Ok{};
}

// Touches a unit only while its selling price is missing or 0, and then writes the buying price
// too. A karton at 0 becomes 1050000 and 1350000; one priced at 1400000 keeps both its prices.
// With no product of that SKU the subquery is NULL and no row matches.
Status patch_sample_prices(Connection& conn) {
  for (const SamplePrice& price : kSamplePrices) {
    auto updated = conn.execute(
        "UPDATE product_units SET price_buy = ?, price_sell = ? "
        "WHERE product_id = (SELECT id FROM products WHERE sku = ?) AND unit_name = ? "
        "AND (price_sell IS NULL OR price_sell = 0)",
        price.price_buy, price.price_sell, price.sku, price.unit_name);
    if (!updated) return std::move(updated).error();
  }
  return Ok{};
}

}  // namespace kv::startup
