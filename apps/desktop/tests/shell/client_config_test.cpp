/*
 * Checks how the shell's client configuration is read from disk, turned into text and saved.
 * Reading is table-driven: each row writes one file, or none, and compares the loaded record with
 * the expected mode and address, where damaged input yields the default record instead of an
 * error. The write tests pin the exact bytes, then save and load again through the same file.
 * Tests that reach the disk build a DataHome first, because the load, save and path calls take no
 * path and must resolve to the file under it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/client_config.hpp"
#include "shell_env.hpp"

namespace {

using kv::shell::ClientConfig;
using kvtest::DataHome;

struct ReadCase {
  const char* label;
  std::optional<std::string> file;  // nullopt: no file
  // An empty string is the mode of the default record, so fault rows expect it here.
  std::string mode;
  // nullopt and an empty string are different results: url_null expects the first,
  // url_empty_stays_text the second.
  std::optional<std::string> url;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Failures then show the label instead of a dump of the fields.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.label;
}

class ClientConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ClientConfigRead, GivesTheStoredRecordOrTheDefault) {
  const ReadCase& c = GetParam();
  DataHome home;
  // The "missing" row skips this and leaves no file, while "empty" writes one of zero length; both
  // must end in the default record.
  if (c.file) kvtest::write_file(home.config_file(), *c.file);
  ClientConfig config = kv::shell::load_client_config();
  EXPECT_EQ(config.deploy_mode, c.mode);
  EXPECT_EQ(config.server_url, c.url);
}

// Holds no character that JSON escapes, so the tests can splice it straight into expected file
// text.
const std::string kUrl = "http://192.168.1.10:4789";

// Labels become test names through the lambda at the end, so they must be unique and made of
// letters, digits and underscores. A fault discards the whole record: url_number has a valid mode
// "client" but still expects "". Ignored members are still parsed, which is why bad UTF-8 or 200
// nested arrays under "x" also give the default. In array form, position decides: the first
// element is the mode, the second the address.
INSTANTIATE_TEST_SUITE_P(
    Files, ClientConfigRead,
    ::testing::Values(
        ReadCase{"missing", std::nullopt, "", std::nullopt},
        ReadCase{"written",
                 "{\n  \"deploy_mode\": \"client\",\n  \"server_url\": \"" + kUrl + "\"\n}",
                 "client", kUrl},
        ReadCase{"mode_only", R"({"deploy_mode":"client"})", "client", std::nullopt},
        ReadCase{"url_null", R"({"deploy_mode":"server","server_url":null})", "server",
                 std::nullopt},
        ReadCase{"url_empty_stays_text", R"({"deploy_mode":"client","server_url":""})", "client",
                 ""},
        ReadCase{"untrimmed_mode_kept", R"({"deploy_mode":" Client ","server_url":null})",
                 " Client ", std::nullopt},
        ReadCase{"extra_members_ignored",
                 R"({"_comment":{"any":[1,2,{"x":null}]},"deploy_mode":"client","server_url":"a"})",
                 "client", "a"},
        ReadCase{"array_form", R"(["client","http://h:1"])", "client", "http://h:1"},
        ReadCase{"surrounding_white_space", " \t\r\n{\"deploy_mode\":\"x\"}\n\n", "x",
                 std::nullopt},
        ReadCase{"utf8_escapes",
                 R"({"deploy_mode":"client","server_url":"http://toko\u00e9/\"q\""})", "client",
                 "http://toko\xc3\xa9/\"q\""},
        // Every fault below gives the default record, which makes this PC start its own server.
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"deploy_mode\":\"client\"}", "", std::nullopt},
        ReadCase{"mode_null", R"({"deploy_mode":null,"server_url":"a"})", "", std::nullopt},
        ReadCase{"mode_number", R"({"deploy_mode":1,"server_url":"a"})", "", std::nullopt},
        ReadCase{"mode_missing", R"({"server_url":"a"})", "", std::nullopt},
        ReadCase{"url_number", R"({"deploy_mode":"client","server_url":5})", "", std::nullopt},
        ReadCase{"duplicate_key", R"({"deploy_mode":"client","deploy_mode":"client"})", "",
                 std::nullopt},
        ReadCase{"trailing_text", R"({"deploy_mode":"client"} x)", "", std::nullopt},
        ReadCase{"truncated", R"({"deploy_mode":"cli)", "", std::nullopt},
        ReadCase{"empty", "", "", std::nullopt},
        ReadCase{"not_an_object", R"("client")", "", std::nullopt},
        ReadCase{"array_too_short", R"(["client"])", "", std::nullopt},
        ReadCase{"invalid_utf8", "{\"deploy_mode\":\"client\",\"x\":\"\xff\"}", "", std::nullopt},
        ReadCase{
            "too_deep",
            R"({"deploy_mode":"client","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
            "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ClientConfigWrite, ProducesTheExactPrettyLayout) {
  struct Case {
    ClientConfig config;
    std::string text;
  };
  for (const Case& c : {
           Case{{"client", kUrl},
                "{\n  \"deploy_mode\": \"client\",\n  \"server_url\": \"" + kUrl + "\"\n}"},
           Case{{"client", std::nullopt},
                "{\n  \"deploy_mode\": \"client\",\n  \"server_url\": null\n}"},
           Case{{"", std::string("a/b\"c\\\n\x01\xc3\xa9")},
                "{\n  \"deploy_mode\": \"\",\n  \"server_url\": "
                "\"a/b\\\"c\\\\\\n\\u0001\xc3\xa9\"\n}"},
       }) {
    EXPECT_EQ(kv::shell::serialize_client_config(c.config), c.text);
  }
}

TEST(ClientConfigWrite, SavesAtomicallyAndReadsBack) {
  DataHome home;
  // A hand-added member is dropped by the next save.
  kvtest::write_file(home.config_file(), R"({"deploy_mode":"server","note":"keep?"})");
  ASSERT_TRUE(kv::shell::save_client_config({"client", kUrl}).ok());
  EXPECT_EQ(kvtest::read_file(home.config_file()),
            "{\n  \"deploy_mode\": \"client\",\n  \"server_url\": \"" + kUrl + "\"\n}");
  ClientConfig back = kv::shell::load_client_config();
  EXPECT_EQ(back.deploy_mode, "client");
  EXPECT_EQ(back.server_url, kUrl);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  // A temporary file left behind by the save would raise the count to 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.data_dir()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(ClientConfigWrite, CreatesTheFolderAndReportsAFileSystemFailure) {
  DataHome home;
  // Has to run before client_config_path(), since that call creates the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
  EXPECT_EQ(kv::shell::client_config_path(), home.config_file());
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));

  // A folder where the file belongs cannot be replaced; the error is the file system's, told in
  // Indonesian with its number.
  std::filesystem::create_directories(home.config_file());
  auto saved = kv::shell::save_client_config({"client", std::nullopt});
  // Stops the test here on an unexpected success, because the next check reads saved.error().
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message.find("itu sebuah folder, bukan file (os error 21)"),
            std::string::npos)
      << saved.error().message;
  // The failed save must leave the obstacle in place, not delete it to make room.
  EXPECT_TRUE(std::filesystem::is_directory(home.config_file()));
}

}  // namespace
