// POST /database/reset: who may, what is emptied, what stays and comes back, and that a failure
// changes nothing.
#include <fstream>
#include <set>

#include "core/db/pool.hpp"
#include "core/db/reset.hpp"
#include "fixture.hpp"
#include "support/schema.hpp"

namespace bktest {

namespace {

// Each test starts from a shop with sales and one product picture, so that there are both rows and
// a file to lose.
class Reset : public BackupTest {
 protected:
  // The base set-up has to come first, because the shop is written into the database that it
  // prepares, under the user it provides.
  void SetUp() override {
    BackupTest::SetUp();
    add_busy_shop(db(), user_id());
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    // Its content is no real picture, which is enough because the tests compare file names.
    std::ofstream(data_dir() / "images" / "p-sold.jpg") << "picture";
  }
  // The password goes through quoted() so that blanks or special characters still give valid JSON.
  // The role chooses the token, not the password.
  kvtest::Response reset(const std::string& password, const std::string& role = "owner") {
    return server().post("/database/reset", "{\"password\":" + bktest::quoted(password) + "}",
                         token(role));
  }
  // A set, because a directory is listed in no fixed order and two listings have to compare as
  // equal.
  std::set<std::string> pictures() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir() / "images")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  std::vector<kvtest::Row> rows(const std::string& sql) { return db().rows(sql); }
};

}  // namespace

TEST_F(Reset, GuardsComeFirstAndChangeNothing) {
  // A manager who was given the settings right is still no owner.
  std::string matrix = R"({"permissions":{"manager":["settings.write","products.read"]}})";
  // An assertion, because without the granted right the manager could be turned away for lack of
  // it, and the owner check would go untested.
  ASSERT_EQ(server().put("/role-permissions", matrix, token()).status, 200);
  // Taken after the permission change, so that this change is not mistaken for an effect of the
  // reset.
  const auto before = kvtest::snapshot(data_dir());
  const auto files = pictures();
  struct Case {
    std::string label;
    std::string role;
    std::string body;
    int status;
    std::string text;
  };
  // The cases also fix the order of the checks. A cashier with an empty body gets 422 and not 403,
  // so the body is read before the role is judged. The manager gets past the permission check and
  // meets a separate one for owners, hence the different text. A password of blanks is reported as
  // missing, not as wrong.
  const std::vector<Case> cases = {
      {"manager", "manager", R"({"password":"rahasia-uji-1"})", 403,
       "Hanya pemilik yang dapat mengosongkan database"},
      {"cashier", "kasir", R"({"password":"rahasia-uji-1"})", 403, "Akses ditolak"},
      {"cashier with a bad body", "kasir", R"({})", 422, "missing field `password`"},
      {"blank password", "owner", R"({"password":" \t "})", 400, "Password wajib diisi"},
      {"wrong password", "owner", R"({"password":"salah"})", 400, "Password pemilik salah"},
      {"another owner's password", "owner", R"({"password":"quxle947"})", 400,
       "Password pemilik salah"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Posted directly because the reset helper can only build a body that has a password.
    auto res = server().post("/database/reset", c.body, token(c.role));
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
  }
  EXPECT_TRUE(kvtest::snapshot(data_dir()).rows == before.rows);
  EXPECT_EQ(pictures(), files);
}

TEST_F(Reset, EmptiesTheShopAndKeepsUsersSettingsPermissionsAndMethods) {
  // Moves the kept tables away from their defaults, so that keeping a row can be told from writing
  // it anew: a renamed, inactive transfer and an added kasbon must survive, while the deleted qris
  // must come back.
  db().exec(
      "UPDATE app_settings SET store_name = 'Toko Tetap', sku_next_seq = 42, sku_auto_generate = "
      "1, "
      "tax_rate = 11;"
      "DELETE FROM payment_methods WHERE id = 'qris';"
      "UPDATE payment_methods SET name = 'Transfer Bank', is_active = 0 WHERE id = 'transfer';"
      "INSERT INTO payment_methods (id, name, sort_order) VALUES ('kasbon', 'Kasbon', 95)");
  const auto users = rows("SELECT * FROM users ORDER BY id");
  const auto permissions = rows("SELECT * FROM role_permissions ORDER BY role, permission");
  auto settings = rows("SELECT * FROM app_settings");
  const auto methods = rows("SELECT * FROM payment_methods WHERE id != 'qris' ORDER BY id");

  // The blanks around the password are there on purpose; it is accepted without them.
  auto res = reset("  " + std::string(kPassword) + " ");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body,
            R"({"message":"Database berhasil dikosongkan. Pengaturan toko dan akun pengguna )"
            R"(tetap tersimpan.","success":true})");

  // Three of the emptied tables are refilled with starting rows, so they are skipped here and
  // compared by content below.
  for (const std::string& table : emptied_tables()) {
    SCOPED_TRACE(table);
    if (table == "categories" || table == "unit_presets" || table == "expense_categories") continue;
    EXPECT_EQ(db().count(table), 0);
  }
  EXPECT_EQ(rows("SELECT name, for_type FROM categories"),
            (std::vector<kvtest::Row>{{"Umum", "both"}}));
  // rowid follows the order of insertion, so this checks the order of the starting presets as well
  // as their names.
  EXPECT_EQ(db().scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM unit_presets "
                        "ORDER BY rowid)"),
            "pcs,kg,gram,liter,ml,botol,karton,pack,dus,lusin");
  EXPECT_EQ(db().scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM "
                        "expense_categories ORDER BY name)"),
            "Gaji & Upah,Lain-lain,Listrik & Air,Pemakaian Barang,Perlengkapan Toko,Selisih "
            "Persediaan,Sewa,Transport");
  EXPECT_EQ(rows("SELECT * FROM users ORDER BY id"), users);
  EXPECT_EQ(rows("SELECT * FROM role_permissions ORDER BY role, permission"), permissions);
  // The reset sets this flag itself. It is put back to 0 so that the whole settings row can be
  // compared with the copy from before, which leaves this as the one column allowed to differ.
  EXPECT_EQ(db().scalar("SELECT skip_sample_products FROM app_settings"), "1");
  db().exec("UPDATE app_settings SET skip_sample_products = 0");
  EXPECT_EQ(rows("SELECT * FROM app_settings"), settings);
  EXPECT_EQ(rows("SELECT * FROM payment_methods WHERE id != 'qris' ORDER BY id"), methods);
  // The missing method returns with its default name, active and in its default place, though the
  // other methods keep their edits.
  EXPECT_EQ(rows("SELECT name, is_active, is_system, is_credit, sort_order FROM payment_methods "
                 "WHERE id = 'qris'"),
            (std::vector<kvtest::Row>{{"QRIS", "1", "1", "0", "30"}}));
  // The folder has to stay while its files go, since later pictures need a place.
  EXPECT_TRUE(fs::is_directory(data_dir() / "images"));
  EXPECT_TRUE(pictures().empty());
  // The product codes go on from the old counter.
  auto next = server().get("/products/next-sku", token());
  // The counter was set to 42 before the reset, so the next code ends in 00042 and not in 00001,
  // even with no products left.
  EXPECT_NE(next.body.find("BRG-00042"), std::string::npos) << next.body;

  // The comparison above had cleared the flag. It is set again as the reset left it, so that the
  // restart shows a shop that stays empty of sample products.
  db().exec("UPDATE app_settings SET skip_sample_products = 1");
  restart();
  EXPECT_EQ(db().count("products"), 0);
  // The same eight as listed above: starting again does not add the default categories a second
  // time.
  EXPECT_EQ(db().count("expense_categories"), 8);
}

