// The shop's archive routes of a large shop, end to end through the real server, each against
// the bare work in the same run (the two take turns, each round in the other order), with the
// server's peak resident memory above idle (the kernel's high-water mark, reset before each
// request). Before a ratio is printed both sides are checked to have given the same thing.
// - GET /database/backup against `sqlite3 .backup` of the database, `zip -r` of the copy and the
//   picture folder and `base64 -w0` of the archive: a 200 MB database (sales and their lines)
//   and 5,000 pictures of 800x600; on an idle machine and beside four busy loops (as on a shop
//   PC running other programs). The reply's archive must pass `unzip -t`, and the program's own
//   archive reader must find in it the bare copy of the database and every picture, byte for
//   byte, in an archive no larger than the bare one.
// - POST /database/restore of an archive of that database and pictures up to 250 MB against
//   `base64 -d` of the same text into a file flushed to the disk, `unzip -t` of it and
//   `PRAGMA quick_check` of its database unpacked (what the upload checks before it answers);
//   the pending file must hold the archive byte for byte.
// - GET /backup/export of 50,000 products (two units, two tiers each) against the same
//   statements through SQLite's C API and the same document written by hand; the two
//   documents must hold the same values.
// - The archive as a file both ways, as the desktop program moves it (the shell's own
//   transfers, in this process): GET /database/backup as application/zip into a file, and POST
//   /database/restore of that file as the body (archives within the route's limit), for shops
//   whose archives are 10 MB to 2 GB of photos. Against `sqlite3 .backup` + `zip -r` of the same
//   shop (and `cp` + sync + `unzip -t` + `quick_check` for the restore); the peak memory of the
//   server and of the shell's side above idle, beside the bare programs' own peak, over the
//   archive's size.
//
//   bench_database_backup [--rounds N] [--pictures N] [--megabytes N] [--products N]
//                         [--stream-sizes MB,MB,...] (default 10,200,2048)
//                         [--keep DIR]   (the shops are made in DIR once and kept there)
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/backup/zip_reader.hpp"
#include "core/http/request.hpp"
#include "core/json/parse.hpp"
#include "core/util/base64.hpp"
#include "core/util/uuid.hpp"
#include "goal.hpp"
#include "memory_sampler.hpp"
#include "shell/transfer.hpp"
#include "shop_seed.hpp"
#include "support/auth.hpp"
#include "support/raw_http.hpp"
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

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Round r runs the server's side first when r is even, the bare side first when it is odd.
template <class Server, class Bare>
void take_turns(int r, Server&& server_side, Bare&& bare_side) {
  if (r % 2 == 0) {
    server_side();
    bare_side();
  } else {
    bare_side();
    server_side();
  }
}

// CPU seconds (user and system) of a process and all its threads so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of this program's children that have ended.
double children_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double load_now() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Four `sh -c 'while :; do :; done'` for as long as the value lives, as other programs on a
// shop's PC keep its cores busy.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The whole reply of a GET, received on the loopback by a client that reads what the socket
// holds in pieces of 64 KiB (a client library reading 4 KiB at a time was what took longest).
double timed_get(int port, const std::string& token, const std::string& path, std::string& body) {
  kvtest::RawConnection conn(port);
  auto start = Clock::now();
  if (!conn.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                 "\r\n\r\n")) {
    die(path + ": the request could not be sent");
  }
  auto res = conn.read_response(std::chrono::seconds(900));
  double took = seconds_since(start);
  if (!res) die(path + ": no whole reply after " + kvbench::format("%.1f s", took));
  if (res->status != 200) die(path + " failed: " + res->body.substr(0, 200));
  body = std::move(res->body);
  return took;
}

// The bare work: the database copied by the sqlite3 shell, zip of the copy and the picture
// folder, and the archive in base64 as the reply carries it. Leaves the copy and the archive
// in `stage`'s parent for the checks.
struct Bare {
  fs::path copy;     // the database copy
  fs::path archive;  // the archive
};
double timed_baseline(const fs::path& data_dir, const fs::path& stage, Bare& out) {
  fs::remove_all(stage);
  fs::create_directories(stage);
  fs::create_symlink(data_dir / "images", stage / "images");
  out.archive = stage.parent_path() / "baseline.zip";
  out.copy = stage / "kelvarind.db";
  const fs::path text = stage.parent_path() / "baseline.b64";
  fs::remove(out.archive);
  auto start = Clock::now();
  run("sqlite3 " + quoted(data_dir / "kelvarind.db") + " \".backup " + quoted(out.copy) + "\"");
  run("cd " + quoted(stage) + " && zip -q -r " + quoted(out.archive) + " kelvarind.db images");
  run("base64 -w0 " + quoted(out.archive) + " > " + quoted(text));
  double took = seconds_since(start);
  fs::remove(text);
  return took;
}

