#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace planwarte::cli {

// Number of characters (code points) in UTF-8 text; a byte that does not
// start a valid sequence counts as one character.
std::size_t display_length(std::string_view text);

// Breaks text into lines of at most `width` characters the way the help
// screens of argparse do: runs of whitespace become one blank, lines break
// at blanks and after hyphens inside words ("Windows-|Protokoll"), and a word
// longer than the width is cut (after its last fitting hyphen if it has one).
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

}  // namespace planwarte::cli
