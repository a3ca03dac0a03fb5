// The page window of list routes: `page` at least 1, `limit` 25 by default and held to 1..100,
// and an offset that saturates instead of overflowing for a huge `page`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::http {

struct Paging {
  std::int64_t page = 1;
  std::int64_t limit = 25;
  std::int64_t offset = 0;  // rows to skip: (page - 1) * limit, at most INT64_MAX
};

Paging paging(std::optional<std::int64_t> page, std::optional<std::int64_t> limit);

// The query string of the document lists (sales, purchases, returns): page, limit, search.
struct ListQuery {
  static constexpr std::string_view kName = "ListQuery";
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> search;
  template <class V>
  void visit(V& v) {
    v("page", page);
    v("limit", limit);
    v("search", search);
  }
};

}  // namespace kv::http