// The archive of a backup reply, written to `file`.
void archive_of_reply(const std::string& body, const fs::path& file) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(body, fault);
  if (!doc) die("the backup reply is not JSON");
  kv::json::Value reply = kv::json::to_value(doc->root());
  const kv::json::Value* text = reply.find("data_base64");
  const kv::json::Value* size = reply.find("size_bytes");
  if (text == nullptr || size == nullptr) die("the backup reply lacks data_base64 or size_bytes");
  std::string bytes = kv::base64_decode(text->as_string()).bytes;
  if (static_cast<std::int64_t>(bytes.size()) != size->as_int()) die("size_bytes is not the size");
  std::ofstream(file, std::ios::binary) << bytes;
}

// The server's archive holds what the bare one holds: `unzip -t` passes; the program's own
// reader finds the manifest, the database byte for byte as the bare copy, and every picture
// byte for byte as it lies in the folder, and nothing else; it is no larger than the bare one.
void check_archives(const fs::path& ours, const Bare& bare, const fs::path& images) {
  run("unzip -tq " + quoted(ours) + " >/dev/null");
  auto reader = kv::backup::ZipReader::open(ours);
  if (!reader) die("the archive does not open: " + reader.error().message);
  std::set<std::string> pictures;
  for (const auto& entry : fs::recursive_directory_iterator(images)) {
    if (entry.is_regular_file()) {
      pictures.insert("images/" + fs::relative(entry.path(), images).generic_string());
    }
  }
  bool manifest = false;
  bool database = false;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto name = reader->entry_name(i);
    if (!name) die(name.error().message);
    auto content = reader->read_entry(i);
    if (!content) die(*name + ": " + content.error().message);
    if (*name == "manifest.json") {
      manifest = true;
    } else if (*name == "kelvarind.db") {
      database = *content == read_file(bare.copy);
      if (!database) die("the archived database differs from the bare copy");
    } else if (pictures.erase(*name) == 1) {
      if (*content != read_file(images / name->substr(7))) die(*name + " differs from the file");
    } else {
      die("unexpected entry " + *name);
    }
  }
  if (!manifest || !database || !pictures.empty()) {
    die("the archive lacks the manifest, the database or " + std::to_string(pictures.size()) +
        " pictures");
  }
}

// Resets the high-water mark and gives the resident size it starts from.
double begin_peak(pid_t pid) {
  kvbench::reset_peak(pid);
  return kvbench::rss_mb(pid);
}
double peak_above(pid_t pid, double idle) {
  return kvbench::peak_mb(pid) - idle;
}

