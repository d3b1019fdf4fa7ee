#include "planwarte/util/text_decoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/plain_bytes.hpp"

namespace planwarte::util {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Windows-1252 differs from Latin-1 only in 0x80..0x9F, where it puts
// typographic characters instead of C1 controls. 0 marks the five bytes the
// code page leaves undefined.
constexpr std::array<char32_t, 32> CP1252_HIGH_CONTROLS = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

// The cast matters where char is signed: a byte such as 0xC3 would otherwise compare as a negative
// number. The position is not checked, so callers must keep it below the size.
unsigned char byte_at(std::string_view bytes, std::size_t pos) {
    return static_cast<unsigned char>(bytes[pos]);
}

// The defaults describe a single bad byte. Because the length is at least 1 even for an invalid
// unit, loops that add it to their position always advance.
struct Utf8Unit {
    char32_t code_point = 0;
    std::size_t length = 1;  // for an invalid unit: its maximal subpart, at least 1
    bool valid = false;
};

// Reads one UTF-8 sequence at `pos`. The allowed range of the first
// continuation byte depends on the lead byte; checking it there is what rules
// out overlong forms, surrogates and values above U+10FFFF, and it makes an
// invalid sequence end exactly where its maximal subpart ends.
Utf8Unit read_utf8(std::string_view bytes, std::size_t pos) {
    const unsigned char lead = byte_at(bytes, pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    int continuation = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        code_point = lead & 0x0Fu;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
        // bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // After 0xED a second byte above 0x9F would give a surrogate: ED A0 80 would be U+D800.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        code_point = lead & 0x07u;
        // The same limits for four bytes: F0 needs at least 0x90 to reach U+10000, and F4 at most
        // 0x8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot start a sequence; each
        // counts as one invalid unit of length 1.
        return {};
    }
    std::size_t next = pos + 1;
    for (int i = 0; i < continuation; ++i, ++next) {
        if (next >= bytes.size()) {
            // The text ends inside the sequence; the unit covers the bytes that are there.
            return {0, next - pos, false};
        }
        const unsigned char b = byte_at(bytes, next);
        if (b < (i == 0 ? low : 0x80) || b > (i == 0 ? high : 0xBF)) {
            // The offending byte is not part of the unit, since it may start the next character:
            // in E2 82 41 the length is 2, and 41 is then read as "A".
            return {0, next - pos, false};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC, the
        // euro sign.
        code_point = (code_point << 6) | (b & 0x3Fu);
    }
    return {code_point, next - pos, true};
}


// The upper half of code page 850; the lower half is ASCII.
constexpr std::array<char16_t, 128> CP850_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

std::optional<unsigned char> cp1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<unsigned char>(c);
    }
    // U+0000 was handled above, so the zeros that mark undefined bytes can never match here. The
    // C1 controls U+0080 to U+009F are not in the table and give nullopt.
    for (std::size_t i = 0; i < CP1252_HIGH_CONTROLS.size(); ++i) {
        if (CP1252_HIGH_CONTROLS[i] == c) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return std::nullopt;
}

}  // namespace

// Writes the shortest form by range and does not check the value, so callers must pass no
// surrogate and nothing above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    const Utf8Unit unit = read_utf8(bytes, pos);
    // 0 is free to mean "invalid" because a valid sequence has at least one byte. The position
    // must lie inside the text.
    return unit.valid ? unit.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (byte_at(bytes, pos) < 0x80) {
            ++pos;  // most text is ASCII; skip the general reader for it
            continue;
        }
        const Utf8Unit unit = read_utf8(bytes, pos);
        if (!unit.valid) {
            return false;
        }
        pos += unit.length;
    }
    return true;
}

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return std::string{bytes};
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Unit unit = read_utf8(bytes, pos);
        if (unit.valid) {
            text.append(bytes.substr(pos, unit.length));
        } else {
            // One mark stands for the whole invalid unit, not for each of its bytes: E2 82 41
            // becomes U+FFFD and "A".
            text += REPLACEMENT_CHARACTER;
        }
        pos += unit.length;
    }
    return text;
}

std::string_view strip_utf8_bom(std::string_view bytes) {
    // substr shortens to what is there, so input of fewer than three bytes simply compares
    // unequal. Only one mark is removed.
    if (bytes.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        bytes.remove_prefix(UTF8_BOM.size());
    }
    return bytes;
}

