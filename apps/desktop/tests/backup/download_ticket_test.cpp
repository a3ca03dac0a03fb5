// A browser's backup: the archive made for a ticket, handed over once to the download that
// carries it, as an attachment of its name; the ticket stands only for the user who asked.
#include <cctype>
#include <set>

#include "fixture.hpp"

namespace bktest {

namespace {

using namespace std::chrono_literals;

constexpr const char* kRefused =
    "Tautan unduhan backup tidak berlaku lagi (sudah dipakai atau lewat satu menit). Buat backup "
    "lagi.";

constexpr const char* kMissing =
    "Tautan unduhan backup tidak lengkap: tiketnya tidak ada atau tertulis dua kali. Buat backup "
    "lagi.";

class DownloadTicket : public BackupTest {
 protected:
  kvtest::Response ask(const std::string& role = "owner") {
    return server().post("/database/backup/ticket", "", token(role));
  }
  std::string ticket_of(const kvtest::Response& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? res.json().find("ticket")->as_string() : "";
  }
  kvtest::Response download(const std::string& ticket) {
    return server().get("/database/backup/download?ticket=" + ticket);
  }
};

}  // namespace

TEST_F(DownloadTicket, TheArchiveGoesOnceToTheDownloadOfItsTicket) {
  auto asked = ask();
  ASSERT_EQ(asked.status, 200) << asked.body;
  const std::string ticket = ticket_of(asked);
  EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos) << ticket;
  EXPECT_EQ(ticket.size(), 64u);
  const std::string filename = asked.json().find("filename")->as_string();
  EXPECT_TRUE(has_shape(filename, "kelvarind-db-####-##-##.zip")) << filename;

  auto res = download(ticket);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.content_type(), "application/zip");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"" + filename + "\"");
  EXPECT_EQ(res.header("Cache-Control"), "no-store");
  EXPECT_EQ(static_cast<std::int64_t>(res.body.size()), asked.json().find("size_bytes")->as_int());
  auto entries = kvtest::read_zip(res.body);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "kelvarind.db");

  auto again = download(ticket);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, kRefused);
  // The archive's file goes once the download has taken it.
  EXPECT_TRUE(wait_for([&] { return names_starting({"kelvarind.db.backup-"}).empty(); }, 60s));
}

TEST_F(DownloadTicket, ATicketStandsOnlyForItsUserAndItsLatestAsk) {
  // Every ticket is new; a user's next one takes the place of the one before.
  std::set<std::string> seen;
  std::string last;
  for (int i = 0; i < 3; ++i) {
    last = ticket_of(ask());
    EXPECT_TRUE(seen.insert(last).second);
  }
  for (const auto& earlier : seen) {
    if (earlier != last) {
      EXPECT_EQ(download(earlier).status, 404);
    }
  }
  struct Case {
    std::string label;
    std::string query;
    int status;
    std::string text;
  };
  const std::string other_case = [&] {
    std::string upper = last;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }();
  const std::vector<Case> cases = {
      {"no ticket", "", 400, kMissing},
      {"two tickets", "?ticket=" + last + "&ticket=" + last, 400, kMissing},
      {"a made-up one", "?ticket=" + std::string(64, 'a'), 404, kRefused},
      {"cut short", "?ticket=" + last.substr(0, 63), 404, kRefused},
      {"in other letters", "?ticket=" + other_case, 404, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = server().get("/database/backup/download" + c.query);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.body, c.text);
  }

  // The user who asked, deactivated meanwhile, takes nothing with it.
  ASSERT_TRUE(db().conn().execute("UPDATE users SET is_active = 0 WHERE id = ?", user_id("owner")));
  auto refused = download(last);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "Akun nonaktif");
  // A role without the permission gets no ticket.
  EXPECT_EQ(ask("manager").status, 403);
}

}  // namespace bktest
