// The restore upload's body read from the file the HTTP layer writes it to (upload routes):
// the same refusals as a body in memory, in pieces, and nothing left in the data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/records.hpp"
#include "core/backup/restore_upload.hpp"
#include "core/db/data_dir.hpp"
#include "core/http/decode.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "support/server.hpp"

namespace {

namespace fs = std::filesystem;

// Each body goes from a file through read_restore_upload and, if that accepts it, through
// store_pending_restore. The status and a part of the message are compared, so a fault that starts
// being caught by a different check fails here even if the upload is still refused.
TEST(RestoreUploadFile, ABodyInAFileIsRefusedAsTheSameBodyInMemory) {
  kvtest::TempDir dir;
  // The data folder is only named here, not created, and the body file lies beside it rather than
  // in it. Anything found in the folder later was therefore put there by the upload.
  const fs::path data = dir.path() / "data";
  kv::db::set_data_dir_override(data);
  const fs::path body_file = dir.path() / "body.json";
  // 6,291,456 bytes divide by three, so the base64 is 8,388,608 characters with no padding.
  // Swapping one character for another keeps the length a multiple of four, which leaves the stray
  // symbol as the only fault.
  const std::string big = kv::base64_encode(std::string(6 * 1024 * 1024, 'z'));
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
    std::string content_type = "application/json";
    // The two defaults let a case name them only when it is about them: the limit case sets 10
    // bytes against a body of 22.
    std::size_t limit = kv::http::kRestoreBodyLimit;
  };
  // Offsets count from the start of the archive text, not of the body: in "kein Archiv" the space,
  // code 32, stands at offset 4, and the # put into the large text, code 35, at offset 5000000.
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
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the upload opens it. Truncating matters because a short body often follows a long
    // one.
    std::ofstream(body_file, std::ios::binary | std::ios::trunc) << c.body;
    kv::http::Request req;
    req.method = "POST";
    req.path = "/database/restore";
    req.headers = {{"Content-Type", c.content_type}};
    req.body_file = body_file;
    req.body_limit = c.limit;
    auto upload = kv::backup::read_restore_upload(req);
    // A refusal may come from either step. The text that was read is moved into the second step,
    // and the error of whichever step refused is what the checks below see.
    kv::Error error = upload ? kv::backup::store_pending_restore(std::move(*upload)).error()
                             : std::move(upload).error();
    EXPECT_EQ(error.status, c.status);
    EXPECT_NE(error.message.find(c.text), std::string::npos) << error.message;
    // The body file is the HTTP layer's; the data folder holds nothing of the upload.
    EXPECT_TRUE(fs::exists(body_file));
    // The folder may not exist at all when a body is refused early, and is_empty would throw on a
    // missing path.
    if (fs::exists(data)) {
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

// Give either a body in memory or a file, not both: the parameter left out stays empty, and the
// two forms then differ in nothing else.
kv::http::Request json_request(std::string body = "", fs::path file = {}) {
  kv::http::Request req;
  req.method = "POST";
  req.path = "/database/restore";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.body_file = std::move(file);
  req.body_limit = kv::http::kRestoreBodyLimit;
  return req;
}

// The archive text an upload found, wherever it lies.
std::string text_of(const kv::backup::RestoreUpload& upload) {
  const auto& text = upload.text;
  // A text held in memory is complete in itself. Otherwise begin and length mark a range in a
  // source that has to be read.
  if (text.small) return *text.small;
  // The range counts within the unescaped copy's file if there is one, else within the request's
  // own body, so the source must be chosen before begin is used.
  kv::backup::BodyBytes source = text.unescaped ? kv::backup::BodyBytes(text.unescaped->path())
                                                : kv::backup::BodyBytes(*upload.request);
  std::string out;
  EXPECT_TRUE(source.read(text.begin, static_cast<std::size_t>(text.length), out));
  return out;
}

// The body read in pieces from its file, whatever its shape, answers what the shared decoder
// answers for the same body in memory: the same refusal, at the same line and column, or the
// same text.
TEST(RestoreUploadFile, EveryShapeIsReadAsTheSharedDecoderReadsIt) {
  kvtest::TempDir dir;
  kv::db::set_data_dir_override(dir.path() / "data");
  const fs::path body_file = dir.path() / "body.json";
  // The base64 of 3 MiB is 4,194,304 characters, so a fault placed after it is met only once many
  // pieces have been read, and its line and column must have been counted across all of them.
  const std::string b64 = kv::base64_encode(std::string(3 * 1024 * 1024, 'q'));
  const std::vector<std::string> bodies = {
      // Faults inside the archive text, each where the strict reader meets it.
      R"({"data_base64":"QUJD)",
      R"({"data_base64":"QU\u12"})",
      R"({"data_base64":"QU\x"})",
      R"({"data_base64":"QU\uDC00"})",
      R"({"data_base64":"QU\uD800"})",
      R"({"data_base64":"QU\uD800\n"})",
      R"({"data_base64":"QU\uD800\uD800"})",
      R"({"data_base64":"QU\uD800)",
      R"({"data_base64":"QU\uD800\)",
      R"({"data_base64":"QU\)",
      R"({"data_base64":"QU\u00)",
      "{\"data_base64\":\"QU\x01JD\"}",
      "{\"data_base64\":\"QU\xC3(\"}",
      "{\"data_base64\":\"\xE0\x80\x80\"}",
      "{\"data_base64\":\"\xED\xA0\x80\"}",
      "{\"data_base64\":\"\xF5\x80\x80\x80\"}",
      "{\"data_base64\":\"QU\xC3\"}",
      "{\"data_base64\":\"\x80\"}",
      "{\"data_base64\":\"QU\xE2\x82",
      R"(["QU\x"])",
      R"({"data\u005fbase64":"QU\x"})",
      "{\n  \"data_base64\": \"" + b64 + "\\q\"\n}",
      // Faults around it, on its line and on the next.
      R"({"data_base64":"QUJD" x})",
      R"({"data_base64":"QUJD",})",
      R"({"data_base64" "QUJD"})",
      "{\"data_base64\":\"" + b64 + "\",\n \"a\": tru}",
      "{\"data_base64\":\"" + b64 + "\" 1}",
      R"({x})",
      R"({"data_base64":"QUJD"} {"data_base64":"QUJD"})",
      "",
      std::string(100 * 1024, 'x'),
      R"({"data_base64":"QUJD"} )" + std::string(100 * 1024, 'x'),
      R"({"data_base64":")" + b64 + R"(", "pad": [1, 2, x)" + std::string(100 * 1024, ' '),
      // Shapes the record refuses.
      R"({"data_base64":"QUJD","data_base64":"QQ=="})",
      R"({"data_base64":5})",
      R"(["QUJD", 1])",
      R"([])",
      R"([5])",
      R"({"x":"QUJD"})",
      R"({"data_base64":null})",
      R"("QUJD")",
      R"({"a":{"data_base64":"QUJD"}})",
      "[\"" + b64 + "\", 2]",
      // Shapes it takes.
      R"({"data_base64":"  QUJD  "})",
      R"({"a":1,"data_base64":"QUJD","b":[1,{"c":"d"}]})",
      R"(["QUJD"])",
      R"({"data_base64":"QU\u004aD"})",
      R"({"data_base64":"\u3000QUJD\t"})",
      "{\"data_base64\":\"\xE3\x80\x80QUJD\xC2\xA0\"}",
      R"({"data_base64":""})",
      R"({"data_base64":"QU\"JD"})",
      R"({"data_base64":"\uD83D\uDE00"})",
      R"({"data\u005fbase64":"QUJD"})",
      "[\"" + b64 + "\"]",
      "{\"data_base64\":\"" + b64.substr(0, 4096) + "\\/" + b64.substr(4096) + "\"}",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    // The expected answer is computed rather than written down, so a change of wording in the
    // shared decoder needs no edit here.
    auto expected = kv::http::decode_body<kv::backup::DatabaseRestoreBody>(json_request(body));
    std::ofstream(body_file, std::ios::binary | std::ios::trunc) << body;
    // text_of may read the body through upload.request, so the request is kept in a variable for
    // as long as the result is used.
    auto req = json_request("", body_file);
    auto found = kv::backup::read_restore_upload(req);
    // When the two disagree, exactly one of them holds an error, and the message printed is that
    // one's. Stopping here also keeps the lines below from reading a value or an error that is not
    // there.
    ASSERT_EQ(static_cast<bool>(found), static_cast<bool>(expected))
        << (found ? expected.error().message : found.error().message);
    if (!found) {
      EXPECT_EQ(found.error().status, expected.error().status);
      EXPECT_EQ(found.error().message, expected.error().message);
      continue;
    }
    // The shared decoder returns the text with its outer spaces, while the upload has already left
    // them out. "  QUJD  " must therefore be found as "QUJD", and an ideographic or no-break space
    // at an end goes too.
    EXPECT_EQ(text_of(*found), kv::trim_unicode_space(expected->data_base64));
  }
}

