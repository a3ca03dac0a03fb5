// Which addresses the window may show, and which links it hands to the system's handler.
#pragma once

#include <string_view>

namespace kv::shell {

inline constexpr const char* kAppScheme = "kelvarind";
inline constexpr const char* kAppOrigin = "kelvarind://app";

// The app's own pages: kelvarind://app/...
bool is_app_uri(std::string_view uri);

// What a page may load in a frame without leaving the app: about:, data: and blob: documents.
bool is_inline_document_uri(std::string_view uri);

// Links opened with the system's handler: mailto:, tel:, http:// and https:// followed by a
// word character and at least one more character.
bool link_in_scope(std::string_view uri);

}  // namespace kv::shell
