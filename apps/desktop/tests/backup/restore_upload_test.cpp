// POST /database/restore: what is refused before anything is stored, what is accepted, and the
// next start applying the upload.
#include <fstream>
#include <iterator>
#include <set>

#include "core/catalogue/image_base64.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "fixture.hpp"

namespace bktest {

namespace {

// Gives the tests the pending file, the upload call and one intact database to build archives
// from. The server keeps its state within a test, so a pending file stored by one upload is still
// there for the next.
class RestoreUpload : public BackupTest {
 protected:
  fs::path pending() const { return data_dir() / "restore_pending.zip"; }
  std::string pending_bytes() const {
    // A missing file reads as an empty string, so comparing with an archive's bytes also proves
    // that the file exists.
    std::ifstream in(pending(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Nothing but the database, its side files, the pictures and the pending file.
  void expect_no_leftovers() const {
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      std::string name = entry.path().filename().string();
      // The check goes by name alone. A temporary file left by an upload fails it, while a pending
      // file passes, so its content has to be compared separately.
      EXPECT_TRUE(name == "kelvarind.db" || name == "kelvarind.db-wal" ||
                  name == "kelvarind.db-shm" || name == "images" || name == "restore_pending.zip")
          << name;
    }
  }
  kvtest::Response upload(const std::string& body, const std::string& role = "owner") {
    return server().post("/database/restore", body, token(role));
  }
  const std::string& database() {
    // The database is the second entry of the server's own archive. It is fetched once and kept,
    // so every archive built in a test carries the same bytes.
    if (database_.empty()) database_ = kvtest::read_zip(fetch_archive()).at(1).content;
    return database_;
  }

 private:
  std::string database_;
};

}  // namespace

TEST_F(RestoreUpload, RefusalsStoreNothingAndKeepTheEarlierPendingFile) {
  // A valid upload is stored first, so that each refusal below has something it could wrongly
  // overwrite or delete.
  const std::string earlier = fetch_archive();
  auto first = upload(restore_body(earlier));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body,
            R"({"message":"Backup database siap dipulihkan. Aplikasi akan dimulai ulang.",)"
            R"("needs_restart":true,"replaced":false,"success":true})");
  ASSERT_EQ(pending_bytes(), earlier);

