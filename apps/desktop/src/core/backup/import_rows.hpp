// What the import's lists share: what became of a row, the counts of a list, and the walk over
// the rows that have a name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "core/util/text.hpp"

namespace kv::backup::detail {

// A row with a known id whose stored values already are the row's is neither changed nor
// written again.
enum class Written { added, changed, unchanged, skipped };

struct Counts {
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t unchanged = 0;
  std::int64_t skipped = 0;

  void count(Written written) {
    switch (written) {
      case Written::added:
        ++added;
        break;
      case Written::changed:
        ++changed;
        break;
      case Written::unchanged:
        ++unchanged;
        break;
      case Written::skipped:
        ++skipped;
        break;
    }
  }
};

// A flag of the document: absent or null is true.
inline std::int64_t active_flag(const std::optional<bool>& is_active) {
  return is_active.value_or(true) ? 1 : 0;
}

// Every id of a list given once among its rows with a name: a second row with one id would be
// written over the first. 400 naming both rows (`list`[a].id dan `list`[b].id) and what to do;
// `what` names one record ("produk", "pelanggan"), `codes` what else a copy must not repeat.
template <class Row>
Status check_repeated_ids(std::string_view list, std::string_view what,
                          const std::optional<std::vector<Row>>& rows,
                          std::string_view codes = {}) {
  if (!rows) return Ok{};
  std::map<std::string_view, std::size_t> seen;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    if (!row.id || trim_unicode_space(row.name).empty()) continue;
    auto [first, fresh] = seen.emplace(*row.id, i);
    if (fresh) continue;
    const std::string at = std::string(list) + "[";
    const Row& earlier = (*rows)[first->second];
    return bad_request(
        at + std::to_string(first->second) + "].id dan " + at + std::to_string(i) + "].id: id \"" +
        echoed(*row.id) + "\" dipakai dua baris " + std::string(what) + " (\"" +
        echoed(trim_unicode_space(earlier.name)) + "\" dan \"" +
        echoed(trim_unicode_space(row.name)) + "\"). Satu id hanya untuk satu " +
        std::string(what) + ": kosongkan id di baris salinannya" +
        (codes.empty() ? "" : " dan ubah " + std::string(codes) + ",") +
        " agar ditambahkan sebagai " + std::string(what) + " baru, atau hapus baris itu.");
  }
  return Ok{};
}

// Runs `write` for every row with a name that is not blank, passing the trimmed name and the
// row's position in its list; a blank name skips the row.
template <class Row, class Write>
Result<Counts> write_named_rows(const std::optional<std::vector<Row>>& rows, Write&& write) {
  Counts counts;
  if (!rows) return counts;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    std::string name(trim_unicode_space(row.name));
    if (name.empty()) {
      ++counts.skipped;
      continue;
    }
    auto written = write(row, name, i);
    if (!written) return std::move(written).error();
    counts.count(*written);
  }
  return counts;
}

}  // namespace kv::backup::detail
