/*
 * Turns the optional page and limit of a query into a window within range.
 */
#include "core/http/paging.hpp"

#include <algorithm>
#include <limits>

namespace kv::http {

Paging paging(std::optional<std::int64_t> page, std::optional<std::int64_t> limit) {
  Paging out;
  out.page = std::max<std::int64_t>(1, page.value_or(1));
  out.limit = std::clamp<std::int64_t>(limit.value_or(25), 1, 100);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Dividing first avoids the overflow; page 3 with limit 25 gives 50.
  out.offset = out.page - 1 > kMax / out.limit ? kMax : (out.page - 1) * out.limit;
  return out;
}

}  // namespace kv::http
