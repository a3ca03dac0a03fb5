// The sample catalogue of a fresh shop and its patches at later starts, seen in the database
// file and the picture folder after the real server has started.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/sample_picture.hpp"
#include "core/db/migrations.hpp"
#include "core/db/pool.hpp"
#include "core/db/schema.hpp"
#include "core/db/sqlite.hpp"
#include "support/server.hpp"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Opens the shop's database file in the data folder. A failure is recorded with ADD_FAILURE and
// gives null, because a fatal ASSERT cannot be used in a function that returns a value. Callers
// therefore check the pointer with ASSERT_TRUE before they use it.
std::unique_ptr<kv::db::Connection> open_db(const fs::path& data_dir) {
  auto conn = kv::db::Connection::open((data_dir / "kelvarind.db").string());
  if (!conn) {
    ADD_FAILURE() << conn.error().message;
    return nullptr;
  }
  // `*conn` is an lvalue and a unique_ptr cannot be copied, so ownership has to be moved out.
  return std::move(*conn);
}

// Every column as text, NULL as "NULL".
Rows rows(kv::db::Connection& conn, const std::string& sql) {
  // A failed query or step is recorded as a test failure and the rows read so far are returned.
  // Callers that take `[0][0]` need a statement that surely yields a row, such as SELECT COUNT(*).
  Rows out;
  auto stmt = conn.query(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().message;
    return out;
  }
  for (;;) {
    // The result has two layers: the outer one tells whether the step failed, the inner one is
    // false once there are no more rows.
    auto row = stmt->step();
    if (!row) {
      ADD_FAILURE() << row.error().message;
      break;
    }
    if (!*row) break;
    std::vector<std::string> values;
    for (int c = 0; c < stmt->column_count(); ++c) {
      // Real columns come out with a decimal point ("2800.0") and integer ones without ("1"),
      // which is why the expected tables below mix both forms.
      values.push_back(stmt->col_opt_text(c).value_or("NULL"));
    }
    out.push_back(std::move(values));
  }
  return out;
}

// ASSERT_TRUE leaves only this function. The calling test records the failure and goes on with its
// next statement.
void exec(kv::db::Connection& conn, const std::string& sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// Binary mode keeps line ends as they are on disk, so the text can be compared byte for byte. A
// missing file reads as an empty string and then fails the comparison with the expected picture.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// One whole run of the server on the folder. It is stopped before the tests open the database
// themselves, and its stderr is read after the stop, so messages from the shutdown count too. The
// run must not have printed "Peringatan".
void start_and_stop(const fs::path& data_dir) {
  kvtest::Server server(data_dir);
  server.stop();
  EXPECT_EQ(server.stderr_text().find("Peringatan"), std::string::npos) << server.stderr_text();
}

// With the error_code overload a missing folder gives an empty range instead of an exception, so
// an empty set means "empty or not there". The set also makes the listing order of the file system
// irrelevant.
std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A database made by the schema script and the migrations, changed by `sql`, before the server
// ever starts on it.
void prepare_database(const fs::path& data_dir, const std::string& sql) {
  // SQLite creates a missing database file but not a missing folder, so the folder comes first.
  fs::create_directories(data_dir);
  auto pool = kv::db::Pool::open((data_dir / "kelvarind.db").string());
  ASSERT_TRUE(pool) << pool.error().message;
  {
    // This handle lives only in the inner block, so it is gone before run_migrations is given the
    // whole pool.
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(kv::db::run_base_script(conn->get()));
  }
  ASSERT_TRUE(kv::db::run_migrations(**pool));
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn);
  // The caller's statement runs last, when the base script and the migrations have both been
  // applied, so it can name whatever tables, columns and rows they leave behind.
  exec(conn->get(), sql);
}

// The sku is the key for picture_of; the other three are the arguments of sample_product_svg.
struct Picture {
  std::string sku, title, colour, subtitle;
};

