#include "core/catalogue/unit_merge.hpp"

namespace kv::catalogue {

Result<std::int64_t> merge_duplicate_units(db::Connection&, const std::string&) {
  return std::int64_t{0};
}
Result<std::int64_t> merge_all_duplicate_units(db::Connection&) { return std::int64_t{0}; }

}  // namespace kv::catalogue
