// Task folders, full names, the checks of a new name, suggestions for a free
// name and folder-safe task ids, each as a table of cases.

#include "planwarte/task_changes/task_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {
namespace {

// A normalized folder starts and ends with one backslash, has its outer blanks trimmed and its
// forward slashes turned round. Empty, blank and slash-only input mean the root, "\".
// full_task_name needs that form to join the parts without checking for separators: "Sicherung"
// becomes "\Sicherung\", and the trimmed name is put behind it.
TEST(TaskNames, FoldersAndFullNames) {
    struct Case {
        std::string folder;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"", "\\"},
                                           {"  ", "\\"},
                                           {"\\", "\\"},
                                           {"\\A\\B", "\\A\\B\\"},
                                           {"A/B", "\\A\\B\\"},
                                           {"Wartung/Nacht", "\\Wartung\\Nacht\\"},
                                           {" \\Sicherung\\ ", "\\Sicherung\\"},
                                           {"/", "\\"}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(normalize_folder(c.folder), c.expected);
    }
    EXPECT_EQ(full_task_name("", " Nachtlauf "), "\\Nachtlauf");
    EXPECT_EQ(full_task_name("Sicherung", "Nachtlauf"), "\\Sicherung\\Nachtlauf");
    // An empty name is not refused here; what comes back is the bare folder with its closing
    // backslash.
    EXPECT_EQ(full_task_name("\\Sicherung\\", ""), "\\Sicherung\\");
}

