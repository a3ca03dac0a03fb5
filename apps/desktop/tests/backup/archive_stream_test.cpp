// The archive as a file of its own both ways: GET /database/backup for a client that asks for
// application/zip, and POST /database/restore of the archive's bytes as the body. Neither
// holds the archive in the server's memory.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/http/engine.hpp"
#include "core/http/request.hpp"
#include "fixture.hpp"
#include "support/raw_http.hpp"

namespace bktest {

namespace {

using namespace std::chrono_literals;

constexpr const char* kZip = "application/zip";

class ArchiveStream : public BackupTest {
 protected:
  fs::path images() const { return data_dir() / "images"; }
  fs::path pending() const { return data_dir() / "restore_pending.zip"; }
  std::string pending_bytes() const {
    std::ifstream in(pending(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  kvtest::Response backup(const std::string& accept, const std::string& role = "owner") {
    return server().request("GET", "/database/backup", "",
                            {{"Authorization", "Bearer " + token(role)}, {"Accept", accept}});
  }
  kvtest::Response restore(const std::string& archive, const std::string& role = "owner") {
    return server().request("POST", "/database/restore", archive,
                            {{"Authorization", "Bearer " + token(role)}, {"Content-Type", kZip}});
  }
  // The data folder holds nothing but the shop, its pictures and the pending file.
  void expect_no_leftovers() const {
    const std::set<std::string> shop = {"kelvarind.db", "kelvarind.db-wal", "kelvarind.db-shm",
                                        "images", "restore_pending.zip"};
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      EXPECT_TRUE(shop.contains(entry.path().filename().string())) << entry.path();
    }
  }
  // The server's resident high-water mark, started again from its size now.
  double reset_peak() const {
    std::ofstream("/proc/" + std::to_string(server().pid()) + "/clear_refs") << "5";
    return status_mib("VmRSS");
  }
  double status_mib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(server().pid()) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
  }
};

// Pseudo-random bytes: a picture that deflate cannot shrink.
std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

std::map<std::string, std::string> entries_by_name(const std::string& archive) {
  std::map<std::string, std::string> out;
  for (auto& entry : kvtest::read_zip(archive)) out[entry.name] = std::move(entry.content);
  return out;
}

}  // namespace

TEST_F(ArchiveStream, TheArchiveItselfForAClientThatAsksForIt) {
  put(images() / "x" / "a.png", "picture a");
  put(images() / "b.jpg", noise(300'000, 3));
  const std::map<std::string, std::string> json_entries = entries_by_name(fetch_archive());

  struct Case {
    const char* accept;
    bool zip;
  };
  const Case cases[] = {
      {"application/zip", true},
      {"application/json, APPLICATION/ZIP ; q=0.5", true},
      {"*/*", false},
      {"application/json", false},
      {"application/zip;q=0, application/json", false},
      {"application/zip-compressed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    auto res = backup(c.accept);
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    if (!c.zip) {
      EXPECT_EQ(res.content_type(), "application/json");
      EXPECT_EQ(entries_by_name(archive_of(res)).size(), json_entries.size());
      continue;
    }
    EXPECT_EQ(res.content_type(), kZip);
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size()));
    const std::string disposition = res.header("Content-Disposition").value_or("");
    EXPECT_TRUE(has_shape(disposition, "attachment; filename=\"kelvarind-db-####-##-##.zip\""))
        << disposition;
    EXPECT_NE(res.header("Access-Control-Expose-Headers").value_or("").find("Content-Disposition"),
              std::string::npos);
    auto entries = kvtest::read_zip(res.body);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "manifest.json");
    EXPECT_EQ(entries[1].name, "kelvarind.db");
    std::map<std::string, std::string> zip_entries = entries_by_name(res.body);
    EXPECT_EQ(zip_entries.at("images/x/a.png"), "picture a");
    EXPECT_EQ(zip_entries.at("images/b.jpg"), json_entries.at("images/b.jpg"));
    EXPECT_EQ(zip_entries.size(), json_entries.size());
  }
  EXPECT_EQ(backup(kZip, "manager").status, 403);
  expect_no_leftovers();
}

TEST_F(ArchiveStream, AnArchiveSentAsItIsIsCheckedThenKeptAsThePendingRestore) {
  const std::string earlier = backup(kZip).body;
  auto first = restore(earlier);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body,
            R"({"message":"Backup database siap dipulihkan. Aplikasi akan dimulai ulang.",)"
            R"("needs_restart":true,"replaced":false,"success":true})");
  ASSERT_EQ(pending_bytes(), earlier);
  expect_no_leftovers();

