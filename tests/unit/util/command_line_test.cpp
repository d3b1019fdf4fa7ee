/*
 * Checks how a Windows command line is taken apart into arguments and put together again. Tables
 * of raw texts and expected lists cover split_arguments, then split_command_line, which treats the
 * program name separately. The last test builds lines with windows_command_line and feeds them
 * back through split_arguments, so quoting and splitting have to agree.
 */
#include "planwarte/util/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace planwarte::util {
namespace {

using Arguments = std::vector<std::string>;

// Before a quote, each pair of backslashes gives one, and an odd one left over makes the quote
// literal: three give \", four give two and the quote opens or closes. Elsewhere backslashes stay
// as they are. A doubled quote inside quotes gives one quote and the quoted part goes on.
TEST(SplitArguments, FollowsTheRulesOfTheWindowsRuntime) {
    const struct {
        const char* text;
        Arguments arguments;
    } cases[] = {
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {R"(-m "Nacht sicherung"  -i)", {"-m", "Nacht sicherung", "-i"}},
        {"\t eins\tzwei  ", {"eins", "zwei"}},
        {R"("" x)", {"", "x"}},
        {R"(C:\ D:\ /MIR)", {R"(C:\)", R"(D:\)", "/MIR"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_arguments(c.text), c.arguments);
    }
}

// A quoted name ends at the next quote, an unquoted one at the first white space. What follows
// obeys the rules of split_arguments.
TEST(SplitCommandLine, ReadsTheProgramNameByItsOwnRule) {
    const struct {
        const char* text;
        Arguments arguments;
    } cases[] = {
        {R"("C:\Program Files\SyncBackFree.exe" -m "Profil")",
         {R"(C:\Program Files\SyncBackFree.exe)", "-m", "Profil"}},
        // In the program name a backslash before a quote escapes nothing.
        {R"("C:\Werkzeuge\" weiter)", {R"(C:\Werkzeuge\)", "weiter"}},
        {R"(C:\Program Files\x.exe Profil)", {R"(C:\Program)", R"(Files\x.exe)", "Profil"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {"  prog", {"prog"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_command_line(c.text), c.arguments);
    }
}

// Only an empty argument or one with white space is wrapped. Backslashes at its end are then
// doubled, or they would escape the closing quote. An inner quote is escaped even without
// wrapping, so a\"b becomes a\\\"b.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsItAndSplitsBackExactly) {
    const struct {
        Arguments arguments;
        const char* line;
    } cases[] = {
        {{"--privileged-task-operation", "C:\\Daten\\a.json"},
         "--privileged-task-operation C:\\Daten\\a.json"},
        {{"C:\\Program Files\\x.json"}, "\"C:\\Program Files\\x.json\""},
        {{""}, "\"\""},
        {{"", "x", ""}, "\"\" x \"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"C:\\Mein Ordner\\"}, "\"C:\\Mein Ordner\\\\\""},
        {{"C:\\Ordner\\"}, "C:\\Ordner\\"},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"a\\\\b"}, "a\\\\b"},
        {{"\\\\server\\share"}, "\\\\server\\share"},
        {{"Prüfung", "ß"}, "Prüfung ß"},
        {{"Prüfung 日本"}, "\"Prüfung 日本\""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(windows_command_line(c.arguments), c.line);
        // What the started program's runtime makes of it.
        EXPECT_EQ(split_arguments(windows_command_line(c.arguments)), c.arguments);
    }
}

}  // namespace
}  // namespace planwarte::util
