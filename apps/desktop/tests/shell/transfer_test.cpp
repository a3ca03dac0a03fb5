// save_url_to_file and post_file_to_url against the real server (the database archive both
// ways) and a router of the test's own on the real HTTP engine (replies cut short or slow,
// refusals before the body): what reaches the disk and the server, and what the page is told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "core/app/server.hpp"
#include "core/json/parse.hpp"
#include "shell/commands.hpp"
#include "shell/transfer.hpp"
#include "shell_env.hpp"
#include "support/auth.hpp"
#include "support/zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::json::Value;

// Answers the save dialog with `chosen`; runs a transfer on a thread of its own as the window
// does, pressing "Batal" once `cancel_after` bytes have moved.
class TransferDesktop : public kv::shell::Desktop {
 public:
  std::optional<std::string> chosen;
  std::optional<std::uint64_t> cancel_after;
  std::string title;
  // Copied from the progress when a transfer has ended, so these tell of the latest one; a second
  // transfer on the same desktop overwrites them.
  std::uint64_t moved = 0;
  std::uint64_t total = 0;

  std::optional<std::string> choose_save_path(
      const std::string&, const std::optional<kv::shell::FileFilter>&) override {
    return chosen;
  }
  std::optional<std::string> choose_open_path(const kv::shell::FileFilter&) override {
    return chosen;
  }
  // The work runs on the worker while the calling thread plays the user, looking at the progress
  // every 5 ms. It returns only after the work has ended, cancelled or not, because `progress`,
  // `work` and `finished` are used by reference on the worker.
  void run_transfer(const std::string& t, kv::shell::TransferProgress& progress,
                    const std::function<void()>& work) override {
    title = t;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      work();
      finished = true;
    });
    while (!finished) {
      // With cancel_after 0 this holds at the first look, before a byte has moved. It may cancel
      // again on later rounds until the work notices.
      if (cancel_after && progress.moved >= *cancel_after) progress.cancel();
      std::this_thread::sleep_for(5ms);
    }
    // Joined before the counters are copied, so they are final.
    worker.join();
    moved = progress.moved;
    total = progress.total;
  }
  [[noreturn]] void restart() override { std::abort(); }
};

// Runs a command and folds its outcome into one value: the parsed payload on success, the error
// text as a string on failure, null when no command answered. `ok` tells the first two apart, so
// the tests check it before they look for fields.
Value call(TransferDesktop& desktop, const std::string& name, const Value& args, bool& ok) {
  auto answer = kv::shell::dispatch_command(name, args, desktop);
  EXPECT_TRUE(answer.has_value());
  ok = answer && answer->ok;
  if (!answer) return Value();
  if (!answer->ok) return Value(answer->payload);
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(answer->payload, fault);
  return doc ? kv::json::to_value(doc->root()) : Value();
}

Value headers(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  Value out = Value::object();
  for (const auto& [name, value] : pairs) out[name] = value;
  return out;
}

// The arguments of a transfer: the address, its headers, and the file (`filename` to suggest,
// or `path` to send).
Value transfer_args(const std::string& url, const Value& hdrs, const char* file_key,
                    const std::string& file) {
  Value args = Value::object();
  args["url"] = url;
  args["headers"] = hdrs;
  args[file_key] = file;
  return args;
}
Value save_args(const std::string& url, const Value& hdrs, const std::string& filename) {
  return transfer_args(url, hdrs, "filename", filename);
}
Value post_args(const std::string& url, const Value& hdrs, const std::string& path) {
  return transfer_args(url, hdrs, "path", path);
}

// Names directly inside the folder, as a set because directory order is unspecified. Comparing the
// whole set also catches a temporary file left beside the target.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

// A router of the test's own: replies from a source that falls short or comes slowly, and an
// upload route with a small limit that answers before the body.
constexpr std::size_t kUploadLimit = 1 << 20;
constexpr std::size_t kSlowPiece = 64 * 1024;
// 400 pieces of 65536 bytes make 26214400 bytes, and at 20 ms a piece the reply takes at least 8
// seconds, which leaves ample time to cancel on the way.
constexpr int kSlowPieces = 400;

