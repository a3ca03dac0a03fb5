// The front-end files carried inside the program, brotli-compressed at build time, and the
// lookup the custom URI scheme serves them by.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

struct EmbeddedAsset {
  const char* path;  // request path, such as "/index.html"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// Generated from the front end's build output.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

struct ServedAsset {
  std::string path;  // the asset that answered
  std::string mime;
  std::string body;
};

// The exact path, else path + ".html", else path + "/index.html", else "/index.html", so that
// a full load of a client-side route ("/kasir") gives the page. Nothing only when the asset
// set has no page or an asset does not decompress.
std::optional<ServedAsset> find_asset(std::string_view path);

// By the path's extension; unknown kinds are application/octet-stream.
std::string mime_type_for(std::string_view path);

}  // namespace kv::shell
