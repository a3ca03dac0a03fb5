// Uploaded pictures become a centred 4:3 JPEG of at most 800x600 (quality 82). Only JPEG, PNG,
// WebP and GIF are decoded, chosen by their leading bytes; anything else is no picture to us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::catalogue {

// Decoding would need more than this much memory: refused before any pixel is decoded.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

struct CropBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The centred 4:3 rectangle of a width x height picture.
CropBox centred_4_3_crop(std::uint32_t width, std::uint32_t height);

// The JPEG bytes, or none when the bytes are not a picture we decode (or encoding fails).
std::optional<std::string> normalize_product_image(std::string_view bytes);

}  // namespace kv::catalogue
