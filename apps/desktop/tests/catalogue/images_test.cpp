// Product pictures: normalised uploads, pictures kept as sent, strict base64, the size limit,
// names that never leave the picture folder, and the tokenless download.
#include <vips/vips8>

#include <array>
#include <thread>

#include "core/util/base64.hpp"
#include "fixture.hpp"

namespace kvtest {
namespace {

std::string base64(const std::string& bytes) {
  return kv::base64_encode(bytes);
}

// A picture of that size and format ("png", "jpeg", "webp", "gif") with a gradient, so that
// the crop and scale have something to work on.
std::string picture(const std::string& format, int width, int height) {
  // VIPS_INIT gives non-zero on failure. It may be repeated once the library is up, so each call
  // can do it without a shared set-up.
  if (VIPS_INIT("kvtest")) throw std::runtime_error("vips");
  // xyz makes a two-band image that holds each pixel's own coordinates, and band 0 is x. The cast
  // clips at 255, so a 300-pixel row climbs from 0 to 255 and stays at 255 for the last 44
  // columns.
  vips::VImage image = vips::VImage::xyz(width, height)[0].cast(VIPS_FORMAT_UCHAR);
  image = image.bandjoin({image, image, image});  // RGBA
  // JPEG has no alpha channel, so just the three colour bands are written.
  if (format == "jpeg") image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  void* data = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(("." + format).c_str(), &data, &size);
  // The buffer is allocated by GLib and belongs to the caller, so it is copied into the string
  // before g_free releases it.
  std::string out(static_cast<const char*>(data), size);
  g_free(data);
  return out;
}

std::string png(int width, int height) {
  return picture("png", width, height);
}

std::pair<int, int> jpeg_size(const std::string& bytes) {
  // libvips would open a PNG or WebP just as readily, so the size alone would not prove the
  // conversion; the leading JPEG bytes do.
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  return {image.width(), image.height()};
}

// The CRC-32 that PNG chunks use, worked out bit by bit: it starts from all ones and is inverted
// at the end. `0u - (crc & 1u)` is all ones when the low bit is set and 0 otherwise, so the
// polynomial is mixed in just for set bits.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A valid small PNG whose header claims width x height pixels.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string bytes = png(4, 4);
  // Writes four bytes with the most significant first, as PNG stores its integers: the shifts are
  // 24, 16, 8 and 0.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  // The 8-byte signature, the chunk length and the type put the width at offset 16 and the height
  // at 20. The checksum at 29 covers the 17 bytes from offset 12, both sizes among them, so it has
  // to be written last; with a stale one the header could be refused as corrupt before its size
  // mattered.
  put(16, width);
  put(20, height);
  put(29, crc32(bytes.substr(12, 17)));  // "IHDR" and its 13 data bytes
  return bytes;
}

class ProductImagesTest : public ProductsTest {
 protected:
  // `data` is pasted into the JSON text without escaping, which lets a case slip in a JSON escape
  // such as \n. `extra` must bring its own leading comma, and an `id` with a slash must arrive
  // percent-encoded.
  Response upload(const std::string& id, const std::string& data, const std::string& extra = "") {
    return server().post("/products/" + id + "/image", R"({"data":")" + data + "\"" + extra + "}",
                         token());
  }
  std::filesystem::path images() const { return server().data_dir() / "images"; }
};

