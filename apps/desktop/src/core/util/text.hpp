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

// A refusal repeats at most this many characters of a value it names: a 5 MB string of the
// wrong type must not come back as a 5 MB reply.
inline constexpr std::size_t kEchoLimit = 100;

// The first `max_chars` characters of the text, whole sequences only; the text itself when it
// is no longer.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// A value as a refusal repeats it: its first kEchoLimit characters, "..." after them when cut.
std::string echoed(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// For readers taking UTF-8 a byte at a time: the length of the sequence a lead byte starts (0
// for a byte that starts none), the code point bits the lead carries, and whether the code point
// a sequence of that length made is well formed (not overlong, no surrogate, at most U+10FFFF).
std::size_t utf8_sequence_length(unsigned char lead);
char32_t utf8_lead_bits(unsigned char lead);
bool utf8_well_formed(char32_t cp, std::size_t length);

// The length of the well-formed sequence at text[i], or 0 when there is none.
std::size_t utf8_sequence_at(std::string_view text, std::size_t i);

// The text with every ill-formed part replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Lower-cased by Unicode rules ("ÉCLAIR" gives "éclair"); text that is not valid UTF-8 has only
// its ASCII letters lowered.
std::string lower_unicode(std::string_view text);

}  // namespace kv
