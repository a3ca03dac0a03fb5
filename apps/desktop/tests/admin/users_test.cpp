// User management through the real server: the first owner, creation, changes, the owner
// rule under concurrent demotions, and the roles refused on owner-only routes.
#include <gtest/gtest.h>

#include <thread>

#include "admin/users_support.hpp"

namespace {

using kvtest::parse_json;
using kvtest::Server;
using kvtest::TempDir;

// Each test starts a server on its own temporary directory, signs in as the seeded admin and
// drives the user routes over HTTP, then reads results back through GET /users or a new login.
// Logins matter because the user objects carry no password data, so only signing in shows which
// password is stored. The tests share no state, but steps inside one test build on each other: a
// later login uses the password an earlier request set. This helper returns the bare status, so
// refused logins can be checked without failing the test, and it quotes both values as JSON so
// blanks in a password arrive unchanged.
int login_status(const Server& server, const std::string& username, const std::string& password) {
  std::string body = "{\"username\":";
  kv::json::append_quoted(body, username);
  body += ",\"password\":";
  kv::json::append_quoted(body, password);
  body += "}";
  return server.post("/auth/login", body).status;
}

TEST(Users, AFreshShopHasOneActiveOwnerAdmin) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  ASSERT_FALSE(owner.empty());
  auto res = server.get("/users", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  auto users = res.json();
  ASSERT_EQ(users.as_array().size(), 1u);
  auto admin = users.as_array().front();
  // The five members are id, username, name, role and is_active; a sixth would fail here even if
  // its name were harmless.
  EXPECT_EQ(admin.as_object().size(), 5u) << res.body;  // no password data
  EXPECT_EQ(admin.find("username")->as_string(), "admin");
  EXPECT_EQ(admin.find("name")->as_string(), "Administrator");
  EXPECT_EQ(admin.find("role")->as_string(), "owner");
  EXPECT_EQ(*admin.find("is_active"), kv::json::Value(true));
  // A restart seeds nobody else.
  server.stop();
  // The second server opens the same directory, so it finds the admin already stored. The first
  // one is stopped before that, and the count must still be 1.
  Server again(dir.path());
  EXPECT_EQ(again.get("/users", kvtest::login(again)).json().as_array().size(), 1u);
}

TEST(Users, CreateStoresWhatWasSentAndListsEveryoneByName) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);

  // Neither password nor is_active is sent, so this row shows both defaults: the user is active
  // and can sign in with the default password.
  auto res =
      server.post("/users", R"({"username": "budi", "name": "  Budi  ", "role": "kasir"})", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().as_object().size(), 1u);
  EXPECT_EQ(login_status(server, "budi", "kabutgem907"), 200);  // the default password

  // The password is given here so that the login below uses the right one, which leaves the
  // inactive flag as the reason for its refusal.
  ASSERT_EQ(server
                .post("/users",
                      R"({"username": "ani", "name": "Ani", "role": "pembelian",
                            "password": "ani-rahasia", "is_active": false})",
                      owner)
                .status,
            200);
  EXPECT_NE(login_status(server, "ani", "ani-rahasia"), 200);

  auto list = server.get("/users", owner).json();
  // Ids are generated, so they are copied from the reply and only the other fields are really
  // compared. The order is by name as stored: creation keeps the blanks around "  Budi  ", and a
  // blank sorts before "A", so it comes ahead of "Administrator" and "Ani".
  EXPECT_EQ(list, parse_json(R"([
    {"id": ")" + list.as_array()[0].find("id")->as_string() +
                             R"(", "is_active": true,
     "name": "  Budi  ", "role": "kasir", "username": "budi"},
    {"id": ")" + list.as_array()[1].find("id")->as_string() +
                             R"(", "is_active": true,
     "name": "Administrator", "role": "owner", "username": "admin"},
    {"id": ")" + list.as_array()[2].find("id")->as_string() +
                             R"(", "is_active": false,
     "name": "Ani", "role": "pembelian", "username": "ani"}])"));

  struct Refusal {
    const char* what;
    const char* body;
    int status;
  };
  // Two kinds of refusal are kept apart: a body with a missing field or a wrong type answers 422,
  // while a well-formed body with a taken username or an unknown role answers 500.
  const Refusal refusals[] = {
      {"taken username", R"({"username": "budi", "name": "B2", "role": "kasir"})", 500},
      {"unknown role", R"({"username": "cici", "name": "Cici", "role": "boss"})", 500},
      {"is_active as a number",
       R"({"username": "dodi", "name": "D", "role": "kasir", "is_active": 1})", 422},
      {"no role", R"({"username": "eko", "name": "Eko"})", 422},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(server.post("/users", r.body, owner).status, r.status);
  }
  // The three are admin, budi and ani, so none of the refused bodies left a row behind.
  EXPECT_EQ(server.get("/users", owner).json().as_array().size(), 3u);
}