// One phase of backups: `rounds` of the server's and the bare work taking turns.
void backup_phase(const char* phase, const kvtest::Server& server, const std::string& token,
                  const fs::path& work, int rounds) {
  const fs::path data = server.data_dir();
  std::vector<double> ours;
  std::vector<double> bare;
  std::vector<double> loads;
  std::vector<double> our_cpu;
  std::vector<double> bare_cpu;
  double peak = 0;
  std::string body;
  Bare last;
  for (int r = 0; r < rounds; ++r) {
    auto server_side = [&] {
      double idle = begin_peak(server.pid());
      double cpu = cpu_seconds(server.pid());
      ours.push_back(timed_get(server.port(), token, "/database/backup", body));
      our_cpu.push_back(cpu_seconds(server.pid()) - cpu);
      peak = std::max(peak, peak_above(server.pid(), idle));
    };
    auto bare_side = [&] {
      double cpu = children_cpu_seconds();
      bare.push_back(timed_baseline(data, work / "stage", last));
      bare_cpu.push_back(children_cpu_seconds() - cpu);
    };
    take_turns(r, server_side, bare_side);
    loads.push_back(load_now());
  }
  const fs::path archive = work / "ours.zip";
  archive_of_reply(body, archive);
  body.clear();
  body.shrink_to_fit();
  check_archives(archive, last, data / "images");
  const auto our_size = fs::file_size(archive);
  const auto bare_size = fs::file_size(last.archive);
  const double a = median(ours);
  const double b = median(bare);
  std::printf("  %s (load %.1f)\n", phase, median(loads));
  std::printf("    server, end to end                  %7.2f s  archive %.1f MB\n", a,
              our_size / 1048576.0);
  std::printf("    sqlite3 .backup + zip -r + base64   %7.2f s  archive %.1f MB\n", b,
              bare_size / 1048576.0);
  std::printf("    ratio                               %7.2f  (median of %d rounds)\n", a / b,
              rounds);
  std::printf("    CPU: server %.2f s, bare programs %.2f s, ratio %.2f\n", median(our_cpu),
              median(bare_cpu), median(our_cpu) / median(bare_cpu));
  const std::string what = std::string("GET /database/backup, ") + phase;
  kvbench::ratio_goal(what + ": server / sqlite3 .backup + zip -r + base64",
                      kvbench::format("%.2f s against %.2f s", a, b), a / b, 1.5);
  kvbench::check_goal(
      what + ": archive size",
      kvbench::format("%ju against %ju bytes", static_cast<std::uintmax_t>(our_size),
                      static_cast<std::uintmax_t>(bare_size)),
      "<= bare", our_size <= bare_size);
  kvbench::memory_goal(what + ": peak memory above idle", peak, 150);
  fs::remove(archive);
}

// A restore archive of the database and pictures up to `limit` bytes, made by zip.
std::string upload_archive(const fs::path& data_dir, const fs::path& stage, std::uintmax_t limit) {
  fs::remove_all(stage);
  fs::create_directories(stage / "images");
  run("sqlite3 " + quoted(data_dir / "kelvarind.db") + " \".backup " +
      quoted(stage / "kelvarind.db") + "\"");
  std::ofstream(stage / "manifest.json") << "{\n  \"version\": 1\n}";
  std::uintmax_t total = fs::file_size(stage / "kelvarind.db");
  for (const auto& entry : fs::directory_iterator(data_dir / "images")) {
    if (total + entry.file_size() > limit) break;
    total += entry.file_size();
    fs::create_symlink(entry.path(), stage / "images" / entry.path().filename());
  }
  const fs::path archive = stage.parent_path() / "upload.zip";
  fs::remove(archive);
  run("cd " + quoted(stage) + " && zip -q -r " + quoted(archive) +
      " manifest.json kelvarind.db images");
  return read_file(archive);
}

double timed_upload(const kvtest::Server& server, const std::string& token, const std::string& body,
                    const std::string& archive) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  client.set_write_timeout(600, 0);
  auto start = Clock::now();
  auto res = client.Post("/database/restore", {{"Authorization", "Bearer " + token}}, body,
                         "application/json");
  double took = seconds_since(start);
  if (!res || res->status != 200) {
    die("restore failed: " + (res ? res->body.substr(0, 200) : httplib::to_string(res.error())));
  }
  const fs::path pending = server.data_dir() / "restore_pending.zip";
  if (read_file(pending) != archive) die("the pending restore is not the archive sent");
  fs::remove(pending);
  return took;
}

// The bare work: the text decoded by base64 into a file flushed to the disk, the archive tested
// by unzip, and its database unpacked and checked by SQLite.
double timed_upload_baseline(const fs::path& stage, const std::string& text) {
  const fs::path encoded = stage.parent_path() / "upload.b64";
  const fs::path decoded = stage.parent_path() / "decoded.zip";
  const fs::path db = stage.parent_path() / "unpacked.db";
  const fs::path checked = stage.parent_path() / "quick_check.txt";
  std::ofstream(encoded, std::ios::binary) << text;
  auto start = Clock::now();
  run("base64 -d " + quoted(encoded) + " > " + quoted(decoded) + " && sync " + quoted(decoded) +
      " && unzip -tq " + quoted(decoded) + " >/dev/null && unzip -p " + quoted(decoded) +
      " kelvarind.db > " + quoted(db) + " && sqlite3 " + quoted(db) + " 'PRAGMA quick_check' > " +
      quoted(checked));
  double took = seconds_since(start);
  if (read_file(checked) != "ok\n") die("the bare quick_check did not answer ok");
  for (const fs::path& file : {encoded, decoded, db, checked}) fs::remove(file);
  return took;
}