TEST_F(ProductImagesTest, DecodablePicturesBecome4By3JpegsOfAtMost800x600) {
  struct Case {
    std::string format;
    int width, height;
    std::pair<int, int> stored;
  };
  // The stored size is the largest 4:3 area of the source, reduced to 800x600 if it is bigger and
  // not enlarged if it is smaller. 600x800 is cut to 600x450 and stays so; 300x100 allows 100 * 4
  // / 3 = 133 columns, hence 133x100; 1920x1080 is cut to 1440x1080 and then reduced.
  const std::vector<Case> cases = {
      {"png", 1920, 1080, {800, 600}}, {"png", 3024, 4032, {800, 600}},
      {"png", 600, 800, {600, 450}},   {"png", 640, 480, {640, 480}},
      {"png", 1000, 601, {800, 600}},  {"jpeg", 4000, 3000, {800, 600}},
      {"webp", 801, 601, {800, 600}},  {"gif", 300, 100, {133, 100}},
  };
  for (const auto& c : cases) {
    std::string id = create(R"({"name":"Pic","product_type":"barang"})");
    auto res = upload(
        id, "data:image/" + c.format + ";base64," + base64(picture(c.format, c.width, c.height)));
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"image_path":")" + id + R"(.jpg","success":true})") << c.format;
    // The name ends in .jpg whatever format was sent, and the route must put up with a query
    // string behind the path.
    auto got = server().get("/products/" + id + "/image?v=2");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type(), "image/jpeg");
    EXPECT_EQ(jpeg_size(got.body), c.stored) << c.format << " " << c.width << "x" << c.height;
  }
}

TEST_F(ProductImagesTest, UndecodablePicturesAreKeptAsSentAndServedSafely) {
  std::string id = create(R"({"name":"Svg","product_type":"barang"})");
  // A picture that does decode goes first and is stored as .jpg, so the SVG that follows has an
  // older file with another ending to replace.
  ASSERT_EQ(upload(id, "data:image/png;base64," + base64(png(10, 10))).status, 200);
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
  auto res = upload(id, "data:image/svg+xml;base64," + base64(svg));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_FALSE(std::filesystem::exists(images() / (id + ".jpg")));  // the old picture is gone
  auto got = server().get("/products/" + id + "/image");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, svg);
  EXPECT_EQ(got.content_type(), "image/svg+xml");
  // The SVG comes back byte for byte, script included, so the headers have to restrain it: nosniff
  // holds the browser to the declared type, and the sandboxed policy stops scripts when the
  // picture is opened as a page of its own.
  EXPECT_EQ(got.header("Cache-Control").value_or(""), "public, max-age=3600");
  EXPECT_EQ(got.header("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_EQ(got.header("Content-Security-Policy").value_or(""),
            "default-src 'none'; style-src 'unsafe-inline'; sandbox");

  struct Case {
    const char* what;
    std::string data, extra, ending;
  };
  // The ending comes from the media type in the `data:` prefix, else from `content_type`, else it
  // is jpg. A prefix in capitals gives no type, so that row ends in jpg although it names png. The
  // last row claims 100000 x 100000 = 10,000,000,000 pixels; its png ending shows that it was kept
  // as sent, since a converted picture would end in jpg.
  const std::vector<Case> cases = {
      {"bare base64 without a type", base64("not a picture"), "", "jpg"},
      {"bare base64 with a type", base64("GIF89a broken"), R"(,"content_type":"image/gif")", "gif"},
      {"upper-case DATA: prefix", "DATA:image/png;base64," + base64("x"), "", "jpg"},
      {"empty payload", "data:image/webp;base64,", "", "webp"},
      {"pixel count beyond the ceiling",
       "data:image/png;base64," + base64(png_claiming(100000, 100000)), "", "png"},
  };
  for (const auto& c : cases) {
    auto up = upload(id, c.data, c.extra);
    ASSERT_EQ(up.status, 200) << c.what << ": " << up.body;
    EXPECT_EQ(up.json().find("image_path")->as_string(), id + "." + c.ending) << c.what;
    // The rows share one product while the ending moves through jpg, gif, jpg, webp and png, so a
    // single file whose name starts with the id shows that each upload cleared away the one before
    // it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(images())) {
      files += e.path().filename().string().rfind(id, 0) == 0;
    }
    EXPECT_EQ(files, 1) << c.what;
  }
}

