#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace planwarte::util {

// Simple Unicode lower-casing of UTF-8 text, one code point to one code
// point: "ÄÖÜ" -> "äöü", "ß" stays "ß". Covers Latin, Greek and Cyrillic
// letters; other code points (and invalid bytes) pass unchanged.
std::string to_lower(std::string_view text);

// Full case folding for case-insensitive sorts: see util/case_fold.hpp.

// The text without ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// The text without Unicode white space at both ends: the ASCII white space
// above plus the separators U+001C-U+001F, NEL, no-break space, the Unicode
// space characters and the line and paragraph separators. Expects UTF-8.
std::string_view trim_white_space(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// True when the text holds a character below U+0020 (a control character).
bool has_control_character(std::string_view text);

}  // namespace planwarte::util