TEST(Users, UpdateChecksEverythingBeforeWriting) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  std::string id = kvtest::create_user(server, owner, "budi", "kasir");
  const std::string path = "/users/" + id;
  // Reads the row afresh through the list route on each call, so comparisons see what is stored
  // and not what an update reply claimed.
  auto stored = [&] { return kvtest::find_user(server, owner, "budi"); };
  const auto original = stored();

  // Refusals leave the row as it was.
  struct Refusal {
    const char* what;
    std::string path;
    const char* body;
    int status;
    const char* text;
  };
  // The name sent with the short password is valid, so a handler that wrote field by field would
  // change the row before refusing. " abc  " trims to 3 characters. The no-break space case is 9
  // bytes and 7 characters but 5 once trimmed, so neither bytes nor untrimmed characters may be
  // counted. Its literal is split because a hex escape would otherwise swallow the letters "abcde"
  // as further digits. A null text means the reply's wording is not checked.
  const Refusal refusals[] = {
      {"unknown id", "/users/no-such-user", R"({"name": "X"})", 404, "User tidak ditemukan"},
      {"bad body before unknown id", "/users/no-such-user", R"({"is_active": "ya"})", 422, nullptr},
      {"role in other case", path, R"({"role": "Kasir"})", 400, "Role tidak valid"},
      {"short password with a new name", path, R"({"name": "Budi Baru", "password": " abc  "})",
       400, "Password minimal 6 karakter"},
      {"five letters in no-break spaces", path,
       "{\"password\": \"\xc2\xa0"
       "abcde\xc2\xa0\"}",
       400, "Password minimal 6 karakter"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto res = server.put(r.path, r.body, owner);
    EXPECT_EQ(res.status, r.status) << res.body;
    if (r.text) {
      EXPECT_EQ(res.body, r.text);
    }
    EXPECT_EQ(stored(), original);
  }
  // The row comparison cannot see the password, so this login shows that the refused short ones
  // were not stored.
  EXPECT_EQ(login_status(server, "budi", kvtest::kUserPassword), 200);

  // An empty object is a valid update that changes nothing, and its reply has the same shape as an
  // entry of the list.
  auto res = server.put(path, "{}", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), original);

  // The name is trimmed on update, unlike on creation, and a username in the body is ignored
  // without an error.
  res = server.put(path, R"({"name": "  Budi Santoso ", "role": "manager", "username": "lain"})",
                   owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().find("name")->as_string(), "Budi Santoso");
  EXPECT_EQ(res.json().find("role")->as_string(), "manager");
  EXPECT_EQ(res.json().find("username")->as_string(), "budi");

  // Fields that are blank after trimming count as not sent. The four-blank password is therefore
  // no length error, and the old password still works in the login further down.
  res = server.put(path, R"({"name": "   ", "password": "    "})", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().find("name")->as_string(), "Budi Santoso");
  // Unicode white space trims like ASCII blanks: ideographic spaces are no name.
  res = server.put(path, "{\"name\": \"\xe3\x80\x80\xe3\x80\x80\"}", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().find("name")->as_string(), "Budi Santoso");
  res = server.put(path,
                   "{\"name\": \"\xc2\xa0"
                   "Budi Santoso\xe3\x80\x80\"}",
                   owner);
  EXPECT_EQ(res.json().find("name")->as_string(), "Budi Santoso");
  EXPECT_EQ(login_status(server, "budi", kvtest::kUserPassword), 200);

  // Length is judged trimmed; the password is kept as typed.
  ASSERT_EQ(server.put(path, R"({"password": " abcdef "})", owner).status, 200);
  // " abcdef " has 8 characters and 6 once trimmed, which just meets the minimum. The login needs
  // the outer blanks because they were hashed too.
  EXPECT_EQ(login_status(server, "budi", " abcdef "), 200);
  EXPECT_NE(login_status(server, "budi", "abcdef"), 200);

  res = server.put(path, R"({"is_active": false})", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(*res.json().find("is_active"), kv::json::Value(false));
  EXPECT_NE(login_status(server, "budi", " abcdef "), 200);
}