// The title is the text on the picture and may differ from the product's name: GUL-001 shows "Gula
// Pasir" but is sold as "Gula Pasir Kristal". The subtitle is not the category either: SAB-001 has
// "Sabun" but belongs to "Makanan & Minuman".
const std::vector<Picture> kPictures = {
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

// The reference points into kPictures, which lives as long as the test program. An unknown SKU
// throws, which GoogleTest reports as a failure of the running test.
const Picture& picture_of(const std::string& sku) {
  for (const Picture& p : kPictures) {
    if (p.sku == sku) return p;
  }
  throw std::runtime_error("no picture row for " + sku);
}

// This uses the real drawing function, so comparisons with it prove which picture a product got.
// The exact markup is pinned separately in FiveLinesWithTheColourTitleAndSubtitle.
std::string expected_svg(const std::string& sku) {
  const Picture& p = picture_of(sku);
  return kv::catalogue::sample_product_svg(p.title, p.colour, p.subtitle);
}

}  // namespace

TEST(SampleCatalogue, FreshFolderGetsEveryRowAndPicture) {
  kvtest::TempDir dir;
  start_and_stop(dir.path());
  auto db = open_db(dir.path());
  ASSERT_TRUE(db);

  // Only the three names are asked for, so other categories in the database do not disturb the
  // comparison. Ordering by rowid shows the order in which they were inserted.
  Rows categories = rows(*db,
                         "SELECT name, for_type FROM categories WHERE name IN "
                         "('Makanan & Minuman', 'Sembako', 'Jasa') ORDER BY rowid");
  EXPECT_EQ(categories,
            (Rows{{"Makanan & Minuman", "barang"}, {"Sembako", "barang"}, {"Jasa", "jasa"}}));

  // The inner join drops a product without a category, so ten rows also prove that each has one.
  // The two services have no buying price and no stock figures, hence their NULLs.
  Rows products =
      rows(*db,
           "SELECT p.sku, p.product_type, c.name, p.base_unit_name, p.price_buy_base, "
           "p.price_sell, p.stock_base, p.min_stock_base, p.is_active "
           "FROM products p JOIN categories c ON c.id = p.category_id ORDER BY p.rowid");
  EXPECT_EQ(
      products,
      (Rows{
          {"MIE-001", "barang", "Makanan & Minuman", "pcs", "2800.0", "3500.0", "120.0", "20.0",
           "1"},
          {"AIR-001", "barang", "Makanan & Minuman", "botol", "2500.0", "4000.0", "200.0", "30.0",
           "1"},
          {"KOP-001", "barang", "Makanan & Minuman", "pcs", "1500.0", "2500.0", "80.0", "15.0",
           "1"},
          {"BER-001", "barang", "Sembako", "kg", "12000.0", "15000.0", "500.0", "50.0", "1"},
          {"MNY-001", "barang", "Sembako", "liter", "14000.0", "18000.0", "200.0", "20.0", "1"},
          {"GUL-001", "barang", "Sembako", "kg", "12000.0", "15000.0", "300.0", "30.0", "1"},
          {"TEL-001", "barang", "Sembako", "kg", "24000.0", "28000.0", "50.0", "10.0", "1"},
          {"SAB-001", "barang", "Makanan & Minuman", "pcs", "3500.0", "5000.0", "60.0", "10.0",
           "1"},
          {"JSA-001", "jasa", "Jasa", "unit", "NULL", "150000.0", "NULL", "NULL", "1"},
          {"JSA-002", "jasa", "Jasa", "unit", "NULL", "75000.0", "NULL", "NULL", "1"},
      }));

  Rows names = rows(*db, "SELECT sku, name FROM products ORDER BY rowid");
  // This must be fatal, as the lines below index up to row 9.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[3][1], "Beras Premium");
  EXPECT_EQ(names[5][1], "Gula Pasir Kristal");
  EXPECT_EQ(names[6][1], "Telur Ayam");
  EXPECT_EQ(names[8][1], "Jasa Pasang TV 32-55 inch");
  EXPECT_EQ(names[9][1], "Jasa Service AC Split");
  for (const auto& row : names) {
    const std::string& sku = row[0];
    // The length is tested first, so the short-circuit keeps the later indexes in range. The casts
    // are needed because isupper is undefined for negative char values.
    bool code_shape = sku.size() == 7 && std::isupper(static_cast<unsigned char>(sku[0])) &&
                      std::isupper(static_cast<unsigned char>(sku[1])) &&
                      std::isupper(static_cast<unsigned char>(sku[2])) &&
                      sku.substr(3, 3) == "-00" && (sku[6] == '1' || sku[6] == '2');
    EXPECT_TRUE(code_shape) << sku;
    EXPECT_FALSE(row[1].empty());
  }

  // The factor counts base units, so a jerigen is 20 liters and a karton 80. Larger units are
  // cheaper per liter: 350000 / 20 = 17500 and 1350000 / 80 = 16875, against 18000 for a single
  // one. Only the base unit is the default for sales.
  Rows units = rows(*db,
                    "SELECT p.sku, u.unit_name, u.conversion_factor, u.barcode, u.price_buy, "
                    "u.price_sell, u.is_base, u.is_default_sale FROM product_units u "
                    "JOIN products p ON p.id = u.product_id ORDER BY p.rowid, u.rowid");
  EXPECT_EQ(units,
            (Rows{
                {"MIE-001", "pcs", "1.0", "8991002101234", "2800.0", "3500.0", "1", "1"},
                {"AIR-001", "botol", "1.0", "899990620001", "2500.0", "4000.0", "1", "1"},
                {"KOP-001", "pcs", "1.0", "8996001601234", "1500.0", "2500.0", "1", "1"},
                {"BER-001", "kg", "1.0", "8991234567001", "12000.0", "15000.0", "1", "1"},
                {"MNY-001", "liter", "1.0", "8991002105001", "14000.0", "18000.0", "1", "1"},
                {"MNY-001", "jerigen", "20.0", "8991002105020", "270000.0", "350000.0", "0", "0"},
                {"MNY-001", "karton", "80.0", "8991002105080", "1050000.0", "1350000.0", "0", "0"},
                {"GUL-001", "kg", "1.0", "8991234567002", "12000.0", "15000.0", "1", "1"},
                {"TEL-001", "kg", "1.0", "NULL", "24000.0", "28000.0", "1", "1"},
                {"SAB-001", "pcs", "1.0", "8996001605678", "3500.0", "5000.0", "1", "1"},
                {"JSA-001", "unit", "1.0", "NULL", "NULL", "150000.0", "1", "1"},
                {"JSA-002", "unit", "1.0", "NULL", "NULL", "75000.0", "1", "1"},
            }));

  // The ranges follow one another without overlap, 4.9 then 5.0, and the NULL upper bound leaves
  // the last tier open. The first tier repeats the product's normal price of 15000.
  Rows tiers =
      rows(*db,
           "SELECT p.sku, t.label, t.min_qty, t.max_qty, t.price_per_base_unit, t.sort_order "
           "FROM price_tiers t JOIN products p ON p.id = t.product_id "
           "ORDER BY p.rowid, t.sort_order");
  EXPECT_EQ(tiers, (Rows{
                       {"BER-001", "Eceran", "1.0", "4.9", "15000.0", "0"},
                       {"BER-001", "Grosir Kecil", "5.0", "24.9", "14000.0", "1"},
                       {"BER-001", "Grosir Besar", "25.0", "NULL", "13000.0", "2"},
                       {"GUL-001", "Eceran", "1.0", "4.9", "15000.0", "0"},
                       {"GUL-001", "Grosir Kecil", "5.0", "24.9", "14000.0", "1"},
                       {"GUL-001", "Grosir Besar", "25.0", "NULL", "13500.0", "2"},
                   }));

  // Each product's picture file is named after it and holds the SVG of its picture row.
  Rows pictures = rows(*db, "SELECT id, sku, image_path FROM products ORDER BY rowid");
  std::set<std::string> expected_files;
  for (const auto& row : pictures) {
    EXPECT_EQ(row[2], row[0] + ".svg") << row[1];
    expected_files.insert(row[2]);
    EXPECT_EQ(read_file(dir.path() / "images" / row[2]), expected_svg(row[1])) << row[1];
  }
  // Comparing whole sets also catches a file too many, which the loop above would not notice.
  EXPECT_EQ(file_names(dir.path() / "images"), expected_files);

  // The goods can be sold at once: each has its opening cost layer.
  Rows layers =
      rows(*db,
           "SELECT p.sku, l.source_type, l.unit_cost, l.qty_initial, l.qty_remaining "
           "FROM inventory_layers l JOIN products p ON p.id = l.product_id ORDER BY p.rowid");
  // Ten products less the two services make eight layers. Each checked layer takes the buying
  // price as its cost and the full stock as both quantities, since nothing has been sold.
  ASSERT_EQ(layers.size(), 8u);
  EXPECT_EQ(layers[0],
            (std::vector<std::string>{"MIE-001", "opening", "2800.0", "120.0", "120.0"}));
  EXPECT_EQ(layers[4],
            (std::vector<std::string>{"MNY-001", "opening", "14000.0", "200.0", "200.0"}));
}