TEST_F(ProductImagesTest, StrictBase64AndTheSizeLimit) {
  std::string id = create(R"({"name":"B64","product_type":"barang"})");
  struct Case {
    std::string payload, reason;
  };
  // The doubled backslash reaches the server as a JSON escape and is decoded to byte 10, a line
  // break. In "QR==" the R stands for 17, binary 010001; two symbols carry just one byte, so its
  // last four bits should be zero and are not. "Q===" pads after one symbol, where at least two
  // are needed, and "QQ==QQ==" goes on after its padding.
  const std::vector<Case> cases = {
      {"QUJD\\nRA==", "Invalid symbol 10, offset 4."},
      {"QUJDRA==\\n", "Invalid symbol 10, offset 8."},
      {"QUJD RA==", "Invalid symbol 32, offset 4."},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ", "Invalid padding"},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    auto res = upload(id, "data:image/png;base64," + c.payload);
    EXPECT_EQ(res.status, 400) << c.payload;
    EXPECT_EQ(res.body, "Invalid base64: " + c.reason) << c.payload;
  }
  // The limit applies to the decoded bytes: 5,242,880 of them pass, although their base64 text is
  // 6,990,508 characters long, and one byte more is refused.
  const std::size_t limit = 5 * 1024 * 1024;
  auto too_large = upload(id, base64(std::string(limit + 1, 'a')));
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body, "Image too large (max 5MB)");
  // Neither the malformed payloads nor the oversized one may have put a name on the product.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND image_path IS NULL", id), 1);
  auto at_limit = upload(id, "data:image/jpeg;base64," + base64(std::string(limit, 'a')));
  ASSERT_EQ(at_limit.status, 200) << at_limit.body;
  // A run of the letter a is no picture, so it is stored unchanged and the file size can be
  // compared exactly.
  EXPECT_EQ(std::filesystem::file_size(images() / (id + ".jpg")), limit);
}

TEST_F(ProductImagesTest, NamesNeverLeaveThePictureFolder) {
  // On POSIX `images/../secret.txt` resolves only if `images` exists. Without the folder, the 404
  // replies below could come from the missing directory and would prove nothing.
  std::filesystem::create_directories(images());
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the first request.
  std::ofstream(server().data_dir() / "secret.txt") << "secret";
  exec(
      "INSERT INTO products (id, name, product_type, image_path) VALUES ('../evil', 'Evil', "
      "'barang', '../secret.txt')");
  exec(
      "INSERT INTO products (id, name, product_type, image_path) VALUES ('plain', 'Plain', "
      "'barang', 'a/../../secret.txt')");
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The first two rows find their product and then treat a name that climbs out of the folder as
  // an absent file. The third has no product at all, hence the different text.
  const std::vector<Case> cases = {
      {"/products/..%2Fevil/image", 404, "Image file missing"},
      {"/products/plain/image", 404, "Image file missing"},
      {"/products/..%2F..%2Fsecret.txt/image", 404, "Product not found"},
  };
  for (const auto& c : cases) {
    auto res = server().get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
  }
  // The product row exists, yet its id would turn the target into `images/../evil.svg`, next to
  // the picture folder, so the upload has to end in 404 with nothing written.
  auto up = upload("..%2Fevil", base64("<svg/>"), R"(,"content_type":"image/svg+xml")");
  EXPECT_EQ(up.status, 404);
  EXPECT_FALSE(std::filesystem::exists(server().data_dir() / "evil.svg"));
  // Deletion reports success for an unknown product too, so the reply proves little; what counts
  // is that the file outside the folder survives.
  auto del = server().del("/products/..%2F..%2Fsecret.txt/image", token());
  EXPECT_EQ(del.body, R"({"success":true})");
  EXPECT_TRUE(std::filesystem::exists(server().data_dir() / "secret.txt"));
  exec("DELETE FROM products WHERE id IN ('../evil', 'plain')");
}