// bcrypt keys on the first 72 bytes: longer passwords are no error on any route that hashes,
// and what follows the 72nd byte takes no part.
TEST(Users, PasswordsBeyondSeventyTwoBytesAreAccepted) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  const std::string head(72, 'k');
  // 672 bytes in all, of which only the 72 in head decide the hash. Any password starting with
  // head therefore matches, while head less one letter has 71 bytes and does not.
  const std::string created = head + std::string(600, 'a');
  std::string id = kvtest::create_user(server, owner, "budi", "kasir", created);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(login_status(server, "budi", created), 200);
  EXPECT_EQ(login_status(server, "budi", head + "lain"), 200);
  EXPECT_EQ(login_status(server, "budi", head.substr(1)), 401);

  // Each new password starts with 72 bytes of a different letter. If it shared the first 72 with
  // the one before, the login after it would pass even when nothing had been stored.
  const std::string updated = std::string(72, 'u') + std::string(1000, 'b');
  auto res = server.put("/users/" + id, R"({"password": ")" + updated + R"("})", owner);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(login_status(server, "budi", updated), 200);

  std::string token = kvtest::login(server, "budi", updated);
  const std::string changed = std::string(72, 'c') + std::string(512, 'd');
  std::string body =
      R"({"current_password": ")" + updated + R"(", "new_password": ")" + changed + R"("})";
  res = server.post("/auth/change-password", body, token);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(login_status(server, "budi", changed), 200);
}

TEST(Users, TheLastActiveOwnerCannotBeRetired) {
  TempDir dir;
  Server server(dir.path());
  std::string admin = kvtest::login(server);
  std::string admin_id = kvtest::find_user(server, admin, "admin").find("id")->as_string();
  // Both ways of losing the last active owner are tried. The token stays usable for the second try
  // only because the first is refused.
  for (const char* body : {R"({"is_active": false})", R"({"role": "manager"})"}) {
    SCOPED_TRACE(body);
    auto res = server.put("/users/" + admin_id, body, admin);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Harus ada minimal satu pemilik aktif");
  }
  // An inactive second owner does not count.
  ASSERT_EQ(server
                .post("/users",
                      R"({"username": "tidur", "name": "Tidur", "role": "owner",
                            "password": "rahasia1", "is_active": false})",
                      admin)
                .status,
            200);
  // Two rows have the owner role now, but the one besides admin is inactive, so the demotion would
  // still leave nobody.
  EXPECT_EQ(server.put("/users/" + admin_id, R"({"role": "kasir"})", admin).status, 400);

  // With a second active owner the owner may demote themselves.
  std::string second = kvtest::make_user(server, admin, "pemilik2", "owner");
  // The same kind of request that was refused above passes now, because pemilik2 remains as an
  // active owner.
  auto res = server.put("/users/" + admin_id, R"({"role": "manager"})", admin);
  ASSERT_EQ(res.status, 200) << res.body;
  // The role of the stored row counts from the next request on.
  EXPECT_EQ(server.get("/users", admin).status, 403);
  EXPECT_EQ(server.get("/users", second).status, 200);
}

