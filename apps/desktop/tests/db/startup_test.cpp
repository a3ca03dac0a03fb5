// How the program finds its data folder, and how start-up ends when it cannot go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/db.hpp"
#include "support/server.hpp"

namespace {

namespace fs = std::filesystem;

// Searching backwards from position 0 can match only at index 0, so this tests the front of the
// text without scanning the rest. An empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Each server object lives in its own block and is destroyed before the file checks that follow
// it.
TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  kvtest::TempDir dir;
  {
    kvtest::RunOptions xdg;
    xdg.pass_data_dir = false;
    xdg.set_env = {{"XDG_DATA_HOME", (dir.path() / "xdg").string()},
                   {"HOME", (dir.path() / "home").string()}};
    kvtest::Server server(dir.path(), {}, xdg);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "xdg" / "Kelvarind" / "kelvarind.db"));
  // HOME must stay untouched while XDG_DATA_HOME is set. This check has to come before the second
  // run, which makes that very folder.
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
  {
    kvtest::RunOptions home;
    home.pass_data_dir = false;
    // A value left in the environment would win over HOME, and the folder under .local/share would
    // never be made.
    home.unset_env = {"XDG_DATA_HOME"};
    home.set_env = {{"HOME", (dir.path() / "home").string()}};
    kvtest::Server server(dir.path(), {}, home);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "home" / ".local" / "share" / "Kelvarind" / "kelvarind.db"));
}

TEST(DataFolder, NoneToBeFoundEndsTheStart) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a passwd entry";
  kvtest::TempDir dir;
  kvtest::RunOptions nowhere;
  nowhere.pass_data_dir = false;
  nowhere.unset_env = {"XDG_DATA_HOME", "HOME"};
  nowhere.uid = 54321;  // no passwd entry, so no home either
  auto result = kvtest::run_server_to_exit(dir.path(), {}, 120, nowhere);
  // By shell convention 126 means a command that cannot be executed and 127 one that is not found.
  // Both are non-zero, so without this skip the exit code check would pass although the program
  // never ran.
  if (result.exit_code == 126 || result.exit_code == 127) {
    GTEST_SKIP() << "the program cannot be run as another user from this checkout";
  }
  EXPECT_NE(result.exit_code, 0);
  // Taking the folder for this process meets the fault first, before any file is looked at.
  EXPECT_EQ(result.err, "Failed to init database: Cannot find data directory\n");
}

TEST(DataFolder, ThatCannotBeMadeEndsTheStartWithTheSystemsWords) {
  kvtest::TempDir dir;
  // A plain file stands where the path needs a folder, so making "file/sub" fails even for root,
  // which a folder without write permission would not ensure.
  std::ofstream(dir.path() / "file") << "x";
  auto result = kvtest::run_server_to_exit(dir.path(),
                                           {"--data-dir", (dir.path() / "file" / "sub").string()});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, "Failed to init database: bukan folder\n");
}

TEST(DatabaseFile, ThatIsNotADatabaseEndsTheStart) {
  kvtest::TempDir dir;
  // The file must not be empty, since SQLite takes an empty file for a new database. A run of 'x'
  // lacks the header SQLite looks for, which gives its code 26.
  std::ofstream(dir.path() / "kelvarind.db") << std::string(4096, 'x');
  auto result = kvtest::run_server_to_exit(dir.path());
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(
      result.err,
      "Failed to init database: error returned from database: (code: 26) file is not a database\n");
}

TEST(ClientMode, PreparesTheDatabaseAndBindsNothing) {
  kvtest::TempDir dir;
  kvtest::make_base_layout(dir.path(), /*client=*/true);
  kvtest::RunOptions stored;
  stored.stored_address = true;
  auto result = kvtest::run_server_to_exit(dir.path(), {}, 120, stored);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find("listening"), std::string::npos) << result.out;
  EXPECT_EQ(kvtest::Db::in(dir.path()).count("payment_methods"), 9);
}

TEST(ClientMode, OnlyTheExactWordCounts) {
  kvtest::TempDir dir;
  kvtest::make_base_layout(dir.path(), /*client=*/false);
  // The capital C is the whole point: the stored word differs from the client mode's word in case
  // alone, and the program must still serve requests.
  kvtest::Db::in(dir.path()).exec("UPDATE app_settings SET deploy_mode = 'Client'");
  kvtest::Server server(dir.path());
  EXPECT_EQ(server.get("/health").status, 200);
}

TEST(ServerStart, StoredAddressIsUsedAndBadOnesEndTheStart) {
  kvtest::TempDir dir;
  kvtest::make_base_layout(dir.path(), /*client=*/false);
  kvtest::RunOptions stored;
  stored.stored_address = true;
  // 70000 lies above 65535, the highest TCP port, and -1 below the lowest. Both rounds and the
  // good start after them use one folder, so a refused start must also leave the database fit for
  // the next one.
  for (const char* port : {"70000", "-1"}) {
    kvtest::Db::in(dir.path()).exec(std::string("UPDATE app_settings SET port = ") + port);
    auto result = kvtest::run_server_to_exit(dir.path(), {}, 120, stored);
    EXPECT_NE(result.exit_code, 0) << port;
    EXPECT_EQ(result.err, "Failed to start server: could not resolve to any address\n") << port;
  }
  // Port 0 in the row: a free port is taken and announced.
  kvtest::Db::in(dir.path()).exec("UPDATE app_settings SET port = 0");
  kvtest::Server server(dir.path(), {}, stored);
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.get("/health").status, 200);
}

TEST(ServerStart, PortInUseEndsTheStart) {
  kvtest::TempDir first_dir;
  // Separate folders leave the port as the only thing the two servers can clash over.
  kvtest::TempDir second_dir;
  kvtest::Server first(first_dir.path());
  // A second server must not share the port (the HTTP library's default socket options would
  // let it).
  auto second = kvtest::run_server_to_exit(
      second_dir.path(), {"--bind", "127.0.0.1", "--port", std::to_string(first.port())});
  EXPECT_NE(second.exit_code, 0);
  // Only the opening and the words "in use" are fixed here; the rest of the message may vary.
  EXPECT_TRUE(starts_with(second.err, "Failed to start server: ")) << second.err;
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
  // The first server must still answer after the second one has failed.
  EXPECT_EQ(first.get("/health").status, 200);
}

}  // namespace
