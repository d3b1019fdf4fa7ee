#include "planwarte/util/case_fold.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace planwarte::util {
namespace {

TEST(CaseFoldTest, SpellsOutWhatLowerCasingLeaves) {
    EXPECT_EQ(case_fold("Straße"), "strasse");
    EXPECT_EQ(case_fold("STRASSE"), "strasse");
    EXPECT_EQ(case_fold("ÄRGER"), "ärger");
    EXPECT_LT(case_fold("Straße"), case_fold("Strasst"));
    EXPECT_EQ(case_fold("ΟΔΟΣ"), case_fold("οδος"));  // final and small sigma meet
}

TEST(CaseFoldTest, FoldsEveryScriptFully) {
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"STRAẞE", "strasse"},            // capital sharp s, as "ß"
        {"Maße MASSE", "masse masse"},
        {"ΣΊΣΥΦΟΣ ς", "σίσυφοσ σ"},       // final sigma
        {"ǅemal Ǆ ǆ", "ǆemal ǆ ǆ"},       // titlecase digraph
        {"ﬁle ﬀ ŉ", "file ff ʼn"},        // ligatures and n with apostrophe
        {"\u0390", "\u03B9\u0308\u0301"},  // one code point to three
        {"ԱՐԱՄ", "արամ"},                 // Armenian
        {"\uABB3\uAB83\uAB79", "\u13E3\u13B3\u13A9"},  // Cherokee folds to its capitals
        {"ᲛᲐᲠᲢᲘ", "მარტი"},               // Georgian Mtavruli
        {"𐐀𐐁 Ａｂ", "𐐨𐐩 ａｂ"},            // Deseret (four bytes), fullwidth
        {"\u0130", "i\u0307"},  // dotted capital I: i and a combining dot
        {"\u00B5 \u017F \u212A \u212B", "\u03BC s k \u00E5"},  // micro, long s, Kelvin, Ångström
        {"Windows-Aufgabenplanung", "windows-aufgabenplanung"},
        {"bad \xff Ä \xc3", "bad \xff ä \xc3"},  // stray bytes pass unchanged
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(case_fold(c.text), c.folded);
    }
}

TEST(CaseFoldTest, SortsFoldedTextsTogether) {
    std::vector<std::string> names = {"Strasse 2", "STRAẞE 1", "straße 3", "Straßburg"};
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return case_fold(a) < case_fold(b);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Straßburg", "STRAẞE 1", "Strasse 2", "straße 3"}));
}

}  // namespace
}  // namespace planwarte::util
