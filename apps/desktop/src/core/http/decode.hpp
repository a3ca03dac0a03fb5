// Decoding of a request's path parameters, query string and JSON body into records, with the
// fixed rejection statuses and texts.
#pragma once

#include <string>
#include <string_view>

#include "core/http/request.hpp"
#include "core/json/decode.hpp"

namespace kv::http {

namespace detail {
// Content type, size limit and syntax; the parsed document on success.
Result<json::Document> parse_body(const Request& req, json::NumberRange range);
Error shape_error(const json::Document& doc, const json::DecodeFault& fault);
// The rejection of a body whose fault is already put as "path: reason at line L column C":
// 400 for its syntax, 422 for its shape.
Error body_rejection(bool syntax, const std::string& where);
json::QueryPairs parse_query_pairs(std::string_view query);
Error query_error(const std::string& text);
}  // namespace detail

// The route's parameter of that name, percent-decoded; 400 "Invalid URL: ..." when it is not
// valid UTF-8.
Result<std::string> path_param(const Request& req, std::string_view name);

template <class T>
Result<T> decode_body(const Request& req) {
  auto doc = detail::parse_body(req, json::NumberRange::deferred);
  if (!doc) return std::move(doc).error();
  T out{};
  json::DecodeFault fault;
  if (!json::decode_document(*doc, out, fault)) return detail::shape_error(*doc, fault);
  return out;
}

// Decoders for the usual input shapes, to hand to auth::authorize.
struct NoInput {};
inline Result<NoInput> decode_nothing(const Request&) {
  return NoInput{};
}
inline Result<std::string> decode_id(const Request& req) {
  return path_param(req, "id");
}

template <class T>
struct IdAndBody {
  std::string id;
  T body;
};

template <class T>
Result<IdAndBody<T>> decode_id_and_body(const Request& req) {
  auto id = path_param(req, "id");
  if (!id) return std::move(id).error();
  auto body = decode_body<T>(req);
  if (!body) return std::move(body).error();
  return IdAndBody<T>{std::move(id).value(), std::move(body).value()};
}

// Bodies that are free JSON values rather than records.
Result<json::Value> decode_free_body(const Request& req);

template <class T>
Result<T> decode_query(const Request& req) {
  T out{};
  std::string error;
  if (!json::decode_query(detail::parse_query_pairs(req.query), out, error)) {
    return detail::query_error(error);
  }
  return out;
}

}  // namespace kv::http