// Refusals share the code and the status, so the message is what tells which rule was hit first.
// An accepted name is returned trimmed.
TEST(TaskNames, ValidationRefusesInTheGivenOrder) {
    const std::string empty = "Der neue Aufgabenname darf nicht leer sein.";
    const std::string dots = "Dieser Aufgabenname ist unter Windows nicht zulässig.";
    const std::string too_long = "Der neue Aufgabenname ist zu lang (höchstens 238 Zeichen).";
    const std::string bad_character =
        "Der Name enthält ein unzulässiges Zeichen. Nicht erlaubt sind \\ / : * ? \" < > | und "
        "Steuerzeichen.";
    const std::string bad_end = "Der Aufgabenname darf nicht mit Leerzeichen oder Punkt enden.";
    struct Case {
        std::string name;
        std::string message;  // empty: accepted
        std::string accepted = {};
    };
    // Trimming comes before the rules, so " .. " reaches them as "..". That also ends in a dot,
    // and its message shows that the dot names are tested before the end of the name.
    std::vector<Case> cases = {
        {"", empty},
        {" \t ", empty},
        {".", dots},
        {" .. ", dots},
        {std::string(239, 'a'), too_long},
        // Characters, not bytes: 238 umlauts are 476 bytes and still pass.
        {std::string(238, 'a'), "", std::string(238, 'a')},
        {[] { std::string s; for (int i = 0; i < 238; ++i) s += "ä"; return s; }(), "",
         [] { std::string s; for (int i = 0; i < 238; ++i) s += "ä"; return s; }()},
        // Too long wins over a bad character, which wins over a bad end.
        {std::string(239, '*'), too_long},
        {"a:b.", bad_character},
        {"mit\tTab", bad_character},
        {"Zeile\nUmbruch", bad_character},
        {"Ende.", bad_end},
        {"  Sicherung Nacht  ", "", "Sicherung Nacht"},
        {"Straße (2)", "", "Straße (2)"},
    };
    // The character stands between two letters, out of reach of both the trimming and the rule
    // about the end.
    for (const char c : std::string("\\/:*?\"<>|")) {
        cases.push_back({std::string("a") + c + "b", bad_character});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted names leave the loop here, because the code below expects an exception.
        if (c.message.empty()) {
            EXPECT_EQ(validate_task_name(c.name), c.accepted);
            continue;
        }
        try {
            validate_task_name(c.name);
            ADD_FAILURE() << "angenommen";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), "invalid_name");
            EXPECT_EQ(error.status(), 409);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(TaskNames, SuggestionsAreFreeUnderCaseFoldingAndNeverTooLong) {
    // Cutting this to make room for " (2)" leaves 238 - 4 = 234 characters, of which the last four
    // are blanks. They are dropped as well, so the suggestion has 230 + 4 = 234 characters.
    const std::string long_name = std::string(230, 'x') + "    abcd";  // 238 characters
    struct Case {
        const char* label;
        std::string requested;
        std::vector<std::string> existing;
        std::string expected;
    };
    // A counter at the end of the requested name is taken off before counting: "Backup (2)" goes
    // back to "Backup", where 2 is taken and 3 is free. "(5)" would leave nothing in front of its
    // counter, so it is kept whole and gets a second one.
    const std::vector<Case> cases = {
        {"frei", "Backup", {"Andere"}, "Backup"},
        {"belegt, andere Schreibung", "Backup", {"backup"}, "Backup (2)"},
        {"Zähler vorhanden", "Backup (2)", {"Backup (2)", "Backup"}, "Backup (3)"},
        {"Lücke", "Backup", {"BACKUP", "backup (2)", "Backup (3)"}, "Backup (4)"},
        {"ß gefaltet", "STRASSE", {"Straße"}, "STRASSE (2)"},
        {"nur Zähler", "(5)", {"(5)"}, "(5) (2)"},
        {"238 Zeichen", long_name, {long_name}, std::string(230, 'x') + " (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string suggested = suggest_unique_name(c.requested, c.existing);
        EXPECT_EQ(suggested, c.expected);
        // size() counts bytes, which equals characters here because the suggestions are plain
        // ASCII. A case with umlauts would need a character count.
        EXPECT_LE(suggested.size(), 238u);
    }
    // A stem of exactly 234 characters before the cut loses nothing.
    const std::string exact(238, 'y');
    EXPECT_EQ(suggest_unique_name(exact, {exact}), std::string(234, 'y') + " (2)");
    // Ten and more need a longer suffix and a shorter stem.
    std::vector<std::string> taken{exact};
    // The suffixes 2 to 9 are four characters long and share a stem of 234. " (10)" has five,
    // which leaves 238 - 5 = 233.
    for (int n = 2; n <= 9; ++n) {
        taken.push_back(std::string(234, 'y') + " (" + std::to_string(n) + ")");
    }
    EXPECT_EQ(suggest_unique_name(exact, taken), std::string(233, 'y') + " (10)");
}

// A run of unsuitable characters becomes one hyphen, so ":\" yields a single one, as does the
// two-byte "ä". Dots and hyphens at the ends are dropped, a result with nothing left falls back to
// "windows-task", and the length stops at 80.
TEST(TaskNames, SafeFolderNames) {
    struct Case {
        std::string id;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"windows:\\ordner\\sicherung täglich", "windows-ordner-sicherung-t-glich"},
             {"...---", "windows-task"},
             {"", "windows-task"},
             {":\\//", "windows-task"},
             {".versteckt.", "versteckt"},
             {"a_b.c-d", "a_b.c-d"},
             {std::string(100, 'z'), std::string(80, 'z')},
         }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(safe_folder_name(c.id), c.expected);
    }
}

// Null turns into empty text and a boolean into "True" with a capital letter, unlike its JSON
// spelling.
TEST(TaskNames, ValuesAsText) {
    EXPECT_EQ(value_as_text(util::Json("Text")), "Text");
    EXPECT_EQ(value_as_text(util::Json()), "");
    EXPECT_EQ(value_as_text(util::Json(12)), "12");
    EXPECT_EQ(value_as_text(util::Json(true)), "True");
    util::Json row = util::Json::object();
    row["name"] = "Sicherung";
    EXPECT_EQ(row_text(row, "name"), "Sicherung");
    EXPECT_EQ(row_text(row, "folder"), "");
    // A row that is no object reads as empty text, just like a missing key, instead of throwing.
    EXPECT_EQ(row_text(util::Json::array(), "name"), "");
}

}  // namespace
}  // namespace planwarte::task_changes
