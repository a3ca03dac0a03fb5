// Product pictures: one file per product in the picture folder, named "<id>.<ending>", with
// products.image_path holding that bare name. File names are only ever built from plain
// name components, so no id or stored name can reach outside the folder.
#pragma once

#include <string>
#include <string_view>

#include "core/catalogue/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::catalogue {

inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

// Not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

std::string image_mime_for_path(std::string_view path);
std::string image_extension_for_content_type(std::string_view content_type);

// Removes every picture file of the product, under its picture lock (see upload); files that
// cannot be removed are passed over. Fails only when the picture folder is not available.
Status delete_product_image_files(const std::string& product_id);

// Writes "<id>.<ending>" through a temporary file renamed into place; answers the file name.
// Takes no lock: the upload holds the product's, and the sample seeding runs before serving.
Result<std::string> save_product_image_file(const std::string& product_id, std::string_view bytes,
                                            std::string_view ending);

// POST /products/{id}/image: {"image_path", "success"}. Uploads and removals of one product run
// one at a time, and a file is removed only after the committed row stops naming it, so the
// stored name always names a file, whatever the interleaving.
Result<json::Value> upload_product_image(db::Pool& pool, const std::string& product_id,
                                         const ImageUploadReq& req);

struct StoredImage {
  std::string bytes;
  std::string mime;
};
// GET /products/{id}/image.
Result<StoredImage> read_product_image(db::Pool& pool, const std::string& product_id);

// DELETE /products/{id}/image.
Status delete_product_image(db::Pool& pool, const std::string& product_id);

}  // namespace kv::catalogue