  const std::string db = entries_by_name(earlier).at("kelvarind.db");
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
    std::string role = "owner";
  };
  const std::vector<Case> cases = {
      {"not an archive", "kein Archiv", 400, "File ZIP tidak valid"},
      {"nothing at all", "", 400, "File ZIP tidak valid"},
      {"the JSON form sent as an archive", restore_body(earlier), 400, "File ZIP tidak valid"},
      {"no manifest", kvtest::build_zip({{"kelvarind.db", db}}), 400,
       "Backup tidak valid: manifest.json tidak ditemukan"},
      {"a database cut short",
       kvtest::build_zip({{"manifest.json", "{}"}, {"kelvarind.db", db.substr(0, db.size() / 2)}}),
       400, "Backup tidak valid: kelvarind.db bukan database SQLite yang utuh"},
      {"a cashier", earlier, 403, "Akses ditolak", "kasir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = restore(c.body, c.role);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
    EXPECT_EQ(pending_bytes(), earlier);
    expect_no_leftovers();
  }

  // Past the route's limit the body is never read.
  kvtest::RawConnection conn(server().port());
  ASSERT_TRUE(conn.send(
      "POST /database/restore HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(kZip) +
      "\r\nAuthorization: Bearer " + token() +
      "\r\nContent-Length: " + std::to_string(kv::http::kRestoreBodyLimit + 1) + "\r\n\r\nPK"));
  auto over = conn.read_response(60s);
  ASSERT_TRUE(over) << "no answer before the body";
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(pending_bytes(), earlier);
}

// A 96 MB archive out and back: the server's memory grows by less than half of it (the
// sanitizer keeps some freed pieces resident a while; the release build grows by a few MB).
TEST_F(ArchiveStream, NeitherDirectionHoldsTheArchive) {
  // The sanitizer's quarantine would keep every freed block resident for a while.
  kvtest::RunOptions lean;
  lean.set_env = {{"ASAN_OPTIONS", "quarantine_size_mb=16"}};
  restart(lean);
  // Once both ways on the small shop first: what a first request sets up (caches, the
  // threads' arenas) stays whatever the archive's size.
  ASSERT_EQ(restore(backup(kZip).body).status, 200);
  constexpr std::size_t kPicture = 8 << 20;
  for (unsigned i = 0; i < 12; ++i)
    put(images() / ("p" + std::to_string(i) + ".jpg"), noise(kPicture, i));

  double idle = reset_peak();
  auto res = backup(kZip);
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
  ASSERT_GT(res.body.size(), 12 * kPicture);
  EXPECT_LT(status_mib("VmHWM") - idle, 48.0) << "the archive was held on its way out";

  idle = reset_peak();
  auto stored = restore(res.body);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_LT(status_mib("VmHWM") - idle, 48.0) << "the archive was held on its way in";
  EXPECT_EQ(pending_bytes(), res.body);
  expect_no_leftovers();
}

// A disk without room for the upload: the owner is told so, and nothing of it stays. The
// server's file size limit stands in for a full disk (its writes past it fail with EFBIG).
TEST_F(ArchiveStream, AnUploadTheDiskHasNoRoomForIsRefusedSayingSo) {
  // Ignored here, so also in the server started next: a write past the limit fails instead.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  restart();
  ::sigaction(SIGXFSZ, &before, nullptr);
  const std::string earlier = backup(kZip).body;
  ASSERT_EQ(restore(earlier).status, 200);

  std::uintmax_t largest = 0;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  const rlimit cap{largest + (4 << 20), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server().pid(), RLIMIT_FSIZE, &cap, nullptr), 0);
  auto full = restore(noise(largest + (16 << 20), 7));
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, kv::http::kUploadNoSpaceText);
  EXPECT_TRUE(pending_bytes() == earlier);
  expect_no_leftovers();

  const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server().pid(), RLIMIT_FSIZE, &open, nullptr), 0);
  ASSERT_EQ(restore(earlier).status, 200);
  EXPECT_TRUE(pending_bytes() == earlier);
}

}  // namespace bktest
