// GET /database/backup of a large shop, end to end through the real server, against the bare
// operation in the same run: `sqlite3 .backup` of the database and `zip` of the copy and the
// picture folder. A 200 MB database (sales and their lines) and 5,000 pictures of 800x600.
//
//   bench_database_backup [--rounds N] [--pictures N] [--megabytes N]
#include <httplib.h>
#include <sqlite3.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    die(sql.substr(0, 80) + ": " + (message ? message : "?"));
  }
}

std::int64_t scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

// Sales of one line each, set-based in batches, until the file holds `megabytes`.
void grow_database(const fs::path& file, std::int64_t megabytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("open " + file.string());
  exec(db, "PRAGMA synchronous = OFF");
  const std::string user = "(SELECT id FROM users LIMIT 1)";
  const std::string product = "(SELECT id FROM products WHERE product_type = 'barang' LIMIT 1)";
  const std::string unit = "(SELECT id FROM product_units WHERE product_id = " + product + ")";
  constexpr std::int64_t kBatch = 20'000;
  for (std::int64_t from = 0;; from += kBatch) {
    std::int64_t bytes = scalar(db, "PRAGMA page_count") * scalar(db, "PRAGMA page_size");
    if (bytes >= megabytes * 1024 * 1024) break;
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                              " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(from + kBatch - 1) + ") ";
    exec(db, "BEGIN");
    exec(db, range +
                 "INSERT INTO sales (id, invoice_no, subtotal, total, payment_method, paid_amount, "
                 "created_by, created_at) SELECT printf('sale-%09d', i), printf('JL-%09d', i), "
                 "15000, 15000, 'tunai', 20000, " +
                 user + ", datetime('2024-01-01', '+' || (i % 700) || ' hours') FROM n");
    exec(db, range +
                 "INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, "
                 "unit_name, product_type, qty, qty_base, unit_price, subtotal) SELECT "
                 "printf('line-%09d', i), printf('sale-%09d', i), " +
                 product + ", " + unit +
                 ", 'Produk contoh nomor ' || (i % 5000), 'pcs', 'barang', 3, 3, 5000, 15000 "
                 "FROM n");
    exec(db, "COMMIT");
  }
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// A few distinct 800x600 product photos (smooth shapes and grain, as a camera gives), each
// encoded once and written under many names.
void write_pictures(const fs::path& folder, int count) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> variants;
  for (int v = 0; v < 8; ++v) {
    vips::VImage noise = vips::VImage::gaussnoise(
        800, 600, vips::VImage::option()->set("sigma", 40.0)->set("mean", 120.0 + 8 * v));
    vips::VImage smooth = noise.gaussblur(6.0 + v);
    vips::VImage grain = vips::VImage::gaussnoise(800, 600,
                                                  vips::VImage::option()->set("sigma", 12.0));
    vips::VImage picture = (smooth + grain).bandjoin({smooth * 0.8 + grain, smooth * 1.1})
                               .cast(VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", 82));
    variants.emplace_back(static_cast<const char*>(buffer), size);
    g_free(buffer);
  }
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder / (kv::new_uuid() + ".jpg"), std::ios::binary)
        << variants[static_cast<std::size_t>(i) % variants.size()];
  }
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole reply, received by a client on the loopback.
double timed_backup(int port, const std::string& token, std::size_t& archive_bytes) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600, 0);
  auto start = Clock::now();
  auto res = client.Get("/database/backup", {{"Authorization", "Bearer " + token}});
  double took = seconds_since(start);
  if (!res || res->status != 200) die("backup failed: " + (res ? res->body.substr(0, 200) : ""));
  std::size_t at = res->body.find("\"size_bytes\":");
  archive_bytes = at == std::string::npos ? 0 : std::stoull(res->body.substr(at + 13));
  return took;
}

// The bare operation: the database copied by the sqlite3 shell, then zip of the copy and the
// picture folder.
double timed_baseline(const fs::path& data_dir, const fs::path& stage, std::size_t& bytes) {
  fs::remove_all(stage);
  fs::create_directories(stage);
  fs::create_symlink(data_dir / "images", stage / "images");
  const fs::path archive = stage.parent_path() / "baseline.zip";
  fs::remove(archive);
  auto start = Clock::now();
  std::string copy = "sqlite3 '" + (data_dir / "kelvarind.db").string() + "' \".backup '" +
                     (stage / "kelvarind.db").string() + "'\"";
  std::string zip = "cd '" + stage.string() + "' && zip -q -r '" + archive.string() +
                    "' kelvarind.db images";
  if (std::system(copy.c_str()) != 0 || std::system(zip.c_str()) != 0) die("baseline failed");
  double took = seconds_since(start);
  bytes = fs::file_size(archive);
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int pictures = 5000;
  std::int64_t megabytes = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--pictures") pictures = std::atoi(argv[i + 1]);
    if (arg == "--megabytes") megabytes = std::atoll(argv[i + 1]);
  }
  if (std::system("command -v sqlite3 >/dev/null && command -v zip >/dev/null") != 0) {
    die("bench_database_backup needs the sqlite3 and zip programs (scripts/install-deps.sh "
        "--bench)");
  }
  if (VIPS_INIT(argv[0]) != 0) die("libvips did not start");

  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  auto made = Clock::now();
  { kvtest::Server first(data); }
  grow_database(data / "kelvarind.db", megabytes);
  write_pictures(data / "images", pictures);
  std::printf("GET /database/backup: database %.0f MB, %d pictures (%.0f MB), made in %.1f s\n",
              fs::file_size(data / "kelvarind.db") / 1048576.0, pictures,
              folder_bytes(data / "images") / 1048576.0, seconds_since(made));

  kvtest::Server server(data);
  std::string token = kvtest::login(server);
  std::vector<double> ours;
  std::vector<double> bare;
  std::size_t our_bytes = 0;
  std::size_t bare_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(timed_backup(server.port(), token, our_bytes));
    bare.push_back(timed_baseline(data, dir.path() / "stage", bare_bytes));
  }
  double a = median(ours);
  double b = median(bare);
  std::printf("  server, end to end    %7.2f s  archive %.0f MB (reply in base64)\n", a,
              our_bytes / 1048576.0);
  std::printf("  sqlite3 .backup + zip %7.2f s  archive %.0f MB\n", b, bare_bytes / 1048576.0);
  std::printf("  ratio                 %7.2f  (median of %d rounds; goal <= 1.5)\n", a / b, rounds);
  server.stop();
  vips_shutdown();
  return 0;
}
