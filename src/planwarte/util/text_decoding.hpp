#pragma once

// Turning bytes of unknown or known encoding into UTF-8 text, and UTF-8 back
// into Windows-1252 for the export formats that need it. Every std::string
// that leaves this module as "text" is valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace planwarte::util {

// True when the bytes are well-formed UTF-8 (the rules of decode_utf8_strict).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `pos`, or 0 when
// the bytes there do not form one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Appends code point `c` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t c);

// The bytes unchanged when they are valid UTF-8: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated sequence.
// nullopt otherwise. A byte order mark is kept; see strip_utf8_bom.
std::optional<std::string> decode_utf8_strict(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subpart (the longest prefix of a
// well-formed sequence that cannot be completed, or one stray byte) replaced
// by one U+FFFD. Valid input comes back unchanged.
std::string decode_utf8_replace(std::string_view bytes);

// The bytes without one leading UTF-8 byte order mark (EF BB BF), if any.
std::string_view strip_utf8_bom(std::string_view bytes);

// Byte order of UTF-16 code units.
enum class Utf16Order { LittleEndian, BigEndian };

// The byte order announced by a leading UTF-16 byte order mark (FF FE little
// endian, FE FF big endian); nullopt when the bytes start with neither.
std::optional<Utf16Order> utf16_bom_order(std::string_view bytes);

// UTF-16 code units in the given byte order, as UTF-8. nullopt for an odd
// number of bytes or a surrogate without its partner. A byte order mark is
// not removed: it comes out as U+FEFF like any other character.
std::optional<std::string> decode_utf16_strict(std::string_view bytes, Utf16Order order);

// Windows-1252 bytes as UTF-8. nullopt when a byte has no character in that
// code page (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<std::string> decode_windows_1252(std::string_view bytes);

// UTF-8 text as Windows-1252 bytes. Every code point without a Windows-1252
// byte, and every invalid UTF-8 subpart, becomes `replacement`.
std::string encode_windows_1252(std::string_view utf8, char replacement = '?');
// The same appended to `out`, at most `max_bytes` of it (each character
// gives one byte); returns how many bytes were appended.
std::size_t append_windows_1252(std::string& out, std::string_view utf8, char replacement,
                                std::size_t max_bytes = std::string_view::npos);

// Code page 850 bytes as UTF-8; every byte has a character there. The OEM
// code page of Western European Windows, the German one among them.
std::string decode_cp850(std::string_view bytes);

// What a Windows console program (powershell.exe) wrote into a pipe, as
// UTF-8: the bytes as they are when they are UTF-8 (a leading byte order
// mark dropped), else read in the system's OEM code page, in which such
// programs write their own messages, and where the system has none (every
// non-Windows system, where only stand-ins answer) in code page 850.
std::string decode_console_text(std::string_view bytes);

// Text of an undeclared encoding as UTF-8. The first of these that reads all
// bytes without error wins: UTF-8 (a leading byte order mark dropped),
// Windows-1252, the system's ANSI code page (only where the system has one).
// When all fail: UTF-8 with replacement characters, byte order mark dropped.
std::string decode_text(std::string_view bytes);

}  // namespace planwarte::util