  const std::string db = database();
  std::string damaged = kvtest::build_zip(
      {{"manifest.json", "{}"}, {"kelvarind.db", db}, {"images/a.png", "picture bytes"}}, true);
  // Flipping one bit turns the "p" into "P" and leaves every length and offset as it was, so only
  // the entry's checksum can reveal it. The search relies on the picture lying uncompressed in the
  // archive.
  damaged[damaged.find("picture bytes")] ^= 0x20;
  std::string split =
      kv::base64_encode(kvtest::build_zip({{"manifest.json", "{}"}, {"kelvarind.db", db}}));
  // The line break, code 10, lands after two whole groups of four, at offset 8. Only breaks at the
  // ends are trimmed, so this one reaches the decoder.
  split.insert(8, "\n");

  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
    std::string role = "owner";
  };
  // Plain text and half a database get the same message: a database that starts correctly but is
  // cut short is no better than none.
  const std::string bad = "Backup tidak valid: kelvarind.db bukan database SQLite yang utuh";
  const std::vector<Case> cases = {
      {"line break inside", "{\"data_base64\":" + bktest::quoted(split) + "}", 400,
       "Data backup tidak valid: Invalid symbol 10, offset 8."},
      {"padding left out", R"({"data_base64":"QUJDRA"})", 400,
       "Data backup tidak valid: Invalid padding"},
      {"not an archive", restore_body("kein Archiv"), 400, "File ZIP tidak valid"},
      {"entries in a folder",
       restore_body(
           kvtest::build_zip({{"backup/manifest.json", "{}"}, {"backup/kelvarind.db", db}})),
       400, "Backup tidak valid: manifest.json tidak ditemukan"},
      {"no database", restore_body(kvtest::build_zip({{"manifest.json", "{}"}})), 400,
       "Backup tidak valid: kelvarind.db tidak ditemukan"},
      {"database is text",
       restore_body(kvtest::build_zip({{"manifest.json", "{}"}, {"kelvarind.db", "teks biasa"}})),
       400, bad},
      {"database cut short",
       restore_body(kvtest::build_zip(
           {{"manifest.json", "{}"}, {"kelvarind.db", db.substr(0, db.size() / 2)}})),
       400, bad},
      {"a damaged picture entry", restore_body(damaged), 400, "CRC"},
      {"no data", R"({"data":"x"})", 422, "missing field `data_base64`"},
      {"not allowed", restore_body(earlier), 403, "Akses ditolak", "manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = upload(c.body, c.role);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
    // Compared after each case rather than once at the end, so the trace names the refusal that
    // touched the earlier file.
    EXPECT_EQ(pending_bytes(), earlier);
    expect_no_leftovers();
  }
}

// The upload decodes its base64 piece by piece; its refusals are the strict decoder's own.
TEST_F(RestoreUpload, Base64FaultsAreWordedAsTheStrictDecoderWordsThem) {
  // 5,242,887 bytes divide by three, giving 6,990,516 characters without padding. Adding one
  // character therefore breaks the last group, and the text runs past 4 MiB, where the stray * is
  // placed at offset 4,194,305.
  const std::string good = kv::base64_encode(std::string(5 * 1024 * 1024 + 7, 'k'));
  // Some of these are valid base64, such as "QUJD" and the long text with its last character
  // changed. They must pass the decoder and fail only as archives.
  const std::vector<std::string> texts = {
      "QUJD",
      "QUJDRA",
      "QUJDRA=",
      "QUJDR",
      "QQ=A",
      "Q===",
      "QR==",
      "QUJDRA=\x01",
      "QU=D",
      "=QUJ",
      "QUJ?",
      good + "!",
      good.substr(0, 4 * 1024 * 1024 + 1) + "*" + good.substr(4 * 1024 * 1024 + 2),
      good + "A",
      good.substr(0, good.size() - 1) + "B",
      "  QUJD  ",
      "QU JD"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    // The strict decoder is given the trimmed text because the upload trims too: "  QUJD  " is
    // accepted, while the space inside "QU JD" stays a fault.
    auto strict = kv::catalogue::decode_strict_base64(kv::trim_unicode_space(text),
                                                      "Data backup tidak valid: ");
    auto res = upload("{\"data_base64\":" + bktest::quoted(text) + "}");
    EXPECT_EQ(res.status, 400) << res.body;
    // The whole reply is compared, so symbol and offset must match even when the fault lies in a
    // later piece.
    EXPECT_EQ(res.body, strict ? "File ZIP tidak valid" : strict.error().message);
    expect_no_leftovers();
  }
}

TEST_F(RestoreUpload, ArchivesTheStartUpCanApplyAreStoredAsSent) {
  const std::string db = database();
  std::string large(3 * 1024 * 1024, '\0');
  unsigned seed = 7;
  for (char& c : large) {
    // A fixed seed gives the same bytes on every run, and unsigned arithmetic wraps without harm.
    // The first step yields 3429651764, whose bits 16 to 23 are 0x6C. Such bytes hardly compress,
    // so the archive stays about as large as the picture.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  struct Case {
    std::string label;
    std::string archive;
    std::string suffix = "";
  };
  // An upload needs a manifest entry, but its content may be empty, no JSON or of another version.
  // Odd picture names do not cause a refusal either.
  const std::vector<Case> cases = {
      {"a trailing line break", kvtest::build_zip({{"manifest.json", "{}"}, {"kelvarind.db", db}}),
       "\\n"},
      {"a manifest that is no JSON",
       kvtest::build_zip({{"manifest.json", "bukan json"}, {"kelvarind.db", db}})},
      {"a manifest of version 2",
       kvtest::build_zip({{"manifest.json", R"({"version":2})"}, {"kelvarind.db", db}})},
      {"picture names the start-up skips", kvtest::build_zip({{"manifest.json", ""},
                                                              {"kelvarind.db", db},
                                                              {"images/../evil.txt", "x"},
                                                              {"images/C:/x.png", "x"},
                                                              {"images/", ""}})},
      {"a body above the default limit",
       kvtest::build_zip(
           {{"manifest.json", "{}"}, {"kelvarind.db", db}, {"images/big.jpg", large}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string body = restore_body(c.archive);
    // The body ends in a quote and a brace, so two characters from the end is still inside the
    // text. The suffix is a backslash and an n, which JSON turns into a line break that is then
    // trimmed.
    body.insert(body.size() - 2, c.suffix);
    auto res = upload(body);
    EXPECT_EQ(res.status, 200) << res.body;
    // The bytes are stored as sent, not repacked, and each accepted upload replaces the one before
    // it.
    EXPECT_EQ(pending_bytes(), c.archive);
    expect_no_leftovers();
  }
}

TEST_F(RestoreUpload, TheNextStartAppliesTheUpload) {
  const fs::path images = data_dir() / "images";
  // The folder is emptied first so that the set of files compared at the end is exact.
  fs::remove_all(images);
  fs::create_directories(images / "x");
  std::ofstream(images / "x" / "awal.jpg") << "awal";
  // A photo (deflated at the fastest level) comes back whole.
  std::string photo("\xFF\xD8\xFF\xE1", 4);
  // The largest product, 69,999 times 7919, is about 554 million and fits an int. With the four
  // bytes before it the photo has 70,004 bytes.
  for (int i = 0; i < 70'000; ++i) photo += static_cast<char>((i * 7919) >> 3);
  std::ofstream(images / "foto.jpg", std::ios::binary) << photo;
  db().exec("UPDATE app_settings SET store_name = 'Toko Awal'");
  const std::string archive = fetch_archive();

  // After the archive is taken, the shop name changes, both pictures go and a new one appears, so
  // the restore has to undo a change, a deletion and an addition.
  db().exec("UPDATE app_settings SET store_name = 'Toko Baru'");
  fs::remove_all(images / "x");
  fs::remove(images / "foto.jpg");
  std::ofstream(images / "baru.jpg") << "baru";
  ASSERT_EQ(upload(restore_body(archive)).status, 200);
  // Nothing live changes before the restart.
  EXPECT_EQ(server().get("/settings").json().find("store_name")->as_string(), "Toko Baru");

  // The pending file is applied while the server starts, so the old name can only be seen after
  // this.
  restart();
  EXPECT_EQ(server().get("/settings").json().find("store_name")->as_string(), "Toko Awal");
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(images)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), images).string());
  }
  // baru.jpg must be gone: the pictures are replaced by the archive's, not merged with them.
  EXPECT_EQ(files, (std::set<std::string>{"x/awal.jpg", "foto.jpg"}));
  std::ifstream in(images / "foto.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), photo);
  // A pending file left behind would be applied again at the following start and undo whatever was
  // done in between.
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(server().stderr_text().find("Peringatan"), std::string::npos) << server().stderr_text();
}

}  // namespace bktest