// Each request alone is allowed, since the other owner would remain. If the check and the write
// were not one step, both could see two owners and both pass, leaving none.
TEST(Users, TwoConcurrentDemotionsLeaveOneActiveOwner) {
  TempDir dir;
  Server server(dir.path());
  std::string a = kvtest::login(server);
  std::string b = kvtest::make_user(server, a, "pemilik2", "owner");
  const std::string a_id = kvtest::find_user(server, a, "admin").find("id")->as_string();
  const std::string b_id = kvtest::find_user(server, a, "pemilik2").find("id")->as_string();

  // Even rounds take the role away and odd rounds deactivate, so both paths are raced. The same
  // two tokens serve all rounds.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each owner demotes the other at the same moment.
    const char* body = round % 2 ? R"({"is_active": false})" : R"({"role": "manager"})";
    // Each thread writes only its own response, and both are joined before either is read, so no
    // lock is needed.
    kvtest::Response to_a, to_b;
    std::thread t1([&] { to_a = server.put("/users/" + a_id, body, b); });
    std::thread t2([&] { to_b = server.put("/users/" + b_id, body, a); });
    t1.join();
    t2.join();
    // Only the number of successes is fixed; the losing request's status may vary with timing and
    // is printed on failure.
    int passed = (to_a.status == 200) + (to_b.status == 200);
    EXPECT_EQ(passed, 1) << to_a.status << " " << to_a.body << " / " << to_b.status << " "
                         << to_b.body;

    // Exactly one active owner is left; they restore the other for the next round.
    bool a_left = to_b.status == 200;
    // The request on b is sent with a's token, so its success means b was retired and a remains.
    // The list must be read with the survivor's token, as the other no longer opens owner routes.
    const std::string& survivor = a_left ? a : b;
    auto list = server.get("/users", survivor).json();
    int active_owners = 0;
    for (const auto& user : list.as_array()) {
      active_owners +=
          user.find("role")->as_string() == "owner" && user.find("is_active")->as_bool();
    }
    EXPECT_EQ(active_owners, 1);
    // Both fields are sent because the round may have changed either one. A failure ends the test,
    // since the next round needs two active owners.
    auto restored = server.put("/users/" + (a_left ? b_id : a_id),
                               R"({"role": "owner", "is_active": true})", survivor);
    ASSERT_EQ(restored.status, 200) << restored.body;
  }
}

TEST(Users, CashiersAndManagersAreRefusedOnOwnerRoutes) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  // Taken before the loop, as the refused tokens cannot list users to find the id themselves.
  std::string admin_id = kvtest::find_user(server, owner, "admin").find("id")->as_string();
  // The owner rule does not consult the matrix, whatever it grants.
  ASSERT_EQ(server
                .put("/role-permissions",
                     R"({"permissions": {"manager": ["settings.write", "users.write"],
                                           "kasir": ["settings.write", "users.write"]}})",
                     owner)
                .status,
            200);
  for (const char* role : {"kasir", "manager"}) {
    SCOPED_TRACE(role);
    std::string token = kvtest::make_user(server, owner, std::string("u-") + role, role);
    // Valid bodies are used throughout, so the role is what stands in the way of each request.
    const std::vector<kvtest::Response> replies = {
        server.get("/users", token),
        server.post("/users", R"({"username": "x", "name": "X", "role": "owner"})", token),
        server.put("/users/" + admin_id, R"({"name": "Diambil alih"})", token),
        server.put("/settings", R"({"store_name": "Diambil alih"})", token),
    };
    for (const auto& res : replies) {
      EXPECT_EQ(res.status, 403) << res.body;
      EXPECT_EQ(res.body, "Akses ditolak");
    }
    // A body that cannot be read is refused for what it is first.
    EXPECT_EQ(server.post("/users", "{", token).status, 400);
  }
  // Admin and the two users made in the loop; the owner named "x" was never created.
  EXPECT_EQ(server.get("/users", owner).json().as_array().size(), 3u);
  // A 403 alone would not prove that nothing was written, so the targets of both refused updates
  // are read back.
  EXPECT_EQ(kvtest::find_user(server, owner, "admin").find("name")->as_string(), "Administrator");
  EXPECT_EQ(server.get("/settings").json().find("store_name")->as_string(), "Kelvarind");
}

}  // namespace
