// Errors as values: every work function returns Result<T> or Status.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kv {

// An error carries the HTTP status a handler answers with and the text that becomes the body.
// Work below the handlers uses 400 for validation, 404 for a missing record, 500 for database
// and system faults.
struct Error {
  int status = 500;
  std::string message;
};

inline Error bad_request(std::string text) {
  return Error{400, std::move(text)};
}
inline Error not_found(std::string text) {
  return Error{404, std::move(text)};
}
inline Error forbidden(std::string text = "Akses ditolak") {
  return Error{403, std::move(text)};
}
inline Error internal_error(std::string text) {
  return Error{500, std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

struct Ok {};

// Result of work that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Ok) {}
  Status(Error error) : failed_(true), error_(std::move(error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  Error error_;
};

}  // namespace kv

// Early return of the error of a Status or Result expression.
#define KV_TRY(expr)                                                    \
  do {                                                                  \
    auto kv_try_result_ = (expr);                                       \
    if (!kv_try_result_.ok()) return std::move(kv_try_result_).error(); \
  } while (0)
