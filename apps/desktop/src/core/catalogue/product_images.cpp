#include "core/catalogue/product_images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "core/catalogue/image_base64.hpp"
#include "core/catalogue/image_normalize.hpp"
#include "core/db/data_dir.hpp"
#include "core/util/uuid.hpp"

namespace fs = std::filesystem;

namespace kv::catalogue {

namespace {

constexpr std::string_view kEndings[] = {"jpg", "jpeg", "png", "webp", "gif", "svg"};

std::string file_name(const std::string& id, std::string_view ending) {
  return id + "." + std::string(ending);
}

std::string errno_text() {
  return std::strerror(errno);
}

Status write_file_durably(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return internal_error(errno_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string text = errno_text();
      ::close(fd);
      return internal_error(text);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return internal_error(errno_text());
  return Ok{};
}

// Content type and payload of a data URL ("data:image/png;base64,...") or of bare base64.
std::pair<std::string, std::string_view> split_upload(const ImageUploadReq& req) {
  std::string_view data = req.data;
  std::size_t comma = data.find(',');
  if (comma == std::string_view::npos) {
    return {req.content_type.value_or("image/jpeg"), data};
  }
  std::string_view head = data.substr(0, comma);
  std::string content_type = "image/jpeg";
  constexpr std::string_view kScheme = "data:";
  if (head.substr(0, kScheme.size()) == kScheme) {
    std::string_view rest = head.substr(kScheme.size());
    content_type = std::string(rest.substr(0, rest.find(';')));
  }
  return {content_type, data.substr(comma + 1)};
}

// Picture writes of one product (upload, removal, the clean-up after deactivation) run one at
// a time, so that the stored name always names a file: a file is only removed once the
// committed image_path no longer names it. Products share a fixed set of locks.
std::mutex& picture_lock(const std::string& product_id) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(product_id) % locks.size()];
}

// Removes the product's files of every ending but `keep_ending`; failures are passed over.
void remove_picture_files(const fs::path& dir, const std::string& product_id,
                          std::string_view keep_ending) {
  if (!is_plain_file_name(product_id)) return;
  for (std::string_view ending : kEndings) {
    if (ending == keep_ending) continue;
    std::error_code ec;
    fs::remove(dir / file_name(product_id, ending), ec);
  }
}

Status require_active_product(db::Connection& conn, const std::string& id) {
  auto stmt = conn.query("SELECT id FROM products WHERE id = ? AND is_active = 1", id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return not_found("Product not found");
  return Ok{};
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string image_mime_for_path(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "webp") return "image/webp";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "image/jpeg";
}

std::string image_extension_for_content_type(std::string_view content_type) {
  for (std::string_view ending : {"png", "webp", "gif", "svg"}) {
    if (content_type.find(ending) != std::string_view::npos) return std::string(ending);
  }
  return "jpg";
}

Status delete_product_image_files(const std::string& product_id) {
  auto dir = db::images_dir();
  if (!dir) return std::move(dir).error();
  std::lock_guard lock(picture_lock(product_id));
  remove_picture_files(*dir, product_id, {});
  return Ok{};
}

Result<std::string> save_product_image_file(const std::string& product_id, std::string_view bytes,
                                            std::string_view ending) {
  if (!is_plain_file_name(product_id)) return not_found("Product not found");
  auto dir = db::images_dir();
  if (!dir) return std::move(dir).error();
  std::string name = file_name(product_id, ending);
  // A reader never sees half a picture, and a failed write never destroys the old one.
  fs::path temp = *dir / (".upload-" + new_uuid() + ".tmp");
  auto written = write_file_durably(temp, bytes);
  if (!written) {
    std::error_code ec;
    fs::remove(temp, ec);
    return std::move(written).error();
  }
  std::error_code ec;
  fs::rename(temp, *dir / name, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return internal_error(ec.message());
  }
  return name;
}

Result<json::Value> upload_product_image(db::Pool& pool, const std::string& product_id,
                                         const ImageUploadReq& req) {
  {
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error();
    KV_TRY(require_active_product(conn->get(), product_id));
  }

  // The decoding and re-encoding below hold no database connection.
  auto [content_type, payload] = split_upload(req);
  auto decoded = decode_strict_base64(payload);
  if (!decoded) return std::move(decoded).error();
  if (decoded->size() > kMaxImageBytes) return bad_request("Image too large (max 5MB)");

  std::string bytes;
  std::string ending;
  if (auto jpeg = normalize_product_image(*decoded)) {
    bytes = std::move(*jpeg);
    ending = "jpg";
  } else {
    // Pictures we do not decode (an SVG, say) are kept exactly as sent.
    bytes = std::move(*decoded);
    ending = image_extension_for_content_type(content_type);
  }

  std::lock_guard lock(picture_lock(product_id));
  auto name = save_product_image_file(product_id, bytes, ending);
  if (!name) return std::move(name).error();
  {
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error();
    auto updated = conn->get().execute(
        "UPDATE products SET image_path = ?, updated_at = datetime('now') WHERE id = ?", *name,
        product_id);
    if (!updated) return std::move(updated).error();
  }
  // Only now that no committed row names them may the files of other endings go.
  if (auto dir = db::images_dir()) remove_picture_files(*dir, product_id, ending);

  json::Value reply = json::Value::object();
  reply["image_path"] = *name;
  reply["success"] = true;
  return reply;
}

Result<StoredImage> read_product_image(db::Pool& pool, const std::string& product_id) {
  std::optional<std::string> stored;
  {
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error();
    auto stmt = conn->get().query("SELECT image_path FROM products WHERE id = ? AND is_active = 1",
                                  product_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Product not found");
    stored = stmt->col_opt_text(0);
  }
  if (!stored) return not_found("No image");
  auto dir = db::images_dir();
  if (!dir) return std::move(dir).error();
  // A stored name that is not a bare file name is never joined to the folder.
  if (!is_plain_file_name(*stored)) return not_found("Image file missing");
  fs::path path = *dir / *stored;
  std::error_code ec;
  if (!fs::exists(path, ec)) return not_found("Image file missing");
  std::ifstream in(path, std::ios::binary);
  if (!in) return internal_error(errno_text());
  StoredImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return internal_error(errno_text());
  image.mime = image_mime_for_path(*stored);
  return image;
}

Status delete_product_image(db::Pool& pool, const std::string& product_id) {
  auto dir = db::images_dir();
  if (!dir) return std::move(dir).error();
  std::lock_guard lock(picture_lock(product_id));
  {
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error();
    auto done = conn->get().execute(
        "UPDATE products SET image_path = NULL, updated_at = datetime('now') WHERE id = ?",
        product_id);
    if (!done) return std::move(done).error();
  }
  // After the commit: a failed update leaves the picture and its name as they were.
  remove_picture_files(*dir, product_id, {});
  return Ok{};
}

}  // namespace kv::catalogue
