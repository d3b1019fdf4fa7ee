#pragma once

// Full Unicode case folding for case-insensitive comparisons and sorts.
// Kept apart from util/text because it stands on ICU, which the Win32 checks
// do not link.

#include <string>
#include <string_view>

namespace planwarte::util {

// The text with full Unicode case folding (the default, non-Turkic folding
// of Unicode's CaseFolding.txt), so "Straße", "STRASSE" and "STRAẞE" all
// give "strasse" and "ΟΔΟΣ" meets "οδος". Expects UTF-8; bytes that are no
// valid UTF-8 pass unchanged.
std::string case_fold(std::string_view text);

}  // namespace planwarte::util
