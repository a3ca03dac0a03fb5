// The large uploads (restore, import, product picture) check their caller on the head, before
// any body byte: the token, the user row and the route's access (the restore is the owner's
// alone). And no shape of a restore body costs the server more than the usual one.
#include "fixture.hpp"
#include "support/raw_http.hpp"

namespace bktest {

namespace {

using namespace std::chrono_literals;

class UploadAccess : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The sanitizer's quarantine would keep every freed block resident for a while.
    kvtest::RunOptions lean;
    lean.set_env = {{"ASAN_OPTIONS", "quarantine_size_mb=16"}};
    restart(lean);
  }

  std::string head(const std::string& path, const std::string& token, std::uint64_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }

  bool upload_files_left() const {
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      if (entry.path().filename().string().rfind(".upload-", 0) == 0) return true;
    }
    return false;
  }
};

constexpr std::uint64_t k200MiB = 200ull << 20;

TEST_F(UploadAccess, CallersWhoMayNotSendTheBodyAreRefusedOnItsHead) {
  auto granted = server().put("/role-permissions",
                              R"({"permissions":{"manager":["settings.write"]}})", token());
  ASSERT_EQ(granted.status, 200) << granted.body;
  const std::string kasir = token("kasir");
  const std::string manager = token("manager");
  const std::string pembelian = token("pembelian");
  const std::string picture = "/products/" + std::string(shop::kProduct) + "/image";
  const double before = server().resident_mib();

  struct Case {
    std::string label;
    std::string path;
    std::string token;
    int status;
    std::string text;
  };
  // All at once, each answered before its body, then closed; none of the body is kept.
  auto refuse_all = [&](const std::vector<Case>& cases) {
    std::vector<std::unique_ptr<kvtest::RawConnection>> conns;
    for (const Case& c : cases) {
      conns.push_back(std::make_unique<kvtest::RawConnection>(server().port()));
      ASSERT_TRUE(conns.back()->send(head(c.path, c.token, k200MiB) + R"({"pad":"AAAA)"));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].label);
      auto res = conns[i]->read_response(60s);
      ASSERT_TRUE(res) << "no answer before the body";
      EXPECT_EQ(res->status, cases[i].status);
      EXPECT_EQ(res->body, cases[i].text);
      EXPECT_EQ(res->header("Connection"), "close");
    }
    for (auto& conn : conns) EXPECT_TRUE(conn->closed_by_peer(60s));
    EXPECT_FALSE(upload_files_left());
  };
  refuse_all({
      {"restore as kasir", "/database/restore", kasir, 403, "Akses ditolak"},
      {"restore as a manager holding settings.write", "/database/restore", manager, 403,
       "Akses ditolak"},
      {"import as kasir", "/backup/import", kasir, 403, "Akses ditolak"},
      {"picture as pembelian", picture, pembelian, 403, "Akses ditolak"},
  });
  // A manager given settings.write may send an import: its body is awaited.
  {
    kvtest::RawConnection conn(server().port());
    ASSERT_TRUE(conn.send(head("/backup/import", manager, 1 << 20) + "{"));
    EXPECT_FALSE(conn.read_response(1s)) << "the import was answered before its body";
  }

  db().exec("UPDATE users SET is_active = 0 WHERE id = '" + user_id("kasir") + "'");
  db().exec("DELETE FROM users WHERE id = '" + user_id("pembelian") + "'");
  refuse_all({
      {"restore by a deactivated user", "/database/restore", kasir, 401, "Akun nonaktif"},
      {"picture by a deactivated user", picture, kasir, 401, "Akun nonaktif"},
      {"import by a deleted user", "/backup/import", pembelian, 401, "User tidak ditemukan"},
      {"restore by a deleted user", "/database/restore", pembelian, 401, "User tidak ditemukan"},
  });
  EXPECT_LT(server().resident_mib() - before, 32.0);
}

// Bodies of 200 MiB that are not the usual shape: refused with a clear text once the part
// besides the archive passes 64 KiB, or at the first fault, holding no more than a usual upload.
TEST_F(UploadAccess, NoShapeOfARestoreBodyCostsMoreThanTheUsualOne) {
  const std::string owner = token();
  const std::string piece(4 << 20, 'A');
  struct Case {
    std::string label;
    std::string start;
    std::string fill;
    std::string end;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"a large member beside the archive", R"({"pad":")", piece, R"(","data_base64":""})", 400,
       "Data backup tidak valid: isi selain data_base64 melebihi 64 KB"},
      {"no JSON at all", "", std::string(4 << 20, 'x'), "", 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const double before = server().resident_mib();
    kvtest::RawConnection conn(server().port());
    const std::uint64_t length = c.start.size() + k200MiB + c.end.size();
    ASSERT_TRUE(conn.send(head("/database/restore", owner, length) + c.start));
    for (std::uint64_t sent = 0; sent < k200MiB; sent += c.fill.size()) {
      ASSERT_TRUE(conn.send(c.fill));
    }
    ASSERT_TRUE(conn.send(c.end));
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.text);
    EXPECT_LT(server().resident_mib() - before, 32.0) << "the body was held";
    EXPECT_FALSE(upload_files_left());
  }
}

}  // namespace

}  // namespace bktest