// The bare export: the export's statements through SQLite's C API in one read transaction, a
// product's units and tiers looked up as it is read, and the same document written by hand
// into one string, members in the server's order.
class BareExport {
 public:
  explicit BareExport(sqlite3* db) : db_(db) {}

  double run(std::string& out) {
    out.clear();
    auto start = Clock::now();
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    out += '{';
    list("categories",
         "SELECT id, name, for_type, COALESCE(is_active, 1) FROM categories ORDER BY name",
         {{"for_type", 2, Kind::text},
          {"id", 0, Kind::text},
          {"is_active", 3, Kind::flag},
          {"name", 1, Kind::text}},
         out);
    list("customers", "SELECT id, name, phone, address, credit_limit FROM customers ORDER BY name",
         {{"address", 3, Kind::text},
          {"credit_limit", 4, Kind::real},
          {"id", 0, Kind::text},
          {"name", 1, Kind::text},
          {"phone", 2, Kind::text}},
         out);
    list("expense_categories", "SELECT id, name, is_active FROM expense_categories ORDER BY name",
         {{"id", 0, Kind::text}, {"is_active", 2, Kind::flag}, {"name", 1, Kind::text}}, out);
    out += "\"exported_at\":\"2025-01-01T00:00:00+00:00\",\"products\":[";
    products(out);
    out += "],";
    {
      sqlite3_stmt* store =
          prepare("SELECT store_name, COALESCE(store_address, '') FROM app_settings WHERE id = 1");
      if (sqlite3_step(store) != SQLITE_ROW) die("no store row");
      out += "\"store_address\":";
      value(out, store, 1, Kind::text);
      out += ",\"store_name\":";
      value(out, store, 0, Kind::text);
      out += ',';
      sqlite3_finalize(store);
    }
    list("suppliers",
         "SELECT id, name, phone, address, payment_terms_days FROM suppliers ORDER BY name",
         {{"address", 3, Kind::text},
          {"id", 0, Kind::text},
          {"name", 1, Kind::text},
          {"payment_terms_days", 4, Kind::integer},
          {"phone", 2, Kind::text}},
         out);
    list("unit_presets", "SELECT id, name FROM unit_presets ORDER BY name",
         {{"id", 0, Kind::text}, {"name", 1, Kind::text}}, out);
    out += "\"version\":1}";
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return seconds_since(start);
  }

