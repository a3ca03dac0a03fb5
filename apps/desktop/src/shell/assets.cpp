/*
 * Answers a request path with a decompressed embedded file and its MIME type. The path goes
 * through a chain of fallback names, each a linear search of the asset table, and the asset found,
 * not the path asked for, decides the reported path and type.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kv::shell {

namespace {

const EmbeddedAsset* lookup(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  // Each suffix includes its dot, so "/app.mjs" and "/data.json" don't match ".js".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> find_asset(std::string_view path) {
  std::string p(path);
  const EmbeddedAsset* asset = lookup(p);
  // For "/kasir" the tries are "/kasir", "/kasir.html", "/kasir/index.html" and then
  // "/index.html"; the first hit ends the chain.
  if (!asset) asset = lookup(p + ".html");
  if (!asset) asset = lookup(p + "/index.html");
  if (!asset) asset = lookup("/index.html");
  if (!asset) return std::nullopt;

  ServedAsset served{asset->path, mime_type_for(asset->path), std::string(asset->size, '\0')};
  // Goes in as the buffer's capacity and comes back as the bytes written; a count that differs
  // from the recorded size is refused below.
  std::size_t out_size = served.body.size();
  auto result = BrotliDecoderDecompress(asset->compressed_size, asset->data, &out_size,
                                        reinterpret_cast<std::uint8_t*>(served.body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset->size) return std::nullopt;
  return served;
}

}  // namespace kv::shell
