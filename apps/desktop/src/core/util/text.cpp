/*
 * Walks UTF-8 text one sequence at a time, with two decoders. Trimming, counting and cutting use
 * decode_at, which tests only the lead and continuation bit patterns and yields a length of at
 * least 1, so their loops move on. Validation and repair use utf8_sequence_at, which also refuses
 * overlong forms, surrogates and values past U+10FFFF and reports failure as 0, leaving the step
 * to the caller. Lower-casing goes through GLib.
 */
#include "core/util/text.hpp"

#include <glib.h>

#include <cctype>

namespace kv {

// The zero-width space U+200B and the byte order mark U+FEFF are not in this set, so trimming
// keeps them.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The value is encoded as given, without a check for surrogates or the upper limit, so the caller
// must pass a real code point. U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Not white space, so a stray byte ends the trimming and is kept.
constexpr char32_t kInvalid = 0xFFFD;

// The code point at text[i] and its length in bytes; an invalid sequence is one stray byte.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // Set before the early returns, so that a failed decode moves the caller on by one byte.
  length = 1;
  if (n == 0 || i + n > text.size()) return kInvalid;
  // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (c & 0x3F);
  }
  length = n;
  return cp;
}

}  // namespace

// The result is a view into the caller's bytes and is valid only as long as they are. Text of
// nothing but white space gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 1;
    if (!is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  // Scan forward so the end of the last other character is known exactly.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t n = 1;
    char32_t cp = decode_at(text, i, n);
    i += n;
    // Blanks between words stay, because a later character moves the end past them: "a b  " ends
    // at 3.
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = 1;
    decode_at(text, i, n);
    i += n;
  }
  return count;
}

// Counts characters but returns bytes: a limit of 1 on "éa" gives the two bytes of "é". Like the
// trimming, it returns a view into the given text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) {
    std::size_t n = 1;
    decode_at(text, i, n);
    i += n;
  }
  return text.substr(0, i);
}

std::string echoed(std::string_view text) {
  std::string_view prefix = utf8_prefix(text, kEchoLimit);
  // The prefix is shorter in bytes only when something was cut, so a text of exactly kEchoLimit
  // characters gets no dots.
  return prefix.size() < text.size() ? std::string(prefix) + "..." : std::string(text);
}

// Judges the bit pattern alone: C0, C1 and F5 to F7 get a length although no well-formed sequence
// starts with them. utf8_well_formed refuses those once the code point is put together.
std::size_t utf8_sequence_length(unsigned char lead) {
  return lead < 0x80             ? 1
         : (lead & 0xE0) == 0xC0 ? 2
         : (lead & 0xF0) == 0xE0 ? 3
         : (lead & 0xF8) == 0xF0 ? 4
                                 : 0;
}

char32_t utf8_lead_bits(unsigned char lead) {
  switch (utf8_sequence_length(lead)) {
    case 1:
      return lead;
    case 2:
      return lead & 0x1F;
    case 3:
      return lead & 0x0F;
    case 4:
      return lead & 0x07;
    default:
      return 0;
  }
}

// The length is needed to spot overlong forms: C0 AF decodes to 0x2F, a fine code point by itself
// but one that fits in a single byte.
bool utf8_well_formed(char32_t cp, std::size_t length) {
  return !((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
           (length == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF));
}

// i must be below s.size(), as the lead byte is read before any test.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = utf8_sequence_length(c);
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = utf8_lead_bits(c);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return utf8_well_formed(cp, len) ? len : 0;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_at(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving one byte, not the length the lead promised, keeps good text after a broken lead: E2
      // 41 gives U+FFFD and "A". A cut-off E2 82 gives two U+FFFD.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  // Given a length, g_utf8_validate also refuses NUL bytes. Text holding one therefore takes the
  // bytewise path, and the copy from a NUL-terminated string below cannot be cut short.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    // Without the cast to unsigned char, a byte from 0x80 up could reach tolower as a negative
    // number, which is undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // GLib allocates the result, whose byte length may differ from the input's; it is ours to
  // release with g_free after copying.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace kv