class Slow : public kv::http::BodySource {
 public:
  bool next(std::string& out) override {
    std::this_thread::sleep_for(20ms);
    out.append(kSlowPiece, 's');
    // False goes with the last piece, not after it: calls 1 to 399 return true, and call 400 still
    // appends its bytes.
    return ++given_ < kSlowPieces;
  }
  std::optional<std::uint64_t> length() const override {
    return std::uint64_t{kSlowPiece} * kSlowPieces;
  }

 private:
  int given_ = 0;
};

// Announces 300000 bytes and ends after 100000, so the receiver can tell from the length alone
// that the reply was cut.
class Short : public kv::http::BodySource {
 public:
  bool next(std::string& out) override {
    out.append(100'000, 'x');
    return false;
  }
  std::optional<std::uint64_t> length() const override { return 300'000; }
};

// How many times /slow was asked for.
std::atomic<int> slow_asked{0};

// One folder for the whole run, as the server that uses it is started once and not stopped by the
// tests.
kvtest::TempDir& own_data() {
  static kvtest::TempDir dir;
  return dir;
}

// Starts the test's router at the first call and returns its base address; later calls reuse the
// port kept in the static. Had the start failed, the port would stay 0 and the expectation inside
// would have reported it.
std::string own_server() {
  static int port = [] {
    // The engine takes its folder for upload bodies once, as it starts.
    fs::create_directories(own_data().path() / "Kelvarind");
    // Lasts until the lambda returns, so it covers serve_detached below, and the other tests get
    // their own XDG_DATA_HOME back.
    kvtest::ScopedEnv home("XDG_DATA_HOME", own_data().path().string());
    kv::http::Router router;
    router.add("GET", "/slow", [](const kv::http::Request&, kv::http::App&) {
      // Counted when the request arrives, before any of the slow body is made, so an unchanged
      // count means the server was not asked.
      ++slow_asked;
      kv::http::Reply reply;
      reply.content_type = "application/zip";
      reply.source = std::make_shared<Slow>();
      return reply;
    });
    router.add("GET", "/short", [](const kv::http::Request&, kv::http::App&) {
      kv::http::Reply reply;
      reply.content_type = "application/zip";
      reply.source = std::make_shared<Short>();
      return reply;
    });
    router.add_upload(
        "POST", "/upload",
        [](const kv::http::Request& req, kv::http::App&) {
          // A body over the limit is refused with 413; otherwise the reply is the size of the body
          // as it was stored.
          if (req.body_over_limit) return kv::http::text_response(413, "terlalu besar");
          return kv::http::text_response(200, std::to_string(fs::file_size(req.body_file)));
        },
        kUploadLimit);
    // Port 0 lets the system choose a free one, which `bound` then carries.
    auto bound = kv::http::serve_detached(std::move(router), kv::http::App{}, "127.0.0.1", 0);
    EXPECT_TRUE(bound) << bound.error().message;
    return bound ? static_cast<int>(*bound) : 0;
  }();
  return "http://127.0.0.1:" + std::to_string(port);
}

// One real server and one login serve all tests of the suite, since starting them is shared work;
// the output folder out_ is new for each test, so names_in sees that test's files alone.
class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<kvtest::TempDir>();
    server_ = std::make_unique<kvtest::Server>(data_->path());
    token_ = kvtest::login(*server_);
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it keeps its data in.
    server_.reset();
    data_.reset();
  }
  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  static const fs::path& server_data() { return data_->path(); }
  static const std::string& token() { return token_; }

  kvtest::TempDir out_;

 private:
  static inline std::unique_ptr<kvtest::TempDir> data_;
  static inline std::unique_ptr<kvtest::Server> server_;
  static inline std::string token_;
};

