/*
 * Checks to_lower and trim against literal UTF-8 inputs. Lowering must keep one code point per
 * code point.
 */
#include "planwarte/util/text.hpp"

#include <gtest/gtest.h>

namespace planwarte::util {
namespace {

TEST(ToLower, LowersLettersOfTheCommonScriptsOnePerCodePoint) {
    // The sharp s pair shows both directions: ß stays and capital ẞ becomes ß, not ss. The bytes
    // ff and c3 are no valid UTF-8 there and must come through unchanged.
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"Windows-Aufgabenplanung", "windows-aufgabenplanung"},
        {"ÄÖÜ äöü ß ẞ", "äöü äöü ß ß"},
        {"ÀÉÎÕØÞ×", "àéîõøþ×"},
        {"ŁÓDŹ ŽĎĽ Ÿ", "łódź žďľ ÿ"},
        {"ΑΘΗΝΑ Ά", "αθηνα ά"},
        {"МОСКВА Ёж", "москва ёж"},
        {"İı", "iı"},
        {"\\Backup\\Nacht 2", "\\backup\\nacht 2"},
        {"bad \xff\xc3 bytes", "bad \xff\xc3 bytes"},
        {"😀 Ω", "😀 ω"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_lower(c.text), c.lower);
    }
}

TEST(Trim, RemovesAsciiWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("  \t Wert \r\n"), "Wert");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace planwarte::util
