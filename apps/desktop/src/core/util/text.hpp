// UTF-8 text rules shared by the areas: trimming by Unicode white space, counting characters,
// well-formedness and lower-casing. A byte that does not start a valid sequence counts as one
// character that is not white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Leading and trailing Unicode White_Space removed (not only ASCII blanks).
std::string_view trim_unicode_space(std::string_view text);

// Unicode White_Space, the set the trimming removes.
bool is_white_space(char32_t cp);

// The UTF-8 bytes of a code point, appended.
void append_utf8(std::string& out, char32_t cp);

// The number of characters (code points) in the text.
std::size_t utf8_length(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed part replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Lower-cased by Unicode rules ("ÉCLAIR" gives "éclair"); text that is not valid UTF-8 has only
// its ASCII letters lowered.
std::string lower_unicode(std::string_view text);

}  // namespace kv