// Whatever else a body holds beside the archive's text stays small: past 64 KiB the body is
// refused as soon as that shows.
TEST(RestoreUploadFile, MoreThanALittleBesideTheArchiveIsRefused) {
  kvtest::TempDir dir;
  kv::db::set_data_dir_override(dir.path() / "data");
  const std::string pad(200 * 1024, 'A');
  const std::string b64 = kv::base64_encode(std::string(1024 * 1024, 'q'));
  std::string many = R"({"a":[)";
  // Two bytes for each of 40,000 elements make 80,000, past the 65,536 allowed, though no single
  // value is long.
  for (int i = 0; i < 40000; ++i) many += "1,";
  // The excess comes before the archive text, after it, as a second copy of the field, as many
  // tiny values and as a second array element. In the last case the short "x" holds the archive's
  // place, so the long text counts as the rest.
  for (const std::string& body : {
           R"({"pad":")" + pad + R"(","data_base64":""})",
           R"({"data_base64":")" + b64 + R"(","pad":")" + pad + R"("})",
           R"({"data_base64":")" + b64 + R"(","data_base64":")" + b64 + R"("})",
           many + R"(1],"data_base64":")" + b64 + R"("})",
           R"(["x",")" + b64 + R"("])",
       }) {
    SCOPED_TRACE(body.substr(0, 40));
    auto found = kv::backup::read_restore_upload(json_request(body));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().status, 400);
    // The repeated field gets this message too: the size is noticed before the duplicate can be
    // reported.
    EXPECT_EQ(found.error().message,
              "Data backup tidak valid: isi selain data_base64 melebihi 64 KB");
  }
}

}  // namespace
