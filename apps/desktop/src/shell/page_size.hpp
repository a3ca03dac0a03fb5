// The paper a printed page asks for in its CSS (`@page { size: ... }`), read for the print
// dialog, which does not take it from the page by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

struct PageSize {
  // The sheet held upright: width at most height.
  double width_mm = 0;
  double height_mm = 0;
  bool landscape = false;
};

// The value of a `size` descriptor: a paper name (A5, A4, A3, B5, B4, JIS-B5, JIS-B4, letter,
// legal, ledger) and/or portrait or landscape, or one or two lengths (mm, cm, q, in, pt, pc,
// px), which may carry an orientation too. Case and spacing do not matter. Nothing for `auto`,
// an empty value or anything else.
std::optional<PageSize> parse_page_size(std::string_view css);

// The last `size` of the @page rules in a style sheet's text; empty when there is none.
std::string page_size_of_style(std::string_view style);

}  // namespace kv::shell