// The first start fills the shop, the block below damages it while no server runs, and the second
// start has to repair only what counts as missing.
TEST(SampleCatalogue, PatchesGiveBackPicturesAndOilPricesAtTheNextStart) {
  kvtest::TempDir dir;
  start_and_stop(dir.path());
  std::string rice_id, egg_id, own_id = "00000000-0000-4000-8000-000000000001";
  {
    // The connection closes at the end of this block, before the second server opens the same
    // file.
    auto db = open_db(dir.path());
    ASSERT_TRUE(db);
    rice_id = rows(*db, "SELECT id FROM products WHERE sku = 'BER-001'")[0][0];
    egg_id = rows(*db, "SELECT id FROM products WHERE sku = 'TEL-001'")[0][0];
    // Both the file and the column are cleared, so the next start has to write the one and set the
    // other.
    fs::remove(dir.path() / "images" / (rice_id + ".svg"));
    fs::remove(dir.path() / "images" / (egg_id + ".svg"));
    exec(*db, "UPDATE products SET image_path = NULL WHERE sku = 'BER-001'");
    // The egg product is also switched off, and an inactive product is expected to stay without a
    // picture.
    exec(*db, "UPDATE products SET image_path = NULL, is_active = 0 WHERE sku = 'TEL-001'");
    // A product of the shop's own under a sample code, without a picture.
    exec(*db, "INSERT INTO products (id, name, sku, product_type, price_sell) VALUES ('" + own_id +
                  "', 'Kopi Toko', 'KOP-001', 'barang', 3000)");
    // Three states of a price: here only the selling price is 0, the liter has both prices NULL,
    // and the karton gets two figures of the shop's own.
    exec(*db, "UPDATE product_units SET price_sell = 0 WHERE unit_name = 'jerigen'");
    exec(*db,
         "UPDATE product_units SET price_sell = NULL, price_buy = NULL WHERE unit_name = 'liter'");
    exec(*db,
         "UPDATE product_units SET price_sell = 1400000, price_buy = 1 WHERE unit_name = 'karton'");
  }
  start_and_stop(dir.path());

  auto db = open_db(dir.path());
  ASSERT_TRUE(db);
  // The shop's own product was inserted last, so rowid order gives rice, egg, own.
  Rows images = rows(*db, "SELECT id, image_path FROM products WHERE id IN ('" + rice_id + "', '" +
                              egg_id + "', '" + own_id + "') ORDER BY rowid");
  EXPECT_EQ(images,
            (Rows{{rice_id, rice_id + ".svg"}, {egg_id, "NULL"}, {own_id, own_id + ".svg"}}));
  EXPECT_EQ(read_file(dir.path() / "images" / (rice_id + ".svg")), expected_svg("BER-001"));
  // The picture follows the SKU, not the name: "Kopi Toko" gets the picture of KOP-001, in a file
  // named after its own id.
  EXPECT_EQ(read_file(dir.path() / "images" / (own_id + ".svg")), expected_svg("KOP-001"));
  EXPECT_FALSE(fs::exists(dir.path() / "images" / (egg_id + ".svg")));

  Rows oil =
      rows(*db,
           "SELECT u.unit_name, u.price_buy, u.price_sell FROM product_units u "
           "JOIN products p ON p.id = u.product_id WHERE p.sku = 'MNY-001' ORDER BY u.rowid");
  // Zero and NULL are filled with the catalogue prices, while figures above zero stay, even a
  // buying price of 1.
  EXPECT_EQ(oil, (Rows{{"liter", "14000.0", "18000.0"},
                       {"jerigen", "270000.0", "350000.0"},
                       {"karton", "1.0", "1400000.0"}}));
  // A shop that has products never gets the catalogue again.
  EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM products")[0][0], "11");
}

