// The shop's archive routes of a large shop, end to end through the real server, each against
// the bare operation in the same run, with the server's peak resident memory above idle (the
// kernel's high-water mark, reset before each request):
// - GET /database/backup against `sqlite3 .backup` of the database and `zip` of the copy and
//   the picture folder: a 200 MB database (sales and their lines) and 5,000 pictures of 800x600;
// - POST /database/restore of an archive of that database and pictures up to 250 MB against
//   `base64 -d` of the same text and `unzip -tq` of the archive;
// - GET /backup/export of 50,000 products (two units, two tiers each) against reading the same
//   rows through SQLite's C API.
// Until the HTTP layer streams bodies (upload bodies to a file, replies from their source) the
// memory of the first two still holds the whole text once in the HTTP layer.
//
//   bench_database_backup [--rounds N] [--pictures N] [--megabytes N] [--products N]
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

#include "core/util/base64.hpp"
#include "core/util/uuid.hpp"
#include "memory_sampler.hpp"
#include "shop_seed.hpp"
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
    vips::VImage grain =
        vips::VImage::gaussnoise(800, 600, vips::VImage::option()->set("sigma", 12.0));
    vips::VImage picture =
        (smooth + grain).bandjoin({smooth * 0.8 + grain, smooth * 1.1}).cast(VIPS_FORMAT_UCHAR);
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
  std::string zip =
      "cd '" + stage.string() + "' && zip -q -r '" + archive.string() + "' kelvarind.db images";
  if (std::system(copy.c_str()) != 0 || std::system(zip.c_str()) != 0) die("baseline failed");
  double took = seconds_since(start);
  bytes = fs::file_size(archive);
  return took;
}

