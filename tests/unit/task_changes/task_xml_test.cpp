// Exported task XML as a tree: reading it in every encoding schtasks.exe
// uses, with and without the task namespace, the changes the rename makes,
// and the two forms it is written in. The real task definitions of
// ../shared/samples are read too, where that folder exists.

#include "planwarte/task_changes/task_xml.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "support/scripted_schtasks.hpp"
#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

namespace fs = std::filesystem;
using test_support::utf16le;

// Has to stand above DEFINITION and CANONICAL. Both are put together from it at program start, and
// constants in one source file are initialised from top to bottom.
const std::string NS = "http://schemas.microsoft.com/windows/2004/02/mit/task";

// Contains on purpose what the canonical form treats specially: a declaration, a comment before
// the root, CRLF line ends, a blank inside an empty element, and an escaped ampersand.
const std::string DEFINITION =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    "<!-- von Hand -->\r\n"
    "<Task version=\"1.2\" xmlns=\"" + NS + "\">\r\n"
    "  <RegistrationInfo>\r\n"
    "    <URI>\\Alt</URI>\r\n"
    "  </RegistrationInfo>\r\n"
    "  <Settings>\r\n"
    "    <Enabled>true</Enabled>\r\n"
    "    <Hidden />\r\n"
    "  </Settings>\r\n"
    "  <Actions Context=\"Author\">\r\n"
    "    <Exec><Command>a &amp; b</Command></Exec>\r\n"
    "  </Actions>\r\n"
    "</Task>\r\n";

// Compared with DEFINITION, the declaration, the comment before the root and the final line end
// are gone, CRLF has become LF, and "<Hidden />" is written as "<Hidden/>". Indentation, attribute
// order and the escaped ampersand remain.
const std::string CANONICAL =
    "<Task version=\"1.2\" xmlns=\"" + NS + "\">\n"
    "  <RegistrationInfo>\n"
    "    <URI>\\Alt</URI>\n"
    "  </RegistrationInfo>\n"
    "  <Settings>\n"
    "    <Enabled>true</Enabled>\n"
    "    <Hidden/>\n"
    "  </Settings>\n"
    "  <Actions Context=\"Author\">\n"
    "    <Exec><Command>a &amp; b</Command></Exec>\n"
    "  </Actions>\n"
    "</Task>";

