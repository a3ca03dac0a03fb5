// A start that finds no database makes a new shop, whole, whatever was left in the folder: a
// log (and its index) left beside a database file someone deleted belongs to no shop and is not
// laid over the new one (it is kept aside, and the start says so), and an empty database file is
// no shop either.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/trade.hpp"

namespace {

namespace fs = std::filesystem;

TEST(NewShop, IsWholeWhateverTheFolderHeldBesideTheMissingDatabase) {
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "an empty database file" : "the database file deleted");
    kvtest::TempDir dir;
    const fs::path data = dir.path() / "data";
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
    ASSERT_GT(fs::file_size(data / "kelvarind.db-wal"), 0u);
    fs::remove(data / "kelvarind.db");
    if (emptied) std::ofstream(data / "kelvarind.db").flush();

    kvtest::Server again(data);
    EXPECT_EQ(kvtest::str(again.get("/health").json(), "status"), "ok");
    EXPECT_FALSE(kvtest::login(again).empty());
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "SELECT COUNT(*) FROM customers"), "0");
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "SELECT COUNT(*) FROM users"), "1");
    EXPECT_FALSE(fs::exists(data / "kelvarind.db.new"));
    EXPECT_TRUE(fs::exists(data / "kelvarind.db-wal.old"));
    EXPECT_NE(again.stderr_text().find("Peringatan: " + (data / "kelvarind.db-wal").string() +
                                       " tanpa file databasenya dipindahkan ke"),
              std::string::npos)
        << again.stderr_text();
  }
}

}  // namespace
