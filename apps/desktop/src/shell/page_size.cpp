/*
 * Turns CSS text into a sheet size in two steps: page_size_of_style pulls the last size value out
 * of the @page rules, and parse_page_size reads such a value as millimetres and an orientation.
 * The second sorts each token as orientation, paper name or length and gives nothing as soon as
 * one fits none of these or clashes with an earlier one.
 */
#include "shell/page_size.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include "core/util/number.hpp"

namespace kv::shell {

namespace {

struct NamedPaper {
  std::string_view name;
  double width_mm;
  double height_mm;
};

constexpr std::array<NamedPaper, 10> kPapers{{
    {"a5", 148, 210},
    {"a4", 210, 297},
    {"a3", 297, 420},
    {"b5", 176, 250},
    {"b4", 250, 353},
    {"jis-b5", 182, 257},
    {"jis-b4", 257, 364},
    {"letter", 215.9, 279.4},
    {"legal", 215.9, 355.6},
    {"ledger", 279.4, 431.8},
}};

// Works byte by byte, so the result is as long as the input and an offset found in it also holds
// in the original; page_size_of_style relies on that.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Millimetres of a CSS length ("210mm", "8.5in"); nothing for what is not a positive length.
std::optional<double> length_mm(std::string_view token) {
  std::size_t end = 0;
  while (end < token.size() &&
         (std::isdigit(static_cast<unsigned char>(token[end])) || token[end] == '.'))
    ++end;
  if (end == 0) return std::nullopt;
  std::string_view number = token.substr(0, end);
  // Tokens such as "1.2.3" or a lone "." end here, before parse_real sees them.
  if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") return std::nullopt;
  double value = parse_real(number);
  // Millimetres per unit, the smaller ones derived from the inch: 72 points, 6 picas or 96 pixels.
  // "8.5in" gives 8.5 * 25.4 = 215.9.
  static constexpr std::array<std::pair<std::string_view, double>, 7> kUnits{{
      {"mm", 1.0},
      {"cm", 10.0},
      {"q", 0.25},
      {"in", 25.4},
      {"pt", 25.4 / 72},
      {"pc", 25.4 / 6},
      {"px", 25.4 / 96},
  }};
  for (const auto& [unit, mm] : kUnits) {
    // The unit must be the whole rest of the token, so a bare "210" or "210mmx" matches no entry.
    if (token.substr(end) == unit && value > 0 && std::isfinite(value)) return value * mm;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PageSize> parse_page_size(std::string_view css) {
  std::vector<std::string> tokens;
  std::string word;
  // The added space closes the last word, which would otherwise never be pushed.
  for (char c : lower(css) + ' ') {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) tokens.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  // The value may come with the `!important` the sheet gave it.
  if (!tokens.empty() && tokens.back() == "!important") tokens.pop_back();
  std::optional<bool> orientation;
  std::optional<NamedPaper> paper;
  std::vector<double> lengths;
  for (const std::string& t : tokens) {
    if (t == "portrait" || t == "landscape") {
      if (orientation) return std::nullopt;
      orientation = t == "landscape";
    } else if (auto named = std::find_if(kPapers.begin(), kPapers.end(),
                                         [&](const NamedPaper& p) { return p.name == t; });
               named != kPapers.end()) {
      // A paper name excludes a second name and any length; the length branch below makes the same
      // check for the opposite order.
      if (paper || !lengths.empty()) return std::nullopt;
      paper = *named;
    } else if (auto mm = length_mm(t)) {
      if (paper || lengths.size() == 2) return std::nullopt;
      lengths.push_back(*mm);
    } else {
      return std::nullopt;
    }
  }
  PageSize size;
  if (paper) {
    size.width_mm = paper->width_mm;
    size.height_mm = paper->height_mm;
  } else if (!lengths.empty()) {
    // With one length, front and back are the same element and the sheet is square. "297mm 210mm"
    // is stored as 210 by 297 with landscape set, which keeps the width at most the height.
    double w = lengths.front(), h = lengths.back();
    size.width_mm = std::min(w, h);
    size.height_mm = std::max(w, h);
    size.landscape = w > h;
  } else if (orientation) {
    // An orientation alone keeps the dialog's paper: A4, the paper of most shops.
    size.width_mm = 210;
    size.height_mm = 297;
  } else {
    return std::nullopt;
  }
  // A written orientation beats the one the lengths implied: "297mm 210mm portrait" ends upright.
  if (orientation) size.landscape = *orientation;
  return size;
}

std::string page_size_of_style(std::string_view style) {
  std::string text = lower(style);
  std::string found;
  std::size_t at = text.find("@page");
  while (at != std::string::npos) {
    std::size_t open = text.find('{', at);
    std::size_t close = open == std::string::npos ? open : text.find('}', open);
    if (close == std::string::npos) break;
    // Declarations split at ';', the last `size` winning; the value keeps its own case.
    for (std::size_t start = open + 1; start < close;) {
      // The last declaration may lack its ';', and find may also land in a later rule; the brace
      // bounds both cases.
      std::size_t end = std::min(text.find(';', start), close);
      std::size_t colon = text.find(':', start);
      if (colon < end && trim(std::string_view(text).substr(start, colon - start)) == "size") {
        // Cut from style, not from the lower-cased text.
        found = std::string(trim(style.substr(colon + 1, end - colon - 1)));
      }
      start = end + 1;
    }
    at = text.find("@page", close);
  }
  return found;
}

}  // namespace kv::shell
