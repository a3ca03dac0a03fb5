/*
 * Exercises the commands the page can call in the desktop shell, and the address, Base64, asset
 * and link helpers around them. Most command tests go through one path: JSON argument text is
 * parsed, dispatched by name with a fake desktop in place of real dialogs, and the answer's ok
 * flag and payload are compared. Successful payloads are JSON text, so strings carry their quotes,
 * while error and cancel payloads are plain text. State passes between calls through the
 * configuration file, the port environment variable and the fake's recorded dialog data, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/util/base64.hpp"
#include "shell/api_address.hpp"
#include "shell/assets.hpp"
#include "shell/base64.hpp"
#include "shell/commands.hpp"
#include "shell/navigation.hpp"
#include "shell_env.hpp"

namespace {

using kv::json::Value;
using kv::shell::CommandAnswer;
using kv::shell::FileFilter;
using kvtest::DataHome;
using kvtest::ScopedEnv;

// Answers every dialog with `chosen` (nothing: cancelled) and remembers what it was asked.
class FakeDesktop : public kv::shell::Desktop {
 public:
  std::optional<std::string> chosen;
  // Counts save and open dialogs together, which lets a test prove that a command failed before
  // asking the user anything.
  int dialogs = 0;
  std::string suggested;
  // Stays empty until a dialog opens, and becomes empty again when a save dialog is asked for
  // without a filter.
  std::optional<FileFilter> filter;

  std::optional<std::string> choose_save_path(const std::string& name,
                                              const std::optional<FileFilter>& f) override {
    ++dialogs;
    suggested = name;
    filter = f;
    return chosen;
  }
  std::optional<std::string> choose_open_path(const FileFilter& f) override {
    ++dialogs;
    filter = f;
    return chosen;
  }
  // A noreturn function must not come back, so reaching this ends the whole test program instead
  // of failing one test.
  [[noreturn]] void restart() override { std::abort(); }
};

// Malformed text is a mistake in the test itself: it records a failure and goes on with a default
// Value, so the caller still gets something to dispatch.
Value args_of(const std::string& json) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(json, fault);
  EXPECT_TRUE(doc.has_value()) << json;
  return doc ? kv::json::to_value(doc->root()) : Value();
}

// An empty optional from the dispatcher means the name is unknown, which differs from a command
// that ran and failed. Here that case is recorded as a failure and replaced by a failed answer, so
// callers can read ok and payload without checking first.
CommandAnswer call(FakeDesktop& desktop, const std::string& name, const std::string& args = "{}") {
  auto answer = kv::shell::dispatch_command(name, args_of(args), desktop);
  EXPECT_TRUE(answer.has_value()) << name << " was not handled";
  return answer.value_or(CommandAnswer{false, "<not handled>"});
}

TEST(Dispatch, OnlyExactNamesAreHandled) {
  FakeDesktop desktop;
  // The names cover wrong case, a trailing space, a bare prefix and the empty string, so matching
  // must neither fold, trim nor complete a name.
  for (const char* name :
       {"Get_api_base_url", "get_api_base_url ", "get_api", "restart", "", "GET_CLIENT_CONFIG"}) {
    EXPECT_FALSE(kv::shell::dispatch_command(name, Value::object(), desktop).has_value()) << name;
  }
}

TEST(ApiBaseUrl, FollowsTheModeAndThePublishedPort) {
  struct Case {
    kv::shell::ClientConfig config;
    const char* port;
    std::string url;
  };
  for (const Case& c : {
           Case{{"client", std::string("http://10.0.0.5:4789/")}, "5000", "http://10.0.0.5:4789/"},
           Case{{"client", std::nullopt}, "5000", "http://127.0.0.1:4789"},
           Case{{"client", std::string("")}, "5000", ""},
           Case{{"", std::nullopt}, "4789", "http://127.0.0.1:4789"},
           Case{{"server", std::string("http://x")}, "51234", "http://127.0.0.1:51234"},
           Case{{"Client", std::string("http://x")}, " 8080x", "http://127.0.0.1: 8080x"},
           Case{{"standalone", std::nullopt}, nullptr, "http://127.0.0.1:4789"},
           Case{{"standalone", std::nullopt}, "\xff\xfe", "http://127.0.0.1:4789"},
       }) {
    EXPECT_EQ(kv::shell::api_base_url(c.config, c.port), c.url)
        << c.config.deploy_mode << " / " << (c.port ? c.port : "unset");
  }
}

TEST(ClientConfigCommands, SaveTakesEffectOnTheNextAddressAndConfigCall) {
  DataHome home;
  // Differs from the 4789 fallback, so the first address below proves that the variable was read.
  ScopedEnv port("KELVARIND_API_PORT", std::string("4790"));
  FakeDesktop desktop;
  EXPECT_EQ(call(desktop, "get_api_base_url").payload, R"("http://127.0.0.1:4790")");
  // No file exists yet, so this is the default record, in compact form unlike the indented file.
  EXPECT_EQ(call(desktop, "get_client_config").payload, R"({"deploy_mode":"","server_url":null})");

  auto saved = call(desktop, "save_client_config",
                    R"({"deployMode":"client","serverUrl":"http://pc1:4789"})");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.payload, "null");
  // The stored address now wins over port 4790, without any reload step between the two calls.
  // Arguments use deployMode and serverUrl, but the record comes back with deploy_mode and
  // server_url.
  EXPECT_EQ(call(desktop, "get_api_base_url").payload, R"("http://pc1:4789")");
  EXPECT_EQ(call(desktop, "get_client_config").payload,
            R"({"deploy_mode":"client","server_url":"http://pc1:4789"})");

  // Without serverUrl (or with null) the file holds null.
  EXPECT_TRUE(call(desktop, "save_client_config", R"({"deployMode":"standalone"})").ok);
  EXPECT_EQ(kvtest::read_file(home.config_file()),
            "{\n  \"deploy_mode\": \"standalone\",\n  \"server_url\": null\n}");
}

TEST(ClientConfigCommands, ArgumentErrorsNameTheKeyAndLeaveTheFile) {
  DataHome home;
  FakeDesktop desktop;
  ASSERT_TRUE(call(desktop, "save_client_config", R"({"deployMode":"client","serverUrl":"a"})").ok);
  std::string before = kvtest::read_file(home.config_file());
  // The first three rows break deployMode by leaving it out, making it null or making it a number;
  // the last has a valid mode and a numeric serverUrl.
  for (const char* args : {R"({"serverUrl":"b"})", R"({"deployMode":null})", R"({"deployMode":1})",
                           R"({"deployMode":"x","serverUrl":2})"}) {
    auto answer = call(desktop, "save_client_config", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_NE(answer.payload.find("`save_client_config`"), std::string::npos) << answer.payload;
    // The search text includes the value 2, so it matches just the last row. The first row also
    // contains serverUrl, but its error must name the missing deployMode.
    std::string key = std::string(args).find("serverUrl\":2") != std::string::npos ? "`serverUrl`"
                                                                                   : "`deployMode`";
    EXPECT_NE(answer.payload.find(key), std::string::npos) << answer.payload;
  }
  // Arguments are checked before anything is written, so the file must be identical after all four
  // failures.
  EXPECT_EQ(kvtest::read_file(home.config_file()), before);
}

TEST(Base64, DecodesOnlyStrictStandardText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused
    const char* reason = "";
  };
  // Symbols are reported as decimal byte values with offsets from zero: the space in "TW u" is
  // symbol 32 at offset 2. Unused bits in the last symbol must be zero. "TQ==" passes because Q is
  // 16 (010000) and its low four bits are clear; "TR==" fails because R is 17 (010001), reported
  // as 82 at offset 1. A leftover of one symbol is a length error, while missing padding has its
  // own message.
  for (const Case& c : {
           Case{"", std::string()},
           Case{"TQ==", std::string("M")},
           Case{"TWE=", std::string("Ma")},
           Case{"TWFu", std::string("Man")},
           Case{"+/8=", std::string("\xfb\xff")},
           Case{"T", std::nullopt, "Invalid input length."},
           Case{"TWFuT", std::nullopt, "Invalid input length."},
           Case{"TWF", std::nullopt, "Invalid padding."},
           Case{"TQ", std::nullopt, "Invalid padding."},
           Case{"TW u", std::nullopt, "Invalid symbol 32, offset 2."},
           Case{"TW\nFu", std::nullopt, "Invalid symbol 10, offset 2."},
           Case{"T=Fu", std::nullopt, "Invalid symbol 61, offset 1."},
           Case{"TWF-", std::nullopt, "Invalid symbol 45, offset 3."},
           Case{"T===", std::nullopt, "Invalid symbol 61, offset 1."},
           Case{"TQ=", std::nullopt, "Invalid padding."},
           Case{"TQ==TQ==", std::nullopt, "Invalid symbol 61, offset 2."},
           Case{"TR==", std::nullopt, "Invalid last symbol 82, offset 1."},
           Case{"TWF=", std::nullopt, "Invalid last symbol 70, offset 2."},
       }) {
    auto decoded = kv::shell::base64_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, *c.bytes);
      // Encoding the bytes again must give the same text, which ties this decoder to the separate
      // encoder in core.
      EXPECT_EQ(kv::base64_encode(*c.bytes), c.text);
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.error().message, c.reason) << c.text;
    }
  }
}

TEST(FileCommands, ReportFilterFollowsTheCaseSensitiveEnding) {
  struct Case {
    const char* filename;
    const char* filter;  // "" for none
  };
  // The dot is part of the ending, so "csv" alone gets no filter, and only the final ending
  // counts, so "x.csv.txt" gets none either.
  for (const Case& c :
       {Case{"laporan-penjualan.csv", "CSV"}, Case{"a.html", "HTML"}, Case{"a.pdf", "PDF"},
        Case{"A.CSV", ""}, Case{"csv", ""}, Case{"a.htm", ""}, Case{"x.csv.txt", ""}}) {
    // A fresh fake per row keeps chosen empty, so every dialog is cancelled, and no filter carries
    // over from the row before.
    FakeDesktop desktop;
    auto answer = call(desktop, "save_report_file",
                       std::string(R"({"filename":")") + c.filename + R"(","content":"x"})");
    EXPECT_EQ(answer.payload, "Penyimpanan dibatalkan");
    EXPECT_EQ(desktop.suggested, c.filename);
    EXPECT_EQ(desktop.filter ? desktop.filter->name : "", c.filter) << c.filename;
  }
}

TEST(FileCommands, SaveWritesTheExactBytesAndAnswersThePath) {
  kvtest::TempDir dir;
  FakeDesktop desktop;
  desktop.chosen = (dir.path() / "out.csv").string();
  // The byte-order mark and CRLF line ends are the page's; they are written as given.
  auto answer = call(desktop, "save_report_file",
                     R"({"filename":"laporan.csv","content":"\ufeffa;b\r\n1;2\r\n"})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "\"" + *desktop.chosen + "\"");
  EXPECT_EQ(kvtest::read_file(*desktop.chosen),
            "\xEF\xBB\xBF"
            "a;b\r\n1;2\r\n");

  desktop.chosen = (dir.path() / "backup.zip").string();
  answer = call(desktop, "save_zip_file",
                R"({"filename":"kelvarind-db.zip","base64Data":" \r\nUEsDBA==\n "})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(desktop.filter->name, "ZIP");
  // White space around the Base64 text is trimmed before decoding; "UEsD" gives P, K and 3, and
  // "BA==" gives 4.
  EXPECT_EQ(kvtest::read_file(*desktop.chosen), std::string("PK\x03\x04"));

  // Empty data gives an empty file after the dialog.
  desktop.chosen = (dir.path() / "empty.pdf").string();
  // Blanks alone trim down to empty text, which decodes to zero bytes and is not an error.
  ASSERT_TRUE(call(desktop, "save_report_pdf", R"({"filename":"a.pdf","base64Data":"  "})").ok);
  EXPECT_TRUE(std::filesystem::exists(*desktop.chosen));
  EXPECT_EQ(std::filesystem::file_size(*desktop.chosen), 0u);

  // A folder that does not exist: the file system's error, in the user's words.
  desktop.chosen = (dir.path() / "missing" / "a.xlsx").string();
  answer = call(desktop, "save_backup_file", R"({"filename":"a.xlsx","base64Data":"UEsDBA=="})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "file atau folder tidak ada (os error 2)");
}

TEST(FileCommands, InvalidDataIsRefusedBeforeAnyDialog) {
  struct Case {
    const char* command;
    const char* prefix;
    const char* filter;
  };
  for (const Case& c : {Case{"save_report_pdf", "Data PDF tidak valid: ", "PDF"},
                        Case{"save_backup_file", "Data Excel tidak valid: ", "Excel"},
                        Case{"save_zip_file", "Data ZIP tidak valid: ", "ZIP"}}) {
    FakeDesktop desktop;
    // The JSON \n puts a line feed between the two groups, at offset 4. Trimming reaches just the
    // ends, so this one gets to the decoder and is refused.
    auto answer = call(desktop, c.command, R"({"filename":"f","base64Data":"UEsD\nBA=="})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, std::string(c.prefix) + "Invalid symbol 10, offset 4.");
    // Decoding has to come before the dialog, or the user would pick a place for data that cannot
    // be saved.
    EXPECT_EQ(desktop.dialogs, 0);
    // Valid data, cancelled dialog: nothing written, the cancel text.
    answer = call(desktop, c.command, R"({"filename":"f","base64Data":"UEsDBA=="})");
    EXPECT_EQ(answer.payload, "Penyimpanan dibatalkan");
    // The filter can only come from the second call, because the first opened no dialog.
    EXPECT_EQ(desktop.filter->name, c.filter);
  }
}

TEST(FileCommands, PickAnswersThePathOrNull) {
  FakeDesktop desktop;
  // Cancelling a pick answers JSON null, unlike the save commands, which answer with a cancel
  // text.
  EXPECT_EQ(call(desktop, "pick_zip_file").payload, "null");
  EXPECT_EQ(desktop.filter->name, "ZIP Backup");
  EXPECT_EQ(desktop.filter->extensions, std::vector<std::string>{"zip"});
  desktop.chosen = "/home/kasir/data \xff.xlsx";
  // Byte FF is not valid UTF-8, so it is replaced by U+FFFD, bytes EF BF BD, which keeps the
  // payload valid JSON text.
  EXPECT_EQ(call(desktop, "pick_excel_file").payload, "\"/home/kasir/data \xEF\xBF\xBD.xlsx\"");
  EXPECT_EQ(desktop.filter->name, "Excel");
  EXPECT_EQ(desktop.filter->extensions, (std::vector<std::string>{"xlsx", "xls"}));
}

TEST(FileCommands, ReadFileBase64) {
  kvtest::TempDir dir;
  FakeDesktop desktop;
  auto path = dir.path() / "restore.zip";
  // The explicit length 6 is needed because the zero byte would otherwise end the string after
  // four bytes. The second group, 04 00 FF, encodes to "BAD/".
  kvtest::write_file(path, std::string("PK\x03\x04\x00\xff", 6));
  EXPECT_EQ(call(desktop, "read_file_base64", R"({"path":")" + path.string() + R"("})").payload,
            R"("UEsDBAD/")");
  kvtest::write_file(dir.path() / "empty", "");
  EXPECT_EQ(
      call(desktop, "read_file_base64", R"({"path":")" + (dir.path() / "empty").string() + R"("})")
          .payload,
      R"("")");
  auto missing =
      call(desktop, "read_file_base64", R"({"path":")" + (dir.path() / "nope").string() + R"("})");
  // The read error carries a prefix in front of the file system's text, whereas a failed save
  // answers with that text alone.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "Gagal membaca file: file atau folder tidak ada (os error 2)")
      << missing.payload;
  EXPECT_FALSE(call(desktop, "read_file_base64", "{}").ok);
}

TEST(Assets, ServeThePageForClientSideRoutes) {
  auto page = kv::shell::find_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->body.find("id=\"splash\""), std::string::npos);
  EXPECT_NE(page->body.find("Kelvarind — Aplikasi Point of Sale"), std::string::npos);
  // None of these routes is a file; they belong to the page's own router, so each must give the
  // index page, including the nested ones and the one ending in a slash.
  for (const char* route : {"/", "/kasir", "/laporan/penjualan", "/laporan/", "/login"}) {
    auto served = kv::shell::find_asset(route);
    ASSERT_TRUE(served.has_value()) << route;
    EXPECT_EQ(served->path, "/index.html") << route;
  }
  auto brand = kv::shell::find_asset("/kelvarind-brand.png");
  ASSERT_TRUE(brand.has_value());
  EXPECT_EQ(brand->mime, "image/png");
  // A PNG file starts with byte 89 hex, so the readable letters begin at index 1.
  EXPECT_EQ(brand->body.substr(1, 3), "PNG");
  // The page's script is a module with a JavaScript type, or the web view refuses it.
  std::size_t at = page->body.find("/assets/");
  // Without a match, the substr below would throw for a position past the end.
  ASSERT_NE(at, std::string::npos);
  // Cuts from the first "/assets/" up to the closing quote. The script has to be the first such
  // reference in the page, since the type check below expects JavaScript.
  std::string script = page->body.substr(at, page->body.find('"', at) - at);
  auto js = kv::shell::find_asset(script);
  ASSERT_TRUE(js.has_value()) << script;
  // Comparing the path rules out the index page having been served in place of a missing script.
  EXPECT_EQ(js->path, script);
  EXPECT_EQ(js->mime, "text/javascript");
}

TEST(Navigation, LinkScopeAndAppPages) {
  struct Case {
    const char* uri;
    bool in_scope;
  };
  for (const Case& c :
       {Case{"https://wa.me/62812", true}, Case{"http://a.b", true},
        Case{"mailto:toko@example.com", true}, Case{"tel:0812345", true}, Case{"mailto:", false},
        Case{"mailto:a", false}, Case{"tel:+62", false}, Case{"https://", false},
        Case{"https://-x", false}, Case{"file:///etc/passwd", false},
        Case{"javascript:alert(1)", false}, Case{"ftp://host/x", false},
        Case{"HTTPS://host", false}, Case{"http://a\nb", false}}) {
    EXPECT_EQ(kv::shell::link_in_scope(c.uri), c.in_scope) << c.uri;
  }
  EXPECT_TRUE(kv::shell::is_app_uri("kelvarind://app/kasir"));
  EXPECT_TRUE(kv::shell::is_app_uri("kelvarind://app"));
  EXPECT_FALSE(kv::shell::is_app_uri("kelvarind://apps/x"));
  EXPECT_FALSE(kv::shell::is_app_uri("kelvarind://app.evil/x"));
  EXPECT_FALSE(kv::shell::is_app_uri("file:///tmp/a.html"));
}

}  // namespace