TEST(TaskXml, EveryEncodingOfTheExportGivesTheSameCanonicalForm) {
    struct Case {
        const char* label;
        std::string raw;
    };
    // The declaration claims UTF-16 in all four cases, including the two in UTF-8. The encoding
    // must therefore be found from the bytes themselves, with or without a byte order mark.
    const std::vector<Case> cases = {
        {"UTF-16 LE mit Marke", utf16le(DEFINITION, true)},
        {"UTF-16 LE ohne Marke", utf16le(DEFINITION, false)},
        {"UTF-8", DEFINITION},
        {"UTF-8 mit Marke", "\xEF\xBB\xBF" + DEFINITION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const pugi::xml_document tree = parse_task_xml(c.raw);
        EXPECT_EQ(canonical(tree.document_element()), CANONICAL);
    }
}

TEST(TaskXml, APrefixedNamespaceIsWrittenAsTheDefaultOne) {
    const std::string prefixed = "<t:Task xmlns:t=\"" + NS + "\" version=\"1.4\">"
                                 "<t:Settings><t:Enabled>false</t:Enabled></t:Settings>"
                                 "<t:Actions><t:Exec/></t:Actions></t:Task>";
    pugi::xml_document tree = parse_task_xml(prefixed);
    // A node is only a handle into the document, so the change made through root below alters
    // tree, and tree has to outlive it.
    const pugi::xml_node root = tree.document_element();
    EXPECT_FALSE(enabled(root));
    // The source has no RegistrationInfo. The call creates it ahead of Settings and in the task's
    // namespace, otherwise the canonical form would not show it as a plain element like its
    // neighbours.
    set_text(registration_info(root), "URI", "\\Neu");
    EXPECT_EQ(canonical(root), "<Task xmlns=\"" + NS + "\" version=\"1.4\">"
                               "<RegistrationInfo><URI>\\Neu</URI></RegistrationInfo>"
                               "<Settings><Enabled>false</Enabled></Settings>"
                               "<Actions><Exec/></Actions></Task>");
}

TEST(TaskXml, WithoutNamespaceElementsAreFoundAlike) {
    pugi::xml_document tree = parse_task_xml("<Task><Settings><Enabled>0</Enabled></Settings></Task>");
    const pugi::xml_node root = tree.document_element();
    EXPECT_FALSE(enabled(root));
    // With no namespace on the root the name comes back without any prefix, so lookups work by the
    // bare element name, and the canonical form adds no xmlns either.
    EXPECT_EQ(qualified(root, "Settings"), "Settings");
    EXPECT_EQ(canonical(root), "<Task><Settings><Enabled>0</Enabled></Settings></Task>");
}

TEST(TaskXml, UnreadableExportsAreInvalidExports) {
    struct Case {
        const char* label;
        std::string raw;
        std::string message;
    };
    // Two messages share one code: this one for text that cannot be parsed as XML, the other for
    // well-formed XML whose root is not a Task.
    const std::string broken =
        "Die von Windows exportierte Aufgaben-XML ist ungültig; es wurde nichts geändert.";
    const std::string no_task = "Der Windows-Export enthält keine Task-Definition.";
    // In the last case "Task" is merely the prefix and the element is called Job. A check that
    // looked at the start of the qualified name would wrongly accept it.
    for (const Case& c : std::vector<Case>{
             {"leer", "", broken},
             {"abgeschnitten", utf16le("<Task><Settings>", true), broken},
             {"kein XML", "FEHLER: Zugriff verweigert.", broken},
             {"andere Wurzel", "<Aufgabe xmlns=\"" + NS + "\"/>", no_task},
             {"Task nur als Präfix", "<Task:Job xmlns:Task=\"urn:x\"/>", no_task},
         }) {
        SCOPED_TRACE(c.label);
        try {
            parse_task_xml(c.raw);
            ADD_FAILURE() << "gelesen";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), "invalid_export");
            EXPECT_EQ(error.status(), 409);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(TaskXml, EnabledStates) {
    struct Case {
        std::string settings;  // inner XML of <Task>
        bool expected;
    };
    // Only a clear no switches a task off: 0, no and false, with surrounding blanks and letter
    // case ignored. A missing or empty element and an unknown word such as "ja" count as enabled.
    // The last case shows that the Enabled of a trigger is not mistaken for that of the task.
    for (const Case& c : std::vector<Case>{
             {"", true},
             {"<Settings/>", true},
             {"<Settings><Enabled/></Settings>", true},
             {"<Settings><Enabled>  </Enabled></Settings>", true},
             {"<Settings><Enabled>True</Enabled></Settings>", true},
             {"<Settings><Enabled>ja</Enabled></Settings>", true},
             {"<Settings><Enabled>0</Enabled></Settings>", false},
             {"<Settings><Enabled> no </Enabled></Settings>", false},
             {"<Settings><Enabled>False</Enabled></Settings>", false},
             {"<Triggers><BootTrigger><Enabled>false</Enabled></BootTrigger></Triggers>", true},
         }) {
        SCOPED_TRACE(c.settings);
        const pugi::xml_document tree = parse_task_xml("<Task>" + c.settings + "</Task>");
        EXPECT_EQ(enabled(tree.document_element()), c.expected);
    }
}

TEST(TaskXml, MissingContainersLandWhereWindowsExpectsThem) {
    struct Case {
        std::string before;
        std::string after;
    };
    // RegistrationInfo goes to the front. Settings goes directly before Actions, or to the end if
    // there are none. The third case shows that no whitespace is added: the new elements take over
    // the place and indentation of Actions. In the fourth only the first of two URI elements is
    // rewritten.
    for (const Case& c : std::vector<Case>{
             {"<Task><Triggers/></Task>",
              "<Task><RegistrationInfo><URI>\\N</URI></RegistrationInfo><Triggers/>"
              "<Settings><Enabled>false</Enabled></Settings></Task>"},
             {"<Task><Triggers/><Actions/></Task>",
              "<Task><RegistrationInfo><URI>\\N</URI></RegistrationInfo><Triggers/>"
              "<Settings><Enabled>false</Enabled></Settings><Actions/></Task>"},
             {"<Task>\n  <Actions/>\n</Task>",
              "<Task>\n  <RegistrationInfo><URI>\\N</URI></RegistrationInfo><Settings><Enabled>"
              "false</Enabled></Settings><Actions/>\n</Task>"},
             {"<Task><RegistrationInfo><URI>alt</URI><URI>zwei</URI></RegistrationInfo>"
              "<Settings><Enabled/></Settings></Task>",
              "<Task><RegistrationInfo><URI>\\N</URI><URI>zwei</URI></RegistrationInfo>"
              "<Settings><Enabled>false</Enabled></Settings></Task>"},
         }) {
        SCOPED_TRACE(c.before);
        pugi::xml_document tree = parse_task_xml(c.before);
        // This call changes the tree itself as well as returning the bytes, so the canonical form
        // checked next already contains the new path and the disabled state.
        const std::string import_form = task_xml(tree.document_element(), "\\N", false);
        EXPECT_EQ(canonical(tree.document_element()), c.after);
        // The import form is the canonical text behind a declaration, in UTF-16 LE with a byte
        // order mark. Only the declaration ends in CRLF; line ends in the body stay LF.
        EXPECT_EQ(import_form,
                  utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + c.after, true));
    }
}

TEST(TaskXml, LogonTypeIsTheFirstInDocumentOrder) {
    const pugi::xml_document tree = parse_task_xml(
        "<Task><Principals><Principal><LogonType> Password </LogonType></Principal>"
        "<Principal><LogonType>S4U</LogonType></Principal></Principals></Task>");
    // Two principals have different types; the first one wins, without its surrounding blanks. A
    // task without the element gives an empty string, not an error.
    EXPECT_EQ(logon_type(tree.document_element()), "Password");
    const pugi::xml_document none = parse_task_xml("<Task/>");
    EXPECT_EQ(logon_type(none.document_element()), "");
}

TEST(TaskXml, TheImportFormReadsBackToTheSameTree) {
    pugi::xml_document tree = parse_task_xml(utf16le(DEFINITION, true));
    const std::string import_form = serialize(tree.document_element());
    ASSERT_TRUE(import_form.starts_with("\xFF\xFE<\0?\0x\0m\0l\0"));
    const pugi::xml_document again = parse_task_xml(import_form);
    EXPECT_EQ(canonical(again.document_element()), CANONICAL);
    // Covers one, two and three byte-pair situations in a row: U+00E4 becomes E4 00, U+20AC
    // becomes AC 20, and U+1F600 needs the surrogates D83D DE00, written low byte first as 3D D8
    // 00 DE. The length 8 is given because the expected bytes contain zeros, at which a plain
    // literal would end. No byte order mark is added here.
    EXPECT_EQ(encode_utf16le("ä€\xF0\x9F\x98\x80"),
              std::string("\xE4\x00\xAC\x20\x3D\xD8\x00\xDE", 8));
}

// Real definitions from public repositories (UTF-16 and UTF-8, one broken).
TEST(TaskXml, EveryRealSampleDefinitionReadsOrIsAnInvalidExport) {
    const fs::path samples = fs::path(PLANWARTE_SAMPLES_DIR) / "task-xml";
    // The samples lie outside this project's folder, so their absence skips the test and does not
    // fail it.
    if (!fs::is_directory(samples)) {
        GTEST_SKIP() << "../shared/samples fehlt";
    }
    int read = 0;
    int refused = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        // The comparison is case-sensitive and the iteration does not enter subfolders; files left
        // out this way do not appear in the counts.
        if (entry.path().extension() != ".xml") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const std::string raw = test_support::read_text_file(entry.path());
        try {
            // The second reading stands in the same try block. If the written form could not be
            // read again, the sample would be counted as refused, and the exact totals at the end
            // would reveal it.
            pugi::xml_document tree = parse_task_xml(raw);
            const std::string first = canonical(tree.document_element());
            // Writing, reading and writing again changes nothing.
            const pugi::xml_document again = parse_task_xml(serialize(tree.document_element()));
            EXPECT_EQ(canonical(again.document_element()), first);
            EXPECT_EQ(first.find("<?xml"), std::string::npos);
            ++read;
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), "invalid_export");
            ++refused;
        }
    }
    // Exact numbers, so that an empty folder or a parser that suddenly refuses more files does not
    // pass unnoticed. Adding or removing a sample means adjusting them: 58 read and 1 refused make
    // 59 files.
    EXPECT_EQ(read, 58);
    EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace planwarte::task_changes
