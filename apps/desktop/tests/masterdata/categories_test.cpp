// Categories through the real server: shapes, refusals, the active flag and the delete guard.
#include "fixture.hpp"

namespace mdtest {
namespace {

using kv::json::dump;

using Categories = MasterData;

// Whole elements are compared as text, so a member that is added, lost or renamed fails here too.
// The unknown member x is accepted on create and does not come back in the list.
TEST_F(Categories, CreateListRenameDeleteWithExactShapes) {
  std::string id = create("/categories", R"({"name":"Minuman","for_type":"barang","x":[1]})");
  EXPECT_EQ(dump(find_in_list("/categories", id)),
            R"({"for_type":"barang","id":")" + id +
                R"(","is_active":true,"name":"Minuman","product_count":0})");

  auto renamed =
      server().put("/categories/" + id, R"({"name":"Jasa Cuci","for_type":"jasa"})", owner());
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body, R"({"success":true})");
  EXPECT_EQ(renamed.content_type(), "application/json");
  EXPECT_EQ(dump(find_in_list("/categories", id)),
            R"({"for_type":"jasa","id":")" + id +
                R"(","is_active":true,"name":"Jasa Cuci","product_count":0})");

  auto deleted = server().del("/categories/" + id, owner());
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  // The helper answers a null value when no element carries the id, which is how the tests see
  // that a row is gone.
  EXPECT_TRUE(find_in_list("/categories", id).is_null());
  // Deleting what is not there is no error.
  EXPECT_EQ(server().del("/categories/" + id, owner()).body, R"({"success":true})");
}

// By bytes the empty name comes first, then Z (0x5A), then a (0x61), so Zebra stands before apel.
// Two categories may share a name; which of the two comes first is left open.
TEST_F(Categories, NamesAreStoredAsSentAndListedInByteOrder) {
  std::string lower = create("/categories", R"({"name":"apel","for_type":"both"})");
  std::string upper = create("/categories", R"({"name":"Zebra","for_type":"both"})");
  std::string twin = create("/categories", R"({"name":"Zebra","for_type":"both"})");
  std::string empty = create("/categories", R"({"name":"","for_type":"both"})");
  auto list = server().get("/categories?page=abc", owner());  // no query is read
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> ids;
  // The list may hold other categories, such as default rows, so only the four made here are kept,
  // in the order they were listed.
  for (const std::string& item_id : column(list)) {
    if (item_id == lower || item_id == upper || item_id == twin || item_id == empty) {
      ids.push_back(item_id);
    }
  }
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.front(), empty);
  EXPECT_EQ(ids.back(), lower);
}

// Each case is refused at a different depth, and the count and the type read at the end show that
// none of them left a trace.
TEST_F(Categories, RefusalsChangeNothing) {
  std::string id = create("/categories", R"({"name":"Roti","for_type":"barang"})");
  std::int64_t before = count("SELECT COUNT(*) FROM categories");
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
    const char* text_start;
  };
  // A missing or null member fails the shape (422) and a trailing comma fails the parse (400). An
  // unknown for_type is a valid string, so it passes both and is stopped by the database (500).
  // The last case is valid throughout and fails only on its id (404).
  const Case cases[] = {
      {"POST", "/categories", R"({"name":"Tanpa jenis"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"POST", "/categories", R"({"name":null,"for_type":"both"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"POST", "/categories", R"({"name":"A",)", 400, "Failed to parse the request body as JSON: "},
      {"POST", "/categories", R"({"name":"Lain","for_type":"lainnya"})", 500,
       "error returned from database"},
      {"PUT", "/categories/" + id, R"({"name":"Roti","for_type":"semua"})", 500,
       "error returned from database"},
      {"PUT", "/categories/tidak-ada", R"({"name":"X","for_type":"both"})", 404,
       "Kategori tidak ditemukan"},
  };
  for (const auto& c : cases) {
    auto res = server().request(
        c.method, c.path, c.body,
        {{"Authorization", "Bearer " + owner()}, {"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body;
    // rfind with position 0 matches at the start only, so the detail after the fixed prefix may
    // vary.
    EXPECT_EQ(res.body.rfind(c.text_start, 0), 0u) << res.body;
    EXPECT_EQ(res.content_type(), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM categories"), before);
  // The refused PUT asked for another type on this row; the old one must still be there.
  EXPECT_EQ(dump(*find_in_list("/categories", id).find("for_type")), "\"barang\"");
}

// Unlike a delete, switching to the state a category already has is an error: the second call of
// each pair answers 400.
TEST_F(Categories, DeactivateActivateLifecycle) {
  std::string id = create("/categories", R"({"name":"Snack \"Enak\"","for_type":"barang"})");
  auto off = server().post("/categories/" + id + "/deactivate", "", owner());
  EXPECT_EQ(off.status, 200);
  // The quotes inside the name and the ones the message puts around it are each escaped once, so
  // the reply stays valid JSON.
  EXPECT_EQ(off.body, R"({"message":"Kategori \"Snack \"Enak\"\" dinonaktifkan","success":true})");

  auto twice = server().post("/categories/" + id + "/deactivate", "", owner());
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Kategori sudah dinonaktifkan");

  // Renaming keeps it inactive.
  EXPECT_EQ(
      server().put("/categories/" + id, R"({"name":"Snack","for_type":"both"})", owner()).status,
      200);
  // The PUT body has no is_active, and leaving it out must not switch the category back on.
  EXPECT_EQ(dump(*find_in_list("/categories", id).find("is_active")), "false");

  auto on = server().post("/categories/" + id + "/activate", "", owner());
  EXPECT_EQ(on.status, 200);
  // The message carries the new name, so it comes from the row as it is now and not from the one
  // that was deactivated.
  EXPECT_EQ(on.body, R"({"message":"Kategori \"Snack\" diaktifkan kembali","success":true})");
  auto again = server().post("/categories/" + id + "/activate", "", owner());
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "Kategori sudah aktif");

  for (const char* action : {"/deactivate", "/activate"}) {
    auto missing = server().post(std::string("/categories/tidak-ada") + action, "", owner());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Kategori tidak ditemukan");
  }
}

// The product row is written straight to the database, since only its reference to the category
// matters here.
TEST_F(Categories, DeleteRefusedWhileAnyProductNamesIt) {
  std::string id = create("/categories", R"({"name":"Sabun","for_type":"barang"})");
  // A deleted (inactive) product still holds its category.
  sql("INSERT INTO products (id, name, product_type, category_id, is_active) "
      "VALUES ('p-sabun', 'Sabun Batang', 'barang', '" +
      id + "', 0)");
  // The count includes the inactive product, in line with the delete guard: a category that shows
  // 0 here is not held by a hidden row.
  EXPECT_EQ(dump(*find_in_list("/categories", id).find("product_count")), "1");

  auto refused = server().del("/categories/" + id, owner());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "Kategori masih dipakai produk. Nonaktifkan kategori agar tidak muncul di Kasir.");
  EXPECT_FALSE(find_in_list("/categories", id).is_null());

  // Deactivation is the way out, and the product keeps its category.
  EXPECT_EQ(server().post("/categories/" + id + "/deactivate", "", owner()).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE category_id = '" + id + "'"), 1);

  // With the last reference gone the delete goes through, although the category is inactive by
  // now.
  sql("DELETE FROM products WHERE id = 'p-sabun'");
  EXPECT_EQ(server().del("/categories/" + id, owner()).status, 200);
  EXPECT_TRUE(find_in_list("/categories", id).is_null());
}

}  // namespace
}  // namespace mdtest
