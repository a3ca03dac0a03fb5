// A start that finds no database makes a new shop, whole, whatever was left in the folder: a
// log (and its index) left beside a database file someone deleted belongs to no shop and is not
// laid over the new one (it is kept beside every log kept before, and the start says where), and
// an empty database file is no shop either.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/trade.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The logs kept so far: every name the folder holds beside the database that is not its own
// log or index, with its bytes.
std::map<std::string, std::string> kept_logs(const fs::path& data) {
  std::map<std::string, std::string> kept;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("kelvarind.db-wal") && name != "kelvarind.db-wal") {
      kept[name] = slurp(entry.path());
    }
  }
  return kept;
}

TEST(NewShop, IsWholeWhateverTheFolderHeldBesideTheMissingDatabase) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  // A log kept by an earlier version, under the one name it used.
  fs::create_directories(data);
  std::ofstream(data / "kelvarind.db-wal.old") << "log dari dulu";
  std::map<std::string, std::string> kept = kept_logs(data);
  // Deleted twice, then emptied: each start keeps its log beside every one kept before.
  for (const bool emptied : {false, false, true}) {
    SCOPED_TRACE(emptied ? "an empty database file" : "the database file deleted");
    {
      kvtest::Server first(data);
      const std::string token = kvtest::login(first);
      for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(
            first.post("/customers", R"({"name":"Pelanggan )" + std::to_string(i) + "\"}", token)
                .status,
            200);
      }
      // Killed: its log keeps every page it wrote.
      ::kill(first.pid(), SIGKILL);
    }
    const std::string log = slurp(data / "kelvarind.db-wal");
    ASSERT_GT(log.size(), 0u);
    fs::remove(data / "kelvarind.db");
    if (emptied) std::ofstream(data / "kelvarind.db").flush();

    kvtest::Server again(data);
    EXPECT_EQ(kvtest::str(again.get("/health").json(), "status"), "ok");
    EXPECT_FALSE(kvtest::login(again).empty());
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "SELECT COUNT(*) FROM customers"), "0");
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "SELECT COUNT(*) FROM users"), "1");
    EXPECT_FALSE(fs::exists(data / "kelvarind.db.new"));
    // The earlier ones as they were, and this one under a name of its own.
    auto now = kept_logs(data);
    ASSERT_EQ(now.size(), kept.size() + 1);
    std::string added;
    for (const auto& [name, bytes] : now) {
      if (!kept.contains(name)) {
        added = name;
      } else {
        EXPECT_TRUE(kept[name] == bytes) << name << " was written over";
      }
    }
    EXPECT_TRUE(added.starts_with("kelvarind.db-wal-") && added.ends_with(".old")) << added;
    EXPECT_TRUE(now[added] == log);
    EXPECT_NE(again.stderr_text().find("Peringatan: " + (data / "kelvarind.db-wal").string() +
                                       " tanpa file databasenya dipindahkan ke " +
                                       (data / added).string()),
              std::string::npos)
        << again.stderr_text();
    kept = std::move(now);
  }
}

}  // namespace
