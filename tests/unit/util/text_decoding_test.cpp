/*
 * Checks the conversions between UTF-8, UTF-16, Windows-1252 and code page 850 with tables of byte
 * strings and expected UTF-8 text. The strict decoders give std::nullopt for malformed input,
 * while the replacing one puts in U+FFFD and carries on. decode_text and decode_console_text
 * choose an encoding from the bytes themselves, so their cases show which reading wins. The loops
 * name the current case with SCOPED_TRACE, so a failure can be matched to its table row.
 */
#include "planwarte/util/text_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "planwarte/platform/platform.hpp"

namespace planwarte::util {
namespace {

// Byte strings are spelled out with escapes so that the expectation does not
// depend on how this source file itself is encoded.
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

struct DecodeCase {
    // Shown by SCOPED_TRACE when a check fails.
    const char* name;
    // A plain literal ends at its first NUL, so cases with embedded NULs need the constructor that
    // takes a length.
    std::string bytes;
    // std::nullopt stands for rejected input. Tests of functions that return text for any input
    // dereference this field, so their tables must fill it in every row.
    std::optional<std::string> expected;
};

TEST(DecodeText, PicksTheFirstEncodingThatReadsAllBytes) {
    // UTF-8 has to be tried first, because its bytes would also pass as Windows-1252. The byte
    // order mark is dropped only if the whole text is UTF-8: followed by 0xFC it reads as three
    // Windows-1252 characters. Literals are split before letters such as e, since a hex escape
    // would swallow them as further digits.
    const DecodeCase cases[] = {
        {"umlaut word in Windows-1252", "Gr\xFC\xDF" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"capital umlauts in Windows-1252", "\xC4nderung \xD6l \xDC" "ber",
         "\xC3\x84nderung \xC3\x96l \xC3\x9C" "ber"},
        {"euro sign 0x80 in Windows-1252", "5 \x80", "5 \xE2\x82\xAC"},
        {"UTF-8 without byte order mark", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"UTF-8 with byte order mark", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e",
         "Gr\xC3\xBC\xC3\x9F" "e"},
        {"byte order mark alone", "\xEF\xBB\xBF", ""},
        {"empty", "", ""},
        {"byte order mark before Windows-1252 bytes", "\xEF\xBB\xBF\xFC",
         "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBC"},
        {"ASCII", "Sicherung 07:30", "Sicherung 07:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_text(c.bytes), *c.expected);
    }
}

// In the last case 0x9D gives one replacement and the cut-off pair E2 82 gives a single second
// one, hence two in all.
TEST(DecodeText, FallsBackToReplacementWhenNoEncodingReadsTheBytes) {
    // 0x81 is undefined in Windows-1252 and not UTF-8 either. Only a
    // system with an ANSI code page may still read it.
    const DecodeCase cases[] = {
        {"undefined byte", "a\x81z", std::string("a") + REPLACEMENT + "z"},
        {"byte order mark dropped", "\xEF\xBB\xBF" "a\x9D", std::string("a") + REPLACEMENT},
        {"undefined byte and truncated sequence", "\x9D\xE2\x82",
         std::string(REPLACEMENT) + REPLACEMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectation follows the system: where an ANSI code page can read the bytes, its text
        // must win over the replacement characters.
        const auto ansi = platform::decode_ansi_code_page(c.bytes);
        EXPECT_EQ(decode_text(c.bytes), ansi ? *ansi : *c.expected);
    }
}

TEST(DecodeUtf8Strict, AcceptsWellFormedAndRejectsEveryMalformedShape) {
    // Accepted input comes back byte for byte, including a byte order mark. The limits are tested
    // from both sides: F4 8F BF BF is U+10FFFF and passes, F4 90 80 80 would be U+110000 and
    // fails. ED A0 80 and ED BF BF are U+D800 and U+DFFF, the ends of the surrogate range. C0 AF
    // is a slash (0x2F) in more bytes than it needs.
    const DecodeCase cases[] = {
        {"ASCII", "abc", "abc"},
        {"two-byte", "\xC3\xA4", "\xC3\xA4"},
        {"three-byte euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"byte order mark is kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"overlong slash, two bytes", "\xC0\xAF", std::nullopt},
        {"overlong slash, three bytes", "\xE0\x80\xAF", std::nullopt},
        {"overlong slash, four bytes", "\xF0\x80\x80\xAF", std::nullopt},
        {"encoded high surrogate", "\xED\xA0\x80", std::nullopt},
        {"encoded low surrogate", "\xED\xBF\xBF", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"lead byte F5", "\xF5\x80\x80\x80", std::nullopt},
        {"truncated at the end", "ok\xE2\x82", std::nullopt},
        {"truncated before ASCII", "\xC3x", std::nullopt},
        {"lone continuation byte", "\x80", std::nullopt},
        {"Windows-1252 umlaut", "\xFC", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_strict(c.bytes), c.expected);
    }
}

TEST(DecodeUtf8Replace, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::string r = REPLACEMENT;
    // E2 82 is a proper start of a three-byte character, so it is replaced as one unit. C0 can
    // start nothing, and after ED the byte A0 is out of range, so each of those bytes is replaced
    // singly. In E2 82 C3 A4 decoding resumes at C3, the byte that broke the sequence, and the
    // valid character survives.
    const DecodeCase cases[] = {
        {"valid text unchanged", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"stray byte", "a\xFF" "b", "a" + r + "b"},
        {"truncated three-byte sequence is one subpart", "\xE2\x82x", r + "x"},
        {"truncated four-byte sequence is one subpart", "\xF0\x9F\x98", r},
        {"overlong: every byte on its own", "\xC0\xAF", r + r},
        {"surrogate: every byte on its own", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF: every byte on its own", "\xF4\x90\x80\x80", r + r + r + r},
        {"valid character after a broken one", "\xE2\x82\xC3\xA4", r + "\xC3\xA4"},
        {"byte order mark is kept", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_replace(c.bytes), *c.expected);
    }
}

struct Utf16Case {
    const char* name;
    std::string little_endian;  // the big-endian form is derived by swapping
    std::optional<std::string> expected;
};

// Turns little-endian units into big-endian ones. The last byte of an odd-sized string stays in
// place, so the length remains odd and the case is still rejected.
std::string swap_pairs(std::string bytes) {
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty string.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

TEST(DecodeUtf16Strict, ReadsBothByteOrdersAndRejectsBrokenUnits) {
    // The surrogate pair is D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
    // is valid only directly before a low one, and a low one only after a high one, which the last
    // four cases break in turn. The lengths are given because most of these strings contain NULs.
    const Utf16Case cases[] = {
        {"umlaut word", std::string("G\0r\0\xFC\0\xDF\0" "e\0", 10), "Gr\xC3\xBC\xC3\x9F" "e"},
        {"euro sign", std::string("\xAC\x20", 2), "\xE2\x82\xAC"},
        {"surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {"byte order mark is kept", std::string("\xFF\xFEx\0", 4), "\xEF\xBB\xBFx"},
        {"NUL character", std::string("\0\0", 2), std::string("\0", 1)},
        {"empty", "", ""},
        {"odd byte count", std::string("x\0y", 3), std::nullopt},
        {"high surrogate at the end", std::string("x\0\x3D\xD8", 4), std::nullopt},
        {"high surrogate before a letter", std::string("\x3D\xD8x\0", 4), std::nullopt},
        {"two high surrogates", std::string("\x3D\xD8\x3D\xD8", 4), std::nullopt},
        {"lone low surrogate", std::string("\x00\xDEx\0", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf16_strict(c.little_endian, Utf16Order::LittleEndian), c.expected);
        EXPECT_EQ(decode_utf16_strict(swap_pairs(c.little_endian), Utf16Order::BigEndian),
                  c.expected);
    }
}

TEST(Utf16BomOrder, TellsTheOrderFromTheFirstTwoBytes) {
    EXPECT_EQ(utf16_bom_order("\xFF\xFE<\0"), Utf16Order::LittleEndian);
    EXPECT_EQ(utf16_bom_order("\xFE\xFF\0<"), Utf16Order::BigEndian);
    // The UTF-8 mark says nothing about a UTF-16 order, and a single byte is too short to hold
    // either mark.
    EXPECT_EQ(utf16_bom_order("\xEF\xBB\xBF<"), std::nullopt);
    EXPECT_EQ(utf16_bom_order("\xFF"), std::nullopt);
    EXPECT_EQ(utf16_bom_order("<?xml"), std::nullopt);
}

TEST(DecodeWindows1252, MapsTheTypographicRangeAndRejectsUndefinedBytes) {
    // From 0xA0 on the byte equals the code point, so 0xFF becomes U+00FF. The range from 0x80 to
    // 0x9F needs a table, as in 0x9F to U+0178. One undefined byte rejects the whole text, even
    // after a valid letter.
    const DecodeCase cases[] = {
        {"euro 0x80", "\x80", "\xE2\x82\xAC"},
        {"low quote 0x82", "\x82", "\xE2\x80\x9A"},
        {"en dash 0x96", "\x96", "\xE2\x80\x93"},
        {"trade mark 0x99", "\x99", "\xE2\x84\xA2"},
        {"Y with diaeresis 0x9F", "\x9F", "\xC5\xB8"},
        {"no-break space 0xA0", "\xA0", "\xC2\xA0"},
        {"sharp s 0xDF", "\xDF", "\xC3\x9F"},
        {"y with diaeresis 0xFF", "\xFF", "\xC3\xBF"},
        {"undefined 0x81", "a\x81", std::nullopt},
        {"undefined 0x8D", "\x8D", std::nullopt},
        {"undefined 0x8F", "\x8F", std::nullopt},
        {"undefined 0x90", "\x90", std::nullopt},
        {"undefined 0x9D", "\x9D" "a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_windows_1252(c.bytes), c.expected);
    }
}

TEST(EncodeWindows1252, IsTheInverseOfDecodingForEveryDefinedByte) {
    int defined = 0;
    // value is an int so that the loop can reach 256 and end; an unsigned char would wrap to 0.
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const auto text = decode_windows_1252(byte);
        if (!text) {
            continue;
        }
        ++defined;
        SCOPED_TRACE(value);
        EXPECT_EQ(encode_windows_1252(*text), byte);
    }
    // 256 values less the five undefined ones from the test above. Without this count, a decoder
    // that rejected everything would skip every round and pass.
    EXPECT_EQ(defined, 251);
}

TEST(EncodeWindows1252, ReplacesWhatTheCodePageCannotHold) {
    const struct {
        const char* name;
        std::string utf8;
        char replacement;
        std::string expected;
    } cases[] = {
        {"German text with dash and euro", "Z\xC3\xBCrich \xE2\x80\x93 5 \xE2\x82\xAC", '?',
         "Z\xFCrich \x96 5 \x80"},
        {"CJK characters", "\xE6\x97\xA5\xE6\x9C\xAC", '?', "??"},
        {"emoji with own replacement", "a\xF0\x9F\x98\x80" "b", '_', "a_b"},
        {"C1 control has no byte", "\xC2\x81", '?', "?"},
        {"invalid UTF-8 subpart", "a\xE2\x82" "b", '?', "a?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_windows_1252(c.utf8, c.replacement), c.expected);
    }
}

}  // namespace
}  // namespace planwarte::util

namespace planwarte::util {
namespace {

TEST(DecodeCp850, ReadsEveryByteAsItsCharacter) {
    // The expected texts are written as plain characters, unlike the escaped ones above, so they
    // depend on this source being compiled as UTF-8.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Ausf\x81hrungsrichtlinie", "Ausführungsrichtlinie"},
        {"\x84\x94\x81\xE1\x8E\x99\x9A", "äöüßÄÖÜ"},
        // Where code page 850 differs from 437: accented capitals, not
        // Greek letters or box corners.
        {"\xB5\xD6\xE0", "ÁÍÓ"},
        {"\xC9\xCD\xBB", "╔═╗"},
        {"\xD5\xFF\x9F", "ı\u00A0ƒ"},
        {"ASCII bleibt: ~{}|\t\r\n", "ASCII bleibt: ~{}|\t\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_cp850(c.bytes), c.text);
    }
    // No byte is left without a character, so any bytes give valid UTF-8.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_TRUE(is_valid_utf8(decode_cp850(all)));
    // U+FFFD is itself valid UTF-8, so the validity check alone would not notice a byte that was
    // merely replaced.
    EXPECT_EQ(decode_cp850(all).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(DecodeConsoleText, TakesUtf8AsItIsAndEverythingElseAsOemCodePage) {
    // The choice is made for the text as a whole. A single 0x81 makes it invalid as UTF-8, so the
    // code page reads all of it and gives ü. C3 followed by a blank is an incomplete sequence, and
    // the code page reads C3 as a box-drawing character.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8 of the scripts", "Aufgabenordner \xC3\xBC" "ber", "Aufgabenordner über"},
        {"byte order mark dropped", "\xEF\xBB\xBF" "Gr\xC3\xB6\xC3\x9F" "e", "Größe"},
        // On this system no OEM code page exists: code page 850 stands in.
        {"PowerShell's own error", "Die Datei kann nicht geladen werden (Ausf\x81hrung)",
         "Die Datei kann nicht geladen werden (Ausführung)"},
        {"a lone UTF-8 lead byte is no UTF-8", "\xC3 x", "├ x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_console_text(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace planwarte::util