// The trigger fires for each row deleted, so the shop must hold a customer for the reset to fail.
TEST_F(Reset, AFailingDeleteLeavesEveryTableAsItWas) {
  db().exec(
      "CREATE TRIGGER keep_customers BEFORE DELETE ON customers "
      "BEGIN SELECT RAISE(ABORT, 'ditahan'); END");
  const auto before = kvtest::snapshot(data_dir());
  const auto files = pictures();
  auto res = reset(kPassword);
  EXPECT_EQ(res.status, 500);
  // The reply names the table that failed, and the trigger's own text stays out of it.
  EXPECT_EQ(res.body, "Gagal menghapus data dari customers");
  EXPECT_TRUE(kvtest::snapshot(data_dir()).rows == before.rows);
  // A deleted file cannot be rolled back as rows can, so pictures may go only after the deletes
  // have succeeded.
  EXPECT_EQ(pictures(), files);
}

// The emptying switches enforcement off on its own connection only; the pool must never lend
// that connection out without it, after success or failure alike.
TEST(ResetConnection, ForeignKeysAreOnAgainBeforeTheConnectionGoesBack) {
  // Works on the pool and empty_shop_data directly, without the server, because the state of a
  // single connection is what counts here.
  kvtest::TempDir dir;
  kvtest::make_current_layout(dir.path());
  {
    // The inner block closes this connection before the pool opens the file. The one customer
    // gives the trigger below a row to fire on.
    kvtest::Db db = kvtest::Db::in(dir.path());
    db.exec("INSERT INTO customers (id, name) VALUES ('cu-1', 'Bu Ani')");
  }
  kv::db::PoolOptions one;
  // With a single connection, the next acquire gets back the very one that did the emptying; with
  // more, the check might look at another.
  one.max_connections = 1;
  auto pool = kv::db::Pool::open((dir.path() / "kelvarind.db").string(), one);
  ASSERT_TRUE(pool) << pool.error().message;
  // Gives 1 or 0 for enforcement, and -1 when no connection can be had, so that this is not taken
  // for switched off. Call it only while no other connection is held, as the pool has just one to
  // lend.
  auto enforced = [&] {
    auto conn = (*pool)->acquire();
    return conn ? conn->get().query_int("PRAGMA foreign_keys").value() : -1;
  };
  {
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(
        conn->get().exec("CREATE TRIGGER keep BEFORE DELETE ON customers "
                         "BEGIN SELECT RAISE(ABORT, 'ditahan'); END"));
    auto failed = kv::db::empty_shop_data(conn->get());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Gagal menghapus data dari customers");
    // SQLite ignores a change of foreign_keys inside a transaction, so the failed one must be
    // ended before enforcement can be switched on again.
    EXPECT_FALSE(conn->get().in_transaction());
  }
  EXPECT_EQ(enforced(), 1);
  {
    auto conn = (*pool)->acquire();
    // The failed run was rolled back, so the customer is still there and the second run has
    // something to delete once the trigger is dropped.
    EXPECT_EQ(conn->get().query_int("SELECT COUNT(*) FROM customers").value(), 1);
    ASSERT_TRUE(conn->get().exec("DROP TRIGGER keep"));
    ASSERT_TRUE(kv::db::empty_shop_data(conn->get()));
  }
  EXPECT_EQ(enforced(), 1);
}

}  // namespace bktest
