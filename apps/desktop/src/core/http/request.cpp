#include "core/http/request.hpp"

#include <strings.h>

namespace kv::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

Reply json_response(const json::Value& value) {
  return json_text_response(json::dump(value));
}

Reply json_text_response(std::string text) {
  Reply reply;
  reply.status = 200;
  reply.content_type = "application/json";
  reply.body = std::move(text);
  return reply;
}

Reply text_response(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

json::Value success() {
  return json::Value(json::Object{{"success", true}});
}

}  // namespace kv::http
