#pragma once

#include <string>
#include <string_view>

namespace planwarte::util {

// Simple Unicode lower-casing of UTF-8 text, one code point to one code
// point: "ÄÖÜ" -> "äöü", "ß" stays "ß". Covers Latin, Greek and Cyrillic
// letters; other code points (and invalid bytes) pass unchanged.
std::string to_lower(std::string_view text);

// Lower-casing for case-insensitive comparisons and sorts: to_lower, plus
// the folds that make "Straße" meet "STRASSE" (ß to "ss", final and small
// sigma, long s, micro sign, the Latin ligatures, dotted capital I).
std::string case_fold(std::string_view text);

// The text without ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

}  // namespace planwarte::util
