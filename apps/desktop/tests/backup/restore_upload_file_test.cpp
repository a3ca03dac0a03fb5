// The restore upload's body read from the file the HTTP layer writes it to (upload routes):
// the same refusals as a body in memory, in pieces, and nothing left in the data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/restore_upload.hpp"
#include "core/db/data_dir.hpp"
#include "core/util/base64.hpp"
#include "support/server.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RestoreUploadFile, ABodyInAFileIsRefusedAsTheSameBodyInMemory) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  kv::db::set_data_dir_override(data);
  const fs::path body_file = dir.path() / "body.json";
  const std::string big = kv::base64_encode(std::string(6 * 1024 * 1024, 'z'));
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
    std::string content_type = "application/json";
    std::size_t limit = kv::http::kRestoreBodyLimit;
  };
  const std::vector<Case> cases = {
      {"not base64", R"({"data_base64":"kein Archiv"})", 400,
       "Data backup tidak valid: Invalid symbol 32, offset 4."},
      {"not an archive", "{\"data_base64\":\"" + kv::base64_encode("kein Archiv") + "\"}", 400,
       "File ZIP tidak valid"},
      {"a large body, not an archive", " {\n \"data_base64\" : \"  " + big + "\" }\n", 400,
       "File ZIP tidak valid"},
      {"a stray byte past 4 MiB",
       "{\"data_base64\":\"" + big.substr(0, 5000000) + "#" + big.substr(5000001) + "\"}", 400,
       "Data backup tidak valid: Invalid symbol 35, offset 5000000."},
      {"an escaped text", R"({"data_base64":"QUJ\u0044"})", 400, "File ZIP tidak valid"},
      {"no field", R"({"data":"x"})", 422, "missing field `data_base64`"},
      {"a number", R"({"data_base64":5})", 422, "data_base64"},
      {"malformed", R"({"data_base64":"QUJD")", 400, "Failed to parse"},
      {"not JSON", R"({"data_base64":"QUJD"})", 415, "Content-Type", "text/plain"},
      {"over the limit", R"({"data_base64":"QUJD"})", 413, "length limit exceeded",
       "application/json", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(body_file, std::ios::binary | std::ios::trunc) << c.body;
    kv::http::Request req;
    req.method = "POST";
    req.path = "/database/restore";
    req.headers = {{"Content-Type", c.content_type}};
    req.body_file = body_file;
    req.body_limit = c.limit;
    auto upload = kv::backup::read_restore_upload(req);
    kv::Error error =
        upload ? kv::backup::store_pending_restore(*upload).error() : std::move(upload).error();
    EXPECT_EQ(error.status, c.status);
    EXPECT_NE(error.message.find(c.text), std::string::npos) << error.message;
    // The body file is the HTTP layer's; the data folder holds nothing of the upload.
    EXPECT_TRUE(fs::exists(body_file));
    if (fs::exists(data)) {
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

}  // namespace
