/*
 * Builds the SVG text of a sample tile by plain concatenation, after shortening a long title.
 * Lengths are counted in UTF-8 code points, not bytes, so accented letters count once and a cut
 * never leaves half a character in the document.
 */
#include "core/catalogue/sample_picture.hpp"

#include <cstddef>

namespace kv::catalogue {

namespace {

constexpr std::size_t kTitleMax = 14;

// UTF-8 continuation bytes have the form 10xxxxxx. For "é" (C3 A9), C3 masks to C0 and counts as a
// start, while A9 masks to 80 and doesn't.
bool starts_code_point(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Byte length of the first `count` code points of UTF-8 text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (starts_code_point(text[i])) {
      // Stops at the first byte of the code point after the wanted ones: for "éa" and a count of 1
      // that is offset 2.
      if (seen == count) return i;
      ++seen;
    }
  }
  return text.size();
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += starts_code_point(c) ? 1 : 0;
  return n;
}

}  // namespace

std::string sample_product_svg(std::string_view title, std::string_view colour,
                               std::string_view subtitle) {
  std::string shown(title);
  if (code_points(title) > kTitleMax) {
    shown = std::string(title.substr(0, prefix_bytes(title, kTitleMax - 1))) + "\u2026";
  }
  std::string svg;
  svg +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 256 256\">\n";
  svg += "  <rect width=\"256\" height=\"256\" rx=\"24\" fill=\"";
  svg += colour;
  svg += "\"/>\n";
  svg +=
      "  <text x=\"128\" y=\"118\" text-anchor=\"middle\" fill=\"white\" "
      "font-family=\"Segoe UI,Arial,sans-serif\" font-size=\"22\" font-weight=\"700\">";
  svg += shown;
  svg += "</text>\n";
  svg +=
      "  <text x=\"128\" y=\"152\" text-anchor=\"middle\" fill=\"rgba(255,255,255,0.85)\" "
      "font-family=\"Segoe UI,Arial,sans-serif\" font-size=\"14\">";
  svg += subtitle;
  svg += "</text>\n";
  svg += "</svg>";
  return svg;
}

}  // namespace kv::catalogue