TEST(SampleCatalogue, SkipSettingKeepsTheCatalogueOut) {
  kvtest::TempDir dir;
  // The setting has to be in the database before the first start, because that start is the one
  // that would fill an empty shop.
  prepare_database(dir.path(), "UPDATE app_settings SET skip_sample_products = 1 WHERE id = 1");
  start_and_stop(dir.path());
  auto db = open_db(dir.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM products")[0][0], "0");
  EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM categories WHERE name IN ('Sembako', 'Jasa')")[0][0],
            "0");
  EXPECT_TRUE(file_names(dir.path() / "images").empty());
}

// The existing category differs from the catalogue's in type and is inactive, yet it is matched by
// its name alone.
TEST(SampleCatalogue, ExistingCategoryOfTheSameNameIsReused) {
  kvtest::TempDir dir;
  prepare_database(dir.path(),
                   "INSERT INTO categories (id, name, for_type, is_active) "
                   "VALUES ('cat-own', 'Sembako', 'both', 0)");
  start_and_stop(dir.path());
  auto db = open_db(dir.path());
  ASSERT_TRUE(db);
  // A single row with the old id and type shows that no second "Sembako" was added and that the
  // shop's type was not overwritten.
  EXPECT_EQ(rows(*db, "SELECT id, for_type FROM categories WHERE name = 'Sembako'"),
            (Rows{{"cat-own", "both"}}));
  EXPECT_EQ(rows(*db, "SELECT sku FROM products WHERE category_id = 'cat-own' ORDER BY rowid"),
            (Rows{{"BER-001"}, {"MNY-001"}, {"GUL-001"}, {"TEL-001"}}));
}

