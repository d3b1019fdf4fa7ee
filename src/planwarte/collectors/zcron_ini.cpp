/*
 * Supplies the text layer for Z-Cron files: bytes are decoded to UTF-8, cut into lines and
 * collected into sections of keys and values. Scanning goes through code_point_at, so line breaks,
 * white space and positions in "Y" patterns are judged by character, not by byte. Line splitting
 * and trimming return views into the caller's text, which must outlive them; parse_zcron_ini
 * copies what it keeps.
 */
#include "planwarte/collectors/zcron_ini.hpp"

#include <algorithm>
#include <cstdint>

#include "planwarte/util/text_decoding.hpp"

namespace planwarte::collectors {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The code point at `pos` and its byte length; a byte that starts no
// well-formed sequence counts as one character of its own.
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t& length) {
    // `pos` must lie inside the text. The length is at least 1 on return, which keeps the scanning
    // loops moving on damaged input.
    length = util::utf8_sequence_length(text, pos);
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (length <= 1) {
        length = 1;
        return lead;
    }
    // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For ä (C3 A4) this leaves 3, and 3 << 6 | 0x24 is 0xE4.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    return c;
}

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

bool is_space(char32_t c) {
    // Includes each character of is_line_break, but not the byte order mark U+FEFF, which
    // zcron_trim therefore leaves in place.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs `end` of at least 1. Three steps back suffice, since a UTF-8 character has at most
    // four bytes.
    std::size_t pos = end - 1;
    for (int back = 0; back < 3 && pos > 0; ++back) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) break;
        --pos;
    }
    std::size_t length = 0;
    code_point_at(text, pos, length);
    // If the character found does not end exactly at `end`, the last byte is a stray one and
    // stands alone, as with "a" followed by 0x80.
    return pos + length == end ? pos : end - 1;
}

// Only byte order marks and line-feed characters go: blanks at the ends of a
// value are part of it in this dialect.
std::string_view strip_line_ends(std::string_view line) {
    // A pass removes at most one item per end, so it repeats until mixed runs of marks and line
    // ends are gone. A mark left before "[" would hide a section header.
    bool changed = true;
    while (changed && !line.empty()) {
        changed = false;
        if (line.starts_with(BOM)) line.remove_prefix(BOM.size()), changed = true;
        else if (line.front() == '\r' || line.front() == '\n') line.remove_prefix(1), changed = true;
        // The step above may have emptied the line, hence the check before back() is used.
        if (line.ends_with(BOM)) line.remove_suffix(BOM.size()), changed = true;
        else if (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1), changed = true;
    }
    return line;
}

}  // namespace

std::string ZcronIniSection::value(std::string_view key) const {
    // The map's transparent comparison allows the lookup without building a string. Callers cannot
    // tell a missing key from an empty value.
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

std::vector<std::string_view> zcron_split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const char32_t c = code_point_at(text, pos, length);
        if (!is_line_break(c)) {
            pos += length;
            continue;
        }
        lines.push_back(text.substr(start, pos - start));
        pos += length;
        // Skipping the LF keeps CR LF from producing an empty line; "a\n\nb" still yields one
        // between a and b.
        if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        start = pos;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::size_t zcron_space_length(std::string_view text, std::size_t pos) {
    // Returning 0 past the end is what stops the front loop of zcron_trim on text made up of white
    // space.
    if (pos >= text.size()) return 0;
    std::size_t length = 0;
    return is_space(code_point_at(text, pos, length)) ? length : 0;
}

std::string_view zcron_trim(std::string_view text) {
    while (const std::size_t length = zcron_space_length(text, 0)) text.remove_prefix(length);
    while (!text.empty()) {
        const std::size_t last = previous_start(text, text.size());
        if (zcron_space_length(text, last) != text.size() - last) break;
        text.remove_suffix(text.size() - last);
    }
    return text;
}

// The value is compared untrimmed, so " Y" and "Yes" both count as no.
bool zcron_is_yes(std::string_view value) { return value == "Y" || value == "y"; }

std::vector<std::size_t> zcron_yes_positions(std::string_view pattern) {
    std::vector<std::size_t> positions;
    std::size_t index = 0;
    // The index counts characters: in "äY" the Y is at position 1, though at byte 2.
    for (std::size_t pos = 0, length = 0; pos < pattern.size(); pos += length, ++index) {
        const char32_t c = code_point_at(pattern, pos, length);
        if (c == U'Y' || c == U'y') positions.push_back(index);
    }
    return positions;
}

bool zcron_yes_at(std::string_view pattern, std::size_t index) {
    std::size_t current = 0;
    for (std::size_t pos = 0, length = 0; pos < pattern.size(); pos += length, ++current) {
        const char32_t c = code_point_at(pattern, pos, length);
        if (current == index) return c == U'Y' || c == U'y';
    }
    // A pattern shorter than the position asked for means no.
    return false;
}

std::string zcron_job_number(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return digits.empty() ? std::string() : "0";
    return std::string(digits.substr(first));
}

bool zcron_all_digits(std::string_view text) {
    // The emptiness test matters because all_of is true for an empty range; it keeps a section
    // "[]" from passing as a job.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string decode_zcron_text(std::string_view bytes) {
    if (const auto order = util::utf16_bom_order(bytes)) {
        std::string_view units = bytes.substr(2);
        // UTF-16 units take two bytes, so a half-written last one is cut off before the strict
        // decoding.
        units.remove_suffix(units.size() % 2);
        if (auto text = util::decode_utf16_strict(units, *order)) return std::move(*text);
    }
    // After a failed UTF-16 attempt this receives all the bytes again, including the mark.
    return util::decode_text(bytes);
}

std::vector<ZcronIniSection> parse_zcron_ini(std::string_view text) {
    std::vector<ZcronIniSection> sections;
    std::map<std::string, std::size_t, std::less<>> index_by_name;
    // An index, not a pointer: opening a new section may move the others.
    std::size_t current = SIZE_MAX;
    for (std::string_view line : zcron_split_lines(text)) {
        line = strip_line_ends(line);
        // The brackets must be the outermost characters: "[5] " with a trailing blank opens no
        // section.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string name(line.substr(1, line.size() - 2));
            // sections.size() is the index the new section will get, so this has to precede the
            // push_back. For a repeated name the stored index is kept, and later keys join the
            // first section.
            auto [it, fresh] = index_by_name.try_emplace(name, sections.size());
            if (fresh) sections.push_back(ZcronIniSection{name, {}});
            current = it->second;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (current == SIZE_MAX || equals == std::string_view::npos) continue;
        // " Taskname = A=B" is stored under "Taskname" with the value " A=B", leading blank
        // included.
        sections[current].values[std::string(zcron_trim(line.substr(0, equals)))] =
            std::string(line.substr(equals + 1));
    }
    return sections;
}

}  // namespace planwarte::collectors