TEST_F(ProductImagesTest, DownloadAndDeletionStates) {
  std::string id = create(R"({"name":"States","product_type":"barang"})");
  EXPECT_EQ(server().get("/products/" + id + "/image").body, "No image");
  ASSERT_EQ(upload(id, base64("<svg/>"), R"(,"content_type":"image/svg+xml")").status, 200);
  // Takes the file away behind the server's back, so that the product still has a name but nothing
  // on disk; that must read differently from a product without a picture.
  std::filesystem::remove(images() / (id + ".svg"));
  auto missing = server().get("/products/" + id + "/image");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Image file missing");

  ASSERT_EQ(upload(id, base64("<svg/>"), R"(,"content_type":"image/svg+xml")").status, 200);
  EXPECT_EQ(server().del("/products/" + id + "/image", token()).body, R"({"success":true})");
  EXPECT_FALSE(std::filesystem::exists(images() / (id + ".svg")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND image_path IS NULL", id), 1);

  // The row gets a picture name as well, so "Product not found" can only come from its being
  // inactive.
  exec("UPDATE products SET is_active = 0, image_path = 'x.jpg' WHERE id = '" + id + "'");
  EXPECT_EQ(server().get("/products/" + id + "/image").body, "Product not found");
  EXPECT_EQ(upload(id, base64("x")).body, "Product not found");
  // The product is still inactive here, yet the replies are 401 and 422: token and body are both
  // checked before the product is looked up.
  EXPECT_EQ(server().post("/products/" + id + "/image", R"({"data":"QQ=="})").status, 401);
  EXPECT_EQ(server().post("/products/" + id + "/image", R"({"content_type":"x"})", token()).status,
            422);
}

// Uploads of every ending and removals, all at once on one product: afterwards the stored name
// names a file on disk (or is NULL), and no file of another ending is left behind.
TEST_F(ProductImagesTest, ConcurrentUploadsAndRemovalsKeepTheNameOnAFile) {
  const std::string png_data = "data:image/png;base64," + base64(png(8, 6));
  // Six bodies for the endings svg, png, gif, webp and, twice, jpg: once kept as sent for want of
  // a type, once converted from a real PNG.
  const std::vector<std::string> uploads = {
      R"({"data":")" + base64("<svg/>") + R"(","content_type":"image/svg+xml"})",
      R"({"data":")" + base64("not a png") + R"(","content_type":"image/png"})",
      R"({"data":")" + base64("not a gif") + R"(","content_type":"image/gif"})",
      R"({"data":")" + base64("not a webp") + R"(","content_type":"image/webp"})",
      R"({"data":")" + base64("no type") + R"("})",
      R"({"data":")" + png_data + R"("})",
  };
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string id = create(R"({"name":"Race","product_type":"barang"})");
    const std::string path = "/products/" + id + "/image";
    std::vector<std::thread> threads;
    std::vector<int> statuses(14, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      // Threads 6 and 13 delete and the other twelve upload, each body twice. `i` is captured by
      // value because the loop moves on, and each thread writes its own element of a vector that
      // is already full size, so no lock is needed before the joins.
      threads.emplace_back([&, i] {
        statuses[i] = i % 7 == 6 ? server().del(path, token()).status
                                 : server().post(path, uploads[i % uploads.size()], token()).status;
      });
    }
    for (auto& t : threads) t.join();
    for (int status : statuses) EXPECT_EQ(status, 200);

    std::string stored = text("SELECT COALESCE(image_path, '') FROM products WHERE id = ?", id);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(images())) {
      std::string name = entry.path().filename().string();
      if (name.rfind(id, 0) == 0) files.push_back(name);
    }
    auto got = server().get(path);
    // Which request finishes last is left open, so both outcomes are allowed: no name and no file,
    // or exactly one file, the one named in the row.
    if (stored.empty()) {
      EXPECT_EQ(got.body, "No image");
      // `files.front()` is evaluated only when the expectation fails, that is, when there is a
      // file to name.
      EXPECT_TRUE(files.empty()) << files.front();
    } else {
      EXPECT_EQ(got.status, 200) << got.body;
      EXPECT_EQ(files, std::vector<std::string>{stored});
    }
  }
}

}  // namespace
}  // namespace kvtest