 private:
  enum class Kind { text, real, integer, flag };
  struct Member {
    const char* key;
    int col;
    Kind kind;
  };

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return stmt;
  }

  static void value(std::string& out, sqlite3_stmt* stmt, int col, Kind kind) {
    if (col < 0) {
      out += "null";
      return;
    }
    const bool null = sqlite3_column_type(stmt, col) == SQLITE_NULL;
    switch (kind) {
      case Kind::flag:
        out += !null && sqlite3_column_int64(stmt, col) == 1 ? "true" : "false";
        return;
      case Kind::text:
        if (null) {
          out += "null";
        } else {
          kv::json::append_quoted(
              out, std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
        }
        return;
      case Kind::real:
        if (null) {
          out += "null";
        } else {
          kv::json::append_real(out, sqlite3_column_double(stmt, col));
        }
        return;
      case Kind::integer:
        out += null ? "null" : std::to_string(sqlite3_column_int64(stmt, col));
        return;
    }
  }

  static void object(std::string& out, sqlite3_stmt* stmt, const std::vector<Member>& members) {
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      out += members[i].key;
      out += "\":";
      value(out, stmt, members[i].col, members[i].kind);
    }
    out += '}';
  }

  void list(const char* key, const char* sql, const std::vector<Member>& members,
            std::string& out) {
    sqlite3_stmt* stmt = prepare(sql);
    out += '"';
    out += key;
    out += "\":[";
    bool first = true;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!first) out += ',';
      first = false;
      object(out, stmt, members);
    }
    out += "],";
    sqlite3_finalize(stmt);
  }

  // The column of `name` in a SELECT * result, or -1.
  static int column(sqlite3_stmt* stmt, const char* name) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (std::string_view(sqlite3_column_name(stmt, i)) == name) return i;
    }
    return -1;
  }

  void products(std::string& out) {
    sqlite3_stmt* all = prepare(
        "SELECT p.id, p.name, p.sku, p.product_type, p.base_unit_name, p.price_buy_base, "
        "p.price_sell, p.stock_base, p.min_stock_base, p.category_id, c.name, p.is_active "
        "FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.name");
    sqlite3_stmt* units =
        prepare("SELECT * FROM product_units WHERE product_id = ? ORDER BY is_base DESC, rowid");
    sqlite3_stmt* tiers =
        prepare("SELECT * FROM price_tiers WHERE product_id = ? ORDER BY sort_order, rowid");
    const std::vector<Member> unit_members = {
        {"barcode", column(units, "barcode"), Kind::text},
        {"conversion_factor", column(units, "conversion_factor"), Kind::real},
        {"id", column(units, "id"), Kind::text},
        {"is_base", column(units, "is_base"), Kind::flag},
        {"is_default_sale", column(units, "is_default_sale"), Kind::flag},
        {"price_buy", column(units, "price_buy"), Kind::real},
        {"price_sell", column(units, "price_sell"), Kind::real},
        {"product_id", column(units, "product_id"), Kind::text},
        {"unit_name", column(units, "unit_name"), Kind::text}};
    const std::vector<Member> tier_members = {
        {"id", column(tiers, "id"), Kind::text},
        {"label", column(tiers, "label"), Kind::text},
        {"max_qty", column(tiers, "max_qty"), Kind::real},
        {"min_qty", column(tiers, "min_qty"), Kind::real},
        {"price_per_base_unit", column(tiers, "price_per_base_unit"), Kind::real},
        {"product_id", column(tiers, "product_id"), Kind::text},
        {"sort_order", column(tiers, "sort_order"), Kind::integer}};
    const std::vector<Member> head = {{"base_unit_name", 4, Kind::text},
                                      {"category_id", 9, Kind::text},
                                      {"category_name", 10, Kind::text},
                                      {"id", 0, Kind::text},
                                      {"is_active", 11, Kind::flag},
                                      {"min_stock_base", 8, Kind::real},
                                      {"name", 1, Kind::text},
                                      {"price_buy_base", 5, Kind::real},
                                      {"price_sell", 6, Kind::real},
                                      {"product_type", 3, Kind::text},
                                      {"sku", 2, Kind::text},
                                      {"stock_base", 7, Kind::real}};
    bool first = true;
    while (sqlite3_step(all) == SQLITE_ROW) {
      if (!first) out += ',';
      first = false;
      // The members in ascending order: the product's own up to stock_base, then its tiers
      // and units.
      object(out, all, head);
      out.pop_back();
      for (auto [key, stmt, members] :
           {std::tuple{"tiers", tiers, &tier_members}, std::tuple{"units", units, &unit_members}}) {
        sqlite3_bind_text(stmt, 1, reinterpret_cast<const char*>(sqlite3_column_text(all, 0)),
                          sqlite3_column_bytes(all, 0), SQLITE_TRANSIENT);
        out += ",\"";
        out += key;
        out += "\":[";
        bool none = true;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          if (!none) out += ',';
          none = false;
          object(out, stmt, *members);
        }
        out += ']';
        sqlite3_reset(stmt);
      }
      out += '}';
    }
    for (sqlite3_stmt* stmt : {all, units, tiers}) sqlite3_finalize(stmt);
  }

  sqlite3* db_;
};

// Photos under new names until the folder holds `bytes`: the few variants of write_pictures,
// which deflate cannot shrink, so the archive grows with them.
void fill_pictures(const fs::path& folder, std::uintmax_t bytes) {
  write_pictures(folder, 8);
  std::vector<std::string> variants;
  for (const auto& entry : fs::directory_iterator(folder))
    variants.push_back(read_file(entry.path()));
  std::uintmax_t total = folder_bytes(folder);
  for (std::size_t i = 0; total < bytes; ++i) {
    const std::string& photo = variants[i % variants.size()];
    std::ofstream(folder / (kv::new_uuid() + ".jpg"), std::ios::binary) << photo;
    total += photo.size();
  }
}

// A command's wall time and its peak resident size (its own or a child's, the largest), in MB.
struct Measured {
  double seconds = 0;
  double peak_mb = 0;
};
Measured run_measured(const std::string& command) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    die("failed: " + command);
  }
  return {seconds_since(start), usage.ru_maxrss / 1024.0};
}

// This process's own high-water mark, started again from its size now.
double begin_own_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return kvbench::status_mb(::getpid(), "VmRSS");
}