TEST_F(Transfer, TheArchiveGoesToTheChosenFileAndBackToTheServer) {
  TransferDesktop desktop;
  const fs::path target = out_.path() / "cadangan.zip";
  // An older file under the chosen name, so that the download has to replace it and not merely
  // create it.
  kvtest::write_file(target, "berkas lama");
  desktop.chosen = target.string();
  bool ok = false;
  Value saved = call(
      desktop, "save_url_to_file",
      save_args(url("/database/backup"),
                headers({{"Authorization", "Bearer " + token()}, {"Accept", "application/zip"}}),
                "kelvarind-db.zip"),
      ok);
  ASSERT_TRUE(ok) << kv::json::dump(saved);
  EXPECT_EQ(saved.find("status")->as_int(), 200);
  EXPECT_EQ(saved.find("path")->as_string(), target.string());
  const std::string archive = kvtest::read_file(target);
  EXPECT_EQ(static_cast<std::size_t>(saved.find("size_bytes")->as_int()), archive.size());
  EXPECT_EQ(desktop.total, archive.size()) << "the length was known before the first byte";
  EXPECT_EQ(desktop.title, "Menyimpan cadangan.zip");
  auto entries = kvtest::read_zip(archive);
  // Must stop the test here, because entries[1] is read next.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "kelvarind.db");
  EXPECT_EQ(names_in(out_.path()), std::set<std::string>{"cadangan.zip"});

  Value sent = call(desktop, "post_file_to_url",
                    post_args(url("/database/restore"),
                              headers({{"Authorization", "Bearer " + token()},
                                       {"Content-Type", "application/zip"}}),
                              target.string()),
                    ok);
  ASSERT_TRUE(ok) << kv::json::dump(sent);
  EXPECT_EQ(sent.find("status")->as_int(), 200);
  EXPECT_NE(sent.find("body")->as_string().find("\"needs_restart\":true"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary archives. The restore
  // is put aside under this name until a restart, as needs_restart in the answer says.
  EXPECT_TRUE(kvtest::read_file(server_data() / "restore_pending.zip") == archive);
  // Now the count of the upload, which replaced that of the download.
  EXPECT_EQ(desktop.moved, archive.size());
}

// What the server refuses comes back as its answer; nothing is written, an earlier file stays.
TEST_F(Transfer, ARefusalIsTheServersAnswerAndWritesNothing) {
  TransferDesktop desktop;
  const fs::path target = out_.path() / "cadangan.zip";
  kvtest::write_file(target, "berkas lama");
  desktop.chosen = target.string();
  bool ok = false;
  // No Authorization header is sent, hence the 401. `ok` is still true: a refusal by the server is
  // a completed exchange, and the missing `path` tells the page that nothing was saved.
  Value saved = call(desktop, "save_url_to_file",
                     save_args(url("/database/backup"), headers({{"Accept", "application/zip"}}),
                               "kelvarind-db.zip"),
                     ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(saved.find("status")->as_int(), 401);
  EXPECT_EQ(saved.find("path"), nullptr);
  EXPECT_FALSE(saved.find("body")->as_string().empty());
  EXPECT_TRUE(kvtest::read_file(target) == "berkas lama") << "the earlier file was replaced";
  EXPECT_EQ(names_in(out_.path()), std::set<std::string>{"cadangan.zip"});

  // Refused on its head, before the body: the answer is there though the body is not sent.
  const fs::path big = out_.path() / "besar.zip";
  // 24 MiB is 24 times the limit of /upload, and big enough for the refusal to arrive while the
  // body is still on its way.
  kvtest::write_file(big, std::string(24 << 20, 'z'));
  // The real server refuses for the missing token, the test's own route for the size. In both
  // cases the answer's text has to survive the broken-off upload.
  for (const auto& [path, status, text] :
       {std::tuple{url("/database/restore"), 401, std::string("Missing token")},
        std::tuple{own_server() + "/upload", 413, std::string("terlalu besar")}}) {
    SCOPED_TRACE(path);
    Value sent =
        call(desktop, "post_file_to_url",
             post_args(path, headers({{"Content-Type", "application/zip"}}), big.string()), ok);
    ASSERT_TRUE(ok) << kv::json::dump(sent);
    EXPECT_EQ(sent.find("status")->as_int(), status);
    EXPECT_NE(sent.find("body")->as_string().find(text), std::string::npos);
  }
}

// Every way a transfer fails leaves no file under the chosen name, keeps the one there before,
// and says what went wrong.
TEST_F(Transfer, AFailedTransferLeavesNoPartOfTheFile) {
  const fs::path target = out_.path() / "cadangan.zip";
  // `text` is the start of the expected message, and an empty target_path stands for the usual
  // target.
  struct Case {
    std::string label;
    std::string url;
    std::string text;
    fs::path target_path = {};
  };
  // The last text stops after the colon, as the reason that follows it is not compared. That case
  // uses /slow because its requests are counted.
  const std::vector<Case> cases = {
      {"a reply cut short", own_server() + "/short",
       "Sambungan ke server terputus sebelum file selesai diterima. File tidak disimpan."},
      {"no server there", "http://127.0.0.1:1/database/backup",
       "Tidak dapat terhubung ke server. Pastikan aplikasi Kelvarind berjalan."},
      {"not an address of the server", "ftp://127.0.0.1/x",
       "Alamat server tidak valid: ftp://127.0.0.1/x"},
      {"a folder that is not there", own_server() + "/slow",
       "Gagal menyimpan file: ", out_.path() / "tidak-ada" / "cadangan.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written again for each case, so one case cannot hide the damage of another.
    kvtest::write_file(target, "berkas lama");
    TransferDesktop desktop;
    desktop.chosen = (c.target_path.empty() ? target : c.target_path).string();
    // Starts as true so that the expectation below proves the call set it to false.
    bool ok = true;
    const int asked = slow_asked;
    Value answer = call(desktop, "save_url_to_file", save_args(c.url, headers({}), "x.zip"), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(answer.is_string() && answer.as_string().starts_with(c.text))
        << kv::json::dump(answer);
    // A folder that cannot take the file refuses before the server is asked to make it.
    if (!c.target_path.empty()) {
      // The file is opened before the request goes out; the other way round, the server would
      // prepare an archive that has nowhere to go.
      EXPECT_EQ(slow_asked, asked);
    }
    EXPECT_TRUE(kvtest::read_file(target) == "berkas lama") << "the earlier file was replaced";
    EXPECT_EQ(names_in(out_.path()), std::set<std::string>{"cadangan.zip"});
  }
}

// "Batal" is the user's cancel, answered as such for the page to word, at every stage: before
// the server's answer, on the way, and once the whole upload went; no part of a file is left.
TEST_F(Transfer, ACancelIsAnsweredAsTheUsersOwnAtEveryStage) {
  // A cancel comes back as a success of the command with status 0, which no HTTP answer has, so
  // the page can tell it from a failure and from a refusal.
  const Value cancelled = kvtest::parse_json(R"({"cancelled":true,"status":0})");
  const fs::path target = out_.path() / "cadangan.zip";
  // The first cancels once 196608 of the 26214400 bytes have come, the second at once, while the
  // backup is still being asked for.
  for (const auto& [label, url, after] :
       {std::tuple{"on the way", own_server() + "/slow", std::uint64_t{3 * kSlowPiece}},
        std::tuple{"while the server makes the file", url("/database/backup"), std::uint64_t{0}}}) {
    SCOPED_TRACE(label);
    kvtest::write_file(target, "berkas lama");
    TransferDesktop desktop;
    desktop.chosen = target.string();
    desktop.cancel_after = after;
    bool ok = false;
    Value answer = call(
        desktop, "save_url_to_file",
        save_args(url,
                  headers({{"Authorization", "Bearer " + token()}, {"Accept", "application/zip"}}),
                  "x.zip"),
        ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, cancelled) << kv::json::dump(answer);
    EXPECT_TRUE(kvtest::read_file(target) == "berkas lama") << "the earlier file was replaced";
    EXPECT_EQ(names_in(out_.path()), std::set<std::string>{"cadangan.zip"});
  }

  // The whole archive sent, the server still to answer: a cancel all the same, whatever the
  // server did with it (the page takes that back).
  TransferDesktop saver;
  // This desktop has no cancel_after, so the download completes and replaces the old text with a
  // real archive to send.
  saver.chosen = target.string();
  bool ok = false;
  call(saver, "save_url_to_file",
       save_args(url("/database/backup"),
                 headers({{"Authorization", "Bearer " + token()}, {"Accept", "application/zip"}}),
                 "x.zip"),
       ok);
  ASSERT_TRUE(ok);
  TransferDesktop sender;
  // Reached only when the last byte has been counted as moved, which places the cancel between the
  // end of the upload and the server's answer.
  sender.cancel_after = fs::file_size(target);
  Value sent = call(sender, "post_file_to_url",
                    post_args(url("/database/restore"),
                              headers({{"Authorization", "Bearer " + token()},
                                       {"Content-Type", "application/zip"}}),
                              target.string()),
                    ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(sent, cancelled) << kv::json::dump(sent);
  EXPECT_EQ(sender.moved, fs::file_size(target));

  // Cancelled while sending, to a peer that takes no more than its buffers hold.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so bind picks a free one and getsockname below reports it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever accepts: the kernel completes the connection by itself, but no one reads from it,
  // so sending stalls when the socket buffers are full.
  ASSERT_EQ(::listen(silent, 1), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const fs::path big = out_.path() / "cadangan.zip";
  // 64 MiB, far more than those buffers take, so the upload cannot finish before the cancel. It
  // overwrites the archive saved above.
  kvtest::write_file(big, std::string(64 << 20, 'z'));
  TransferDesktop desktop;
  // Cancels once the first byte has moved, so the sender must notice it even while it is blocked.
  desktop.cancel_after = 1;
  ok = false;
  Value answer = call(desktop, "post_file_to_url",
                      post_args("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                                headers({{"Content-Type", "application/zip"}}), big.string()),
                      ok);
  ::close(silent);
  EXPECT_TRUE(ok);
  EXPECT_EQ(answer, cancelled) << kv::json::dump(answer);
  // A file that cannot be read is a failure with a message of its own. The cancel_after of 1 left
  // on this desktop has no effect, as no byte moves.
  Value missing = call(
      desktop, "post_file_to_url",
      post_args(url("/database/restore"), headers({}), (out_.path() / "hilang.zip").string()), ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(missing.as_string().starts_with("Gagal membaca file: ")) << missing.as_string();
}

TEST(TransferArguments, HeadersAreAMapOfTextsWithoutLineBreaks) {
  TransferDesktop desktop;
  // A path is given so that a refusal can be due to the headers alone; the check at the end shows
  // that it was not created.
  desktop.chosen = "/tmp/never-written.zip";
  struct Case {
    Value headers;
    std::string text;
  };
  Value number = Value::object();
  number["Accept"] = 1;
  // Headers of the wrong type, as a whole or in one value, are refused as invalid arguments. A
  // line break in a value, which would start a second header, or a blank in a name is refused with
  // that header's name.
  const Case cases[] = {
      {Value("Accept: application/zip"), "invalid args `headers` for command `save_url_to_file`"},
      {number, "invalid args `headers` for command `save_url_to_file`"},
      {headers({{"X-Sisip", "a\r\nAuthorization: x"}}), "Header tidak valid: X-Sisip"},
      {headers({{"Bad Name", "a"}}), "Header tidak valid: Bad Name"},
  };
  for (const Case& c : cases) {
    bool ok = true;
    Value answer =
        call(desktop, "save_url_to_file", save_args("http://127.0.0.1:1/", c.headers, "x.zip"), ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(answer.as_string().find(c.text), std::string::npos) << answer.as_string();
  }
  EXPECT_FALSE(fs::exists("/tmp/never-written.zip"));
}

TEST(TransferProgress, SaysHowFarInTheUsersWords) {
  kv::shell::TransferProgress progress;
  // A new progress is at the stage before the server has answered.
  EXPECT_EQ(kv::shell::progress_text(progress), "Menghubungi server...");
  progress.stage = kv::shell::TransferProgress::Stage::waiting;
  EXPECT_EQ(kv::shell::progress_text(progress), "Menunggu server menyiapkan file...");
  progress.stage = kv::shell::TransferProgress::Stage::receiving;
  // Units are powers of 1024: 12900000 / 1048576 is 12.30 and 1288490189 / 1073741824 is 1.20,
  // each shown with one decimal after a comma.
  progress.moved = 12'900'000;
  progress.total = 1'288'490'189;
  EXPECT_EQ(kv::shell::progress_text(progress), "12,3 MB dari 1,2 GB");
  // A total of 0 means that the length is not known, so the "dari" part is left out.
  progress.total = 0;
  EXPECT_EQ(kv::shell::progress_text(progress), "12,3 MB");
  // One byte below the step to KB, so still whole bytes; 1536 / 1024 is exactly 1.5.
  EXPECT_EQ(kv::shell::size_text(1023), "1023 B");
  EXPECT_EQ(kv::shell::size_text(1536), "1,5 KB");
}

}  // namespace