TEST(SampleProductSvg, FiveLinesWithTheColourTitleAndSubtitle) {
  // The whole text is compared, including the two-space indents and the absence of a line end
  // after the closing tag.
  EXPECT_EQ(kv::catalogue::sample_product_svg("Gula Pasir", "#78716C", "Sembako"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
            "viewBox=\"0 0 256 256\">\n"
            "  <rect width=\"256\" height=\"256\" rx=\"24\" fill=\"#78716C\"/>\n"
            "  <text x=\"128\" y=\"118\" text-anchor=\"middle\" fill=\"white\" "
            "font-family=\"Segoe UI,Arial,sans-serif\" font-size=\"22\" "
            "font-weight=\"700\">Gula Pasir</text>\n"
            "  <text x=\"128\" y=\"152\" text-anchor=\"middle\" "
            "fill=\"rgba(255,255,255,0.85)\" font-family=\"Segoe UI,Arial,sans-serif\" "
            "font-size=\"14\">Sembako</text>\n"
            "</svg>");
}

// Up to 14 characters are shown whole; from 15 on, the first 13 are kept and "…" is added. "Kopi
// Hitam 15ch" has 15 and becomes "Kopi Hitam 15…". The 28-byte title must stay whole, which a
// count of bytes would not allow.
TEST(SampleProductSvg, LongTitlesAreCutByCharacterNotByte) {
  struct Case {
    std::string title, shown;
  };
  const std::string a14 = "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄ";  // 14 characters, 28 bytes
  const std::vector<Case> cases = {
      {"Kopi Hitam 14c", "Kopi Hitam 14c"},    {"Kopi Hitam 15ch", "Kopi Hitam 15…"},
      {"Air Mineral 600ml", "Air Mineral 6…"}, {a14, a14},
      {a14 + "Ä", "ÄÄÄÄÄÄÄÄÄÄÄÄÄ…"},           {"", ""},
  };
  for (const Case& c : cases) {
    std::string svg = kv::catalogue::sample_product_svg(c.title, "#000000", "x");
    // The searched text runs from the title's font weight to its closing tag, so a title with
    // anything left over after the cut does not match. An empty title still has to give an empty
    // text element.
    EXPECT_NE(svg.find("font-weight=\"700\">" + c.shown + "</text>"), std::string::npos)
        << c.title << "\n"
        << svg;
  }
}