// One direction of the streamed archive, over its rounds: the times of the shell's transfer and
// of the bare programs, and the peaks above idle of the server, the shell's side and the bare
// programs.
struct Direction {
  std::vector<double> ours;
  std::vector<double> bare;
  double server_peak = 0;
  double shell_peak = 0;
  double bare_peak = 0;

  // Times the shell's transfer and takes the two peaks around it.
  template <class Transfer>
  void transfer(pid_t server, Transfer&& work) {
    double idle = begin_peak(server);
    double own = begin_own_peak();
    auto start = Clock::now();
    work();
    ours.push_back(seconds_since(start));
    server_peak = std::max(server_peak, peak_above(server, idle));
    shell_peak = std::max(shell_peak, kvbench::peak_mb(::getpid()) - own);
  }
  void bare_run(const Measured& m) {
    bare.push_back(m.seconds);
    bare_peak = std::max(bare_peak, m.peak_mb);
  }

  // One line of the table and the direction's goals.
  void report(const char* label, const std::string& route, const std::string& bare_work,
              const std::string& what) const {
    const double a = median(ours);
    const double b = median(bare);
    std::printf(
        "    %-8s %7.2f s / bare %7.2f s = %5.2f  peak above idle: server %5.1f, "
        "shell %5.1f MB (bare programs %.1f MB)\n",
        label, a, b, a / b, server_peak, shell_peak, bare_peak);
    kvbench::ratio_goal(route + ", " + what + ": server / " + bare_work,
                        kvbench::format("%.2f s against %.2f s", a, b), a / b, 1.5);
    kvbench::memory_goal(route + ", " + what + ": server's peak above idle", server_peak, 16);
    kvbench::memory_goal(route + ", " + what + ": the shell's peak above idle", shell_peak, 16);
  }
};

