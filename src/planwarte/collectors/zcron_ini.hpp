#pragma once

// Z-Cron's own INI dialect and the small text rules its job and log files
// need. Exposed for the Z-Cron collector's tests.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace planwarte::collectors {

// One section of zcronjob.ini. A section name that occurs again continues
// the same section; a later key of the same name overwrites the value.
struct ZcronIniSection {
    std::string name;  // the text between the brackets, not trimmed
    std::map<std::string, std::string, std::less<>> values;  // key trimmed, value as written

    // The value of `key` (exact letter case), empty text when missing.
    std::string value(std::string_view key) const;
};

// Sections in the order of their first appearance. Lines end at any line
// break (LF, CR, CRLF, VT, FF, FS, GS, RS, NEL, LS, PS); byte order marks,
// CR and LF are removed from both ends of a line. "[name]" opens a section,
// "key=value" inside a section sets a key (split at the first "="), every
// other line is ignored; there are no comments.
std::vector<ZcronIniSection> parse_zcron_ini(std::string_view text);

// The text cut at every line break listed above (CR LF counts as one); a
// final line break adds no empty line.
std::vector<std::string_view> zcron_split_lines(std::string_view text);

// Byte length of the Unicode white-space character at `pos` of UTF-8 text,
// 0 when there is none.
std::size_t zcron_space_length(std::string_view text, std::size_t pos);

// The text without Unicode white space at both ends.
std::string_view zcron_trim(std::string_view text);

// True when the value is "Y" in either letter case.
bool zcron_is_yes(std::string_view value);

// Character positions (Unicode code points, from 0) that hold "Y" or "y".
std::vector<std::size_t> zcron_yes_positions(std::string_view pattern);

// True when the character at code point position `index` is "Y" or "y".
bool zcron_yes_at(std::string_view pattern, std::size_t index);

// The digits without leading zeros ("007" -> "7", "000" -> "0"). Job
// numbers are kept in this form so that numbers of any length compare
// and print exactly.
std::string zcron_job_number(std::string_view digits);

// True for a non-empty text of ASCII digits only.
bool zcron_all_digits(std::string_view text);

// The bytes of a Z-Cron file as UTF-8 text. Bytes that start with a UTF-16
// byte order mark are UTF-16 in that byte order (the mark dropped; an odd
// final byte, a character still being written, left out); when they are no
// valid UTF-16 after all, and for all other bytes, util::decode_text.
std::string decode_zcron_text(std::string_view bytes);

}  // namespace planwarte::collectors