// Only reports the order and leaves the mark in place. A caller that passes the same bytes on to
// decode_utf16_strict gets U+FEFF as the first character unless it skips two bytes.
std::optional<Utf16Order> utf16_bom_order(std::string_view bytes) {
    if (bytes.size() >= 2) {
        if (byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xFE) {
            return Utf16Order::LittleEndian;
        }
        if (byte_at(bytes, 0) == 0xFE && byte_at(bytes, 1) == 0xFF) {
            return Utf16Order::BigEndian;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode_utf16_strict(std::string_view bytes, Utf16Order order) {
    // The even size checked here is what lets unit_at read two bytes at every position the loop
    // reaches.
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit_at = [&](std::size_t pos) -> char32_t {
        const char32_t first = byte_at(bytes, pos);
        const char32_t second = byte_at(bytes, pos + 1);
        return order == Utf16Order::LittleEndian ? (second << 8) | first : (first << 8) | second;
    };
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size(); pos += 2) {
        const char32_t unit = unit_at(pos);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;  // a low surrogate must follow a high one
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate as the last unit has no partner, so the text is cut off.
            if (pos + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const char32_t low = unit_at(pos + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low surrogate; the loop's own step skips the high one.
            pos += 2;
            continue;
        }
        append_utf8(text, unit);
    }
    return text;
}

// Every byte has a character in this code page, so this cannot fail and can serve as a last
// resort.
std::string decode_cp850(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            text.push_back(byte);
        } else {
            append_utf8(text, CP850_HIGH[b - 0x80]);
        }
    }
    return text;
}

std::string decode_console_text(std::string_view bytes) {
    const std::string_view without_bom = strip_utf8_bom(bytes);
    // UTF-8 is tried first because its strict pattern rarely fits other encodings by chance, while
    // a single-byte code page would accept UTF-8 bytes and garble them.
    if (is_valid_utf8(without_bom)) {
        return std::string{without_bom};
    }
    // From here on the original bytes are used, including a leading mark, since the input has
    // proved not to be UTF-8.
    if (auto text = platform::decode_oem_code_page(bytes)) {
        return std::move(*text);
    }
    return decode_cp850(bytes);
}

std::optional<std::string> decode_windows_1252(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
        const unsigned char b = byte_at(bytes, pos);
        if (b >= 0x80 && b <= 0x9F) {
            const char32_t c = CP1252_HIGH_CONTROLS[b - 0x80];
            // One undefined byte rejects the whole text, which tells the caller to try another
            // encoding.
            if (c == 0) {
                return std::nullopt;
            }
            append_utf8(text, c);
        } else {
            // Outside 0x80 to 0x9F the byte value is the code point itself: 0xE4 is U+00E4.
            append_utf8(text, b);
        }
    }
    return text;
}

std::string encode_windows_1252(std::string_view utf8, char replacement) {
    std::string bytes;
    bytes.reserve(utf8.size());
    append_windows_1252(bytes, utf8, replacement);
    return bytes;
}

std::size_t append_windows_1252(std::string& out, std::string_view utf8, char replacement,
                                std::size_t max_bytes) {
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < utf8.size() && written < max_bytes; ++written) {
        const auto c = static_cast<unsigned char>(utf8[pos]);
        if (c < 0x80) {
            // A run of ASCII is the same bytes in Windows-1252: copied at once.
            const std::size_t run_limit = pos + std::min(utf8.size() - pos, max_bytes - written);
            std::size_t run_end =
                std::min(skip_plain_words<true>(utf8.substr(0, run_limit), pos + 1), run_limit);
            while (run_end < run_limit && static_cast<unsigned char>(utf8[run_end]) < 0x80) {
                ++run_end;
            }
            out.append(utf8, pos, run_end - pos);
            written += run_end - pos - 1;
            pos = run_end;
            continue;
        }
        const Utf8Unit unit = read_utf8(utf8, pos);
        const auto b = unit.valid ? cp1252_byte(unit.code_point) : std::nullopt;
        out += b ? static_cast<char>(*b) : replacement;
        pos += unit.length;
    }
    return written;
}

std::string decode_text(std::string_view bytes) {
    const std::string_view without_bom = strip_utf8_bom(bytes);
    // Strict UTF-8 has to come before Windows-1252, which rejects only five byte values and would
    // turn "ä" (C3 A4) into "Ã¤".
    if (auto text = decode_utf8_strict(without_bom)) {
        return std::move(*text);
    }
    // Windows-1252 reads the original bytes: a byte order mark in front of
    // bytes that are not UTF-8 after all is just three more characters.
    if (auto text = decode_windows_1252(bytes)) {
        return std::move(*text);
    }
    // Reached only when the bytes hold one of those five undefined values.
    if (auto text = platform::decode_ansi_code_page(bytes)) {
        return std::move(*text);
    }
    return decode_utf8_replace(without_bom);
}

}  // namespace planwarte::util