// Resets the high-water mark and gives the resident size it starts from.
double begin_peak(pid_t pid) {
  kvbench::reset_peak(pid);
  return kvbench::rss_mb(pid);
}
double peak_above(pid_t pid, double idle) {
  return kvbench::peak_mb(pid) - idle;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

// A restore archive of the database and pictures up to `limit` bytes, made by zip.
std::string upload_archive(const fs::path& data_dir, const fs::path& stage, std::uintmax_t limit) {
  fs::remove_all(stage);
  fs::create_directories(stage / "images");
  std::string copy = "sqlite3 '" + (data_dir / "kelvarind.db").string() + "' \".backup '" +
                     (stage / "kelvarind.db").string() + "'\"";
  if (std::system(copy.c_str()) != 0) die("sqlite3 .backup failed");
  std::ofstream(stage / "manifest.json") << "{\n  \"version\": 1\n}";
  std::uintmax_t total = fs::file_size(stage / "kelvarind.db");
  for (const auto& entry : fs::directory_iterator(data_dir / "images")) {
    if (total + entry.file_size() > limit) break;
    total += entry.file_size();
    fs::create_symlink(entry.path(), stage / "images" / entry.path().filename());
  }
  const fs::path archive = stage.parent_path() / "upload.zip";
  fs::remove(archive);
  std::string zip = "cd '" + stage.string() + "' && zip -q -r '" + archive.string() +
                    "' manifest.json kelvarind.db images";
  if (std::system(zip.c_str()) != 0) die("zip failed");
  std::ifstream in(archive, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double timed_upload(const kvtest::Server& server, const std::string& token,
                    const std::string& body) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  client.set_write_timeout(600, 0);
  auto start = Clock::now();
  auto res = client.Post("/database/restore", {{"Authorization", "Bearer " + token}}, body,
                         "application/json");
  double took = seconds_since(start);
  if (!res || res->status != 200) die("restore failed: " + (res ? res->body.substr(0, 200) : ""));
  fs::remove(server.data_dir() / "restore_pending.zip");
  return took;
}

// The bare operation: the text decoded by base64 and the archive tested by unzip.
double timed_upload_baseline(const fs::path& stage, const std::string& text) {
  const fs::path encoded = stage.parent_path() / "upload.b64";
  const fs::path decoded = stage.parent_path() / "decoded.zip";
  std::ofstream(encoded, std::ios::binary) << text;
  auto start = Clock::now();
  std::string run = "base64 -d '" + encoded.string() + "' > '" + decoded.string() +
                    "' && unzip -tq '" + decoded.string() + "' >/dev/null";
  if (std::system(run.c_str()) != 0) die("upload baseline failed");
  double took = seconds_since(start);
  fs::remove(encoded);
  fs::remove(decoded);
  return took;
}

double timed_export(const kvtest::Server& server, const std::string& token, std::size_t& bytes) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  auto start = Clock::now();
  auto res = client.Get("/backup/export", {{"Authorization", "Bearer " + token}});
  double took = seconds_since(start);
  if (!res || res->status != 200) die("export failed: " + (res ? res->body.substr(0, 200) : ""));
  bytes = res->body.size();
  return took;
}

// The bare operation: the export's rows read through SQLite's C API, every column as text.
double timed_export_baseline(const fs::path& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    die("open " + db_file.string());
  }
  const char* queries[] = {
      "SELECT id, name, for_type, is_active FROM categories ORDER BY name",
      "SELECT id, name FROM unit_presets ORDER BY name",
      "SELECT id, name, is_active FROM expense_categories ORDER BY name",
      "SELECT id, name, phone, address, credit_limit FROM customers ORDER BY name",
      "SELECT id, name, phone, address, payment_terms_days FROM suppliers ORDER BY name",
      "SELECT * FROM product_units ORDER BY product_id, is_base DESC, rowid",
      "SELECT * FROM price_tiers ORDER BY product_id, sort_order, rowid",
      "SELECT p.*, c.name FROM products p LEFT JOIN categories c ON c.id = p.category_id "
      "ORDER BY p.name"};
  auto start = Clock::now();
  std::size_t bytes = 0;
  for (const char* sql : queries) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        sqlite3_column_text(stmt, i);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      }
    }
    sqlite3_finalize(stmt);
  }
  double took = seconds_since(start);
  sqlite3_close(db);
  if (bytes == 0) die("export baseline read nothing");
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
  int products = 50'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--pictures") pictures = std::atoi(argv[i + 1]);
    if (arg == "--megabytes") megabytes = std::atoll(argv[i + 1]);
    if (arg == "--products") products = std::atoi(argv[i + 1]);
  }
  if (std::system("command -v sqlite3 >/dev/null && command -v zip >/dev/null && "
                  "command -v unzip >/dev/null") != 0) {
    die("bench_database_backup needs the sqlite3, zip and unzip programs (scripts/install-deps.sh "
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
  double backup_peak = 0;
  for (int r = 0; r < rounds; ++r) {
    double idle = begin_peak(server.pid());
    ours.push_back(timed_backup(server.port(), token, our_bytes));
    backup_peak = std::max(backup_peak, peak_above(server.pid(), idle));
    bare.push_back(timed_baseline(data, dir.path() / "stage", bare_bytes));
  }
  double a = median(ours);
  double b = median(bare);
  std::printf("  server, end to end    %7.2f s  archive %.0f MB (reply in base64)\n", a,
              our_bytes / 1048576.0);
  std::printf("  sqlite3 .backup + zip %7.2f s  archive %.0f MB\n", b, bare_bytes / 1048576.0);
  std::printf("  ratio                 %7.2f  (median of %d rounds; goal <= 1.5)\n", a / b, rounds);
  std::printf("  peak memory           %7.0f MB above idle (goal < 150 MB: %s)\n", backup_peak,
              verdict(backup_peak < 150));

  {
    const std::string archive = upload_archive(data, dir.path() / "upload", 250ull << 20);
    std::string text = kv::base64_encode(archive);
    const std::string body = "{\"data_base64\":\"" + text + "\"}";
    std::printf("POST /database/restore: archive %.0f MB, body %.0f MB\n",
                archive.size() / 1048576.0, body.size() / 1048576.0);
    std::vector<double> up;
    std::vector<double> up_bare;
    double upload_peak = 0;
    for (int r = 0; r < rounds; ++r) {
      double idle = begin_peak(server.pid());
      up.push_back(timed_upload(server, token, body));
      upload_peak = std::max(upload_peak, peak_above(server.pid(), idle));
      up_bare.push_back(timed_upload_baseline(dir.path() / "upload", text));
    }
    std::printf("  server, end to end    %7.2f s\n", median(up));
    std::printf("  base64 -d + unzip -t  %7.2f s\n", median(up_bare));
    std::printf("  ratio                 %7.2f  (median of %d rounds)\n",
                median(up) / median(up_bare), rounds);
    std::printf("  peak memory           %7.0f MB above idle (goal < 150 MB: %s)\n", upload_peak,
                verdict(upload_peak < 150));
  }
  server.stop();

  const fs::path shop = dir.path() / "export";
  { kvtest::Server first(shop); }
  if (auto written = kvbench::write_large_shop(shop / "kelvarind.db", products); !written) {
    die("seed: " + written.error().message);
  }
  kvtest::Server exporter(shop);
  std::string export_token = kvtest::login(exporter);
  std::vector<double> ex;
  std::vector<double> ex_bare;
  std::size_t document = 0;
  double export_peak = 0;
  for (int r = 0; r < rounds; ++r) {
    double idle = begin_peak(exporter.pid());
    ex.push_back(timed_export(exporter, export_token, document));
    export_peak = std::max(export_peak, peak_above(exporter.pid(), idle));
    ex_bare.push_back(timed_export_baseline(shop / "kelvarind.db"));
  }
  std::printf("GET /backup/export: %d products, document %.1f MB\n", products,
              document / 1048576.0);
  std::printf("  server, end to end    %7.2f s\n", median(ex));
  std::printf("  rows read by SQLite   %7.2f s\n", median(ex_bare));
  std::printf("  ratio                 %7.2f  (median of %d rounds)\n",
              median(ex) / median(ex_bare), rounds);
  std::printf("  peak memory           %7.0f MB above idle (goal < 150 MB: %s)\n", export_peak,
              verdict(export_peak < 150));
  exporter.stop();
  vips_shutdown();
  return 0;
}
