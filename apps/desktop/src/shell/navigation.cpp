#include "shell/navigation.hpp"

namespace kv::shell {

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

bool is_inline_document_uri(std::string_view uri) {
  for (std::string_view prefix : {"about:", "data:", "blob:kelvarind://app/"}) {
    if (uri.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ : after the scheme one word character, then any
// character but a line end.
bool link_in_scope(std::string_view uri) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (uri.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = uri.substr(scheme.size());
    return rest.size() >= 2 && is_word(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
  }
  return false;
}

}  // namespace kv::shell