// One size of the streamed archive: the shell's download and upload against the bare programs,
// `rounds` times taking turns; prints its rows of the table and their goals.
void stream_size(const fs::path& work, std::int64_t megabytes, int rounds, bool keep) {
  const fs::path data = work / ("stream-" + std::to_string(megabytes));
  const fs::path marker = work / ("stream-" + std::to_string(megabytes) + "-made");
  if (!fs::exists(marker)) {
    fs::remove_all(data);
    { kvtest::Server first(data); }
    fill_pictures(data / "images", static_cast<std::uintmax_t>(megabytes) << 20);
    std::ofstream(marker) << "";
  }
  kvtest::Server server(data);
  const std::string token = kvtest::login(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const fs::path ours = work / "stream-ours.zip";
  const fs::path stage = work / "stream-stage";
  Bare bare;
  bare.archive = work / "stream-bare.zip";
  bare.copy = stage / "kelvarind.db";
  constexpr std::uintmax_t kRestoreLimit = kv::http::kRestoreBodyLimit;

  Direction backup;
  for (int r = 0; r < rounds; ++r) {
    auto server_side = [&] {
      backup.transfer(server.pid(), [&] {
        kv::shell::TransferProgress progress;
        auto answer = kv::shell::download_to_file(
            base + "/database/backup",
            {{"Authorization", "Bearer " + token}, {"Accept", "application/zip"}}, ours.string(),
            progress);
        if (!answer || answer->status != 200) {
          die("the streamed backup failed: " + (answer ? answer->body : answer.error().message));
        }
      });
    };
    auto bare_side = [&] {
      fs::remove_all(stage);
      fs::create_directories(stage);
      fs::create_symlink(data / "images", stage / "images");
      fs::remove(bare.archive);
      Measured copy = run_measured("sqlite3 " + quoted(data / "kelvarind.db") + " \".backup " +
                                   quoted(bare.copy) + "\"");
      Measured zip = run_measured("cd " + quoted(stage) + " && zip -q -r " + quoted(bare.archive) +
                                  " kelvarind.db images");
      backup.bare_run({copy.seconds + zip.seconds, std::max(copy.peak_mb, zip.peak_mb)});
    };
    take_turns(r, server_side, bare_side);
  }
  check_archives(ours, bare, data / "images");
  const std::uintmax_t archive_size = fs::file_size(ours);
  // The archive's build keeps each entry's record (about a kilobyte) until it is finished: the
  // count of pictures goes beside the size.
  const auto pictures =
      std::distance(fs::directory_iterator(data / "images"), fs::directory_iterator());

  Direction restore;
  const fs::path pending = data / "restore_pending.zip";
  const fs::path copied = work / "stream-copied.zip";
  const fs::path db = work / "stream-unpacked.db";
  for (int r = 0; archive_size <= kRestoreLimit && r < rounds; ++r) {
    auto server_side = [&] {
      restore.transfer(server.pid(), [&] {
        kv::shell::TransferProgress progress;
        auto answer = kv::shell::upload_file(
            base + "/database/restore",
            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/zip"}},
            ours.string(), progress);
        if (!answer || answer->status != 200) {
          die("the streamed restore failed: " + (answer ? answer->body : answer.error().message));
        }
      });
      if (fs::file_size(pending) != archive_size)
        die("the pending restore is not the archive sent");
      fs::remove(pending);
    };
    auto bare_side = [&] {
      restore.bare_run(run_measured("cp " + quoted(ours) + " " + quoted(copied) + " && sync " +
                                    quoted(copied) + " && unzip -tq " + quoted(copied) +
                                    " >/dev/null && unzip -p " + quoted(copied) +
                                    " kelvarind.db > " + quoted(db) + " && sqlite3 " + quoted(db) +
                                    " 'PRAGMA quick_check' >/dev/null"));
      fs::remove(copied);
      fs::remove(db);
    };
    take_turns(r, server_side, bare_side);
  }
  server.stop();
  fs::remove(ours);
  fs::remove(bare.archive);
  fs::remove_all(stage);
  if (!keep) {
    fs::remove_all(data);
    fs::remove(marker);
  }

  const std::string what =
      kvbench::format("archive of %.0f MB, %td pictures", archive_size / 1048576.0, pictures);
  std::printf("  %s\n", what.c_str());
  backup.report("backup", "GET /database/backup as application/zip into a file",
                "sqlite3 .backup + zip -r", what);
  if (restore.ours.empty()) {
    std::printf("    restore: above the route's limit of %ju MB, not sent\n",
                static_cast<std::uintmax_t>(kRestoreLimit >> 20));
    return;
  }
  restore.report("restore", "POST /database/restore of the archive as the body",
                 "cp + sync + unzip -t + quick_check", what);
}

// The document's values, its time of export aside.
kv::json::Value document_values(const std::string& text) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(text, fault);
  if (!doc) die("the export is not JSON: " + kv::json::describe(text, fault));
  kv::json::Value value = kv::json::to_value(doc->root());
  value["exported_at"] = kv::json::Value();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 3;
  int pictures = 5000;
  std::int64_t megabytes = 200;
  int products = 50'000;
  std::string keep;
  std::vector<std::int64_t> stream_sizes = {10, 200, 2048};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--pictures") pictures = std::atoi(argv[i + 1]);
    if (arg == "--megabytes") megabytes = std::atoll(argv[i + 1]);
    if (arg == "--products") products = std::atoi(argv[i + 1]);
    if (arg == "--keep") keep = argv[i + 1];
    if (arg == "--stream-sizes") {
      stream_sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string size; std::getline(list, size, ',');)
        stream_sizes.push_back(std::stoll(size));
    }
  }
  if (std::system("command -v sqlite3 >/dev/null && command -v zip >/dev/null && "
                  "command -v unzip >/dev/null") != 0) {
    die("bench_database_backup needs the sqlite3, zip and unzip programs (scripts/install-deps.sh "
        "--bench)");
  }
  if (VIPS_INIT(argv[0]) != 0) die("libvips did not start");

  std::unique_ptr<kvtest::TempDir> temp;
  fs::path work;
  if (keep.empty()) {
    temp = std::make_unique<kvtest::TempDir>();
    work = temp->path();
  } else {
    work = keep;
    fs::create_directories(work);
  }
  const fs::path data = work / "data";
  auto made = Clock::now();
  if (!fs::exists(work / "backup-shop-made")) {
    fs::remove_all(data);
    { kvtest::Server first(data); }
    grow_database(data / "kelvarind.db", megabytes);
    write_pictures(data / "images", pictures);
    std::ofstream(work / "backup-shop-made") << "";
  }
  std::printf("GET /database/backup: database %.0f MB, %zu pictures (%.0f MB), made in %.1f s\n",
              fs::file_size(data / "kelvarind.db") / 1048576.0,
              static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(data / "images"), fs::directory_iterator())),
              folder_bytes(data / "images") / 1048576.0, seconds_since(made));

  kvtest::Server server(data);
  std::string token = kvtest::login(server);
  backup_phase("idle", server, token, work, rounds);
  {
    BusyLoops busy(4);
    backup_phase("beside four busy loops", server, token, work, rounds);
  }

  {
    const std::string archive = upload_archive(data, work / "upload", 250ull << 20);
    std::string text = kv::base64_encode(archive);
    const std::string body = "{\"data_base64\":\"" + text + "\"}";
    std::printf("POST /database/restore: archive %.0f MB, body %.0f MB\n",
                archive.size() / 1048576.0, body.size() / 1048576.0);
    std::vector<double> up;
    std::vector<double> up_bare;
    std::vector<double> loads;
    double upload_peak = 0;
    for (int r = 0; r < rounds; ++r) {
      auto server_side = [&] {
        double idle = begin_peak(server.pid());
        up.push_back(timed_upload(server, token, body, archive));
        upload_peak = std::max(upload_peak, peak_above(server.pid(), idle));
      };
      auto bare_side = [&] { up_bare.push_back(timed_upload_baseline(work / "upload", text)); };
      take_turns(r, server_side, bare_side);
      loads.push_back(load_now());
    }
    const double a = median(up);
    const double b = median(up_bare);
    std::printf("  server, end to end                          %7.2f s\n", a);
    std::printf("  base64 -d + sync + unzip -t + quick_check   %7.2f s\n", b);
    std::printf(
        "  ratio                                       %7.2f  (median of %d rounds, load %.1f)\n",
        a / b, rounds, median(loads));
    kvbench::ratio_goal(
        "POST /database/restore: server / base64 -d + sync + unzip -t + quick_check",
        kvbench::format("%.2f s against %.2f s", a, b), a / b, 1.5);
    kvbench::memory_goal("POST /database/restore: peak memory above idle", upload_peak, 150);
  }
  server.stop();

  const fs::path shop = work / "export";
  if (!fs::exists(work / "export-shop-made")) {
    fs::remove_all(shop);
    { kvtest::Server first(shop); }
    if (auto written = kvbench::write_large_shop(shop / "kelvarind.db", products); !written) {
      die("seed: " + written.error().message);
    }
    std::ofstream(work / "export-shop-made") << "";
  }
  kvtest::Server exporter(shop);
  std::string export_token = kvtest::login(exporter);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((shop / "kelvarind.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    die("open " + (shop / "kelvarind.db").string());
  }
  std::vector<double> ex;
  std::vector<double> ex_bare;
  std::vector<double> loads;
  std::string document;
  std::string bare_document;
  BareExport bare_export(db);
  double export_peak = 0;
  for (int r = 0; r < rounds; ++r) {
    auto server_side = [&] {
      double idle = begin_peak(exporter.pid());
      ex.push_back(timed_get(exporter.port(), export_token, "/backup/export", document));
      export_peak = std::max(export_peak, peak_above(exporter.pid(), idle));
    };
    auto bare_side = [&] { ex_bare.push_back(bare_export.run(bare_document)); };
    take_turns(r, server_side, bare_side);
    loads.push_back(load_now());
  }
  sqlite3_close(db);
  if (!(document_values(document) == document_values(bare_document))) {
    die("the export's document is not the one the bare statements write");
  }
  const double a = median(ex);
  const double b = median(ex_bare);
  std::printf("GET /backup/export: %d products, document %.1f MB\n", products,
              document.size() / 1048576.0);
  std::printf("  server, end to end                    %7.2f s\n", a);
  std::printf("  bare: same statements and document   %7.2f s\n", b);
  std::printf("  ratio                                 %7.2f  (median of %d rounds, load %.1f)\n",
              a / b, rounds, median(loads));
  kvbench::ratio_goal("GET /backup/export: server / the same statements and document bare",
                      kvbench::format("%.2f s against %.2f s", a, b), a / b, 1.5);
  kvbench::memory_goal("GET /backup/export: peak memory above idle", export_peak, 150);
  exporter.stop();

  std::printf("The archive as a file both ways (the shell's transfers), over its size:\n");
  for (std::int64_t size : stream_sizes) stream_size(work, size, rounds, !keep.empty());
  vips_shutdown();
  return 0;
}
