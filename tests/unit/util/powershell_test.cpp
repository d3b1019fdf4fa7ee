#include "planwarte/util/powershell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace fs = std::filesystem;
using test_support::prepend_to_path;
using test_support::read_text_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_executable_script;
using test_support::write_text_file;

// Stand-in "powershell.exe" shell scripts in a folder that leads PATH.
class RunPowershellTest : public ::testing::Test {
protected:
    RunPowershellTest() { fs::create_directories(bin_); }

    void install_powershell(const std::string& body) {
        write_executable_script(bin_ / "powershell.exe", "#!/bin/sh\n" + body + "\n");
    }

    // A stand-in that replays recorded bytes, for content the shell would
    // mangle in quoting (byte order marks, invalid UTF-8, long texts).
    void install_replay(const std::string& output, const std::string& error_output, int code) {
        write_text_file(temp_ / "out.bin", output);
        write_text_file(temp_ / "err.bin", error_output);
        // The single quotes keep a path with blanks in one piece, and hold as long as the path has
        // no single quote itself. The exit comes last so that both streams are complete whatever
        // the code.
        install_powershell("cat '" + (temp_ / "out.bin").string() + "'\ncat '" +
                           (temp_ / "err.bin").string() + "' >&2\nexit " + std::to_string(code));
    }

    // Each of the next members builds on an earlier one, so their order must stay. On destruction
    // PATH is restored before the folder is removed.
    TempDir temp_;
    fs::path bin_ = temp_ / "bin";
    ScopedEnv path_ = prepend_to_path(bin_);
    fs::path script_ = temp_ / "Skripte mit Blank" / "lesen.ps1";
};

TEST_F(RunPowershellTest, PassesItsFixedArgumentsThenTheScriptThenTheCallersInOrder) {
    const fs::path record = temp_ / "argumente.bin";
    // Each argument is recorded with a NUL byte after it, which no argument can contain. Empty
    // arguments and those with blanks therefore stay distinguishable.
    install_powershell("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() +
                       "'");
    // The last argument would be split at the semicolon or lose "$x" if a shell were to interpret
    // the command line.
    const auto result = run_powershell(script_, {"-Tage", "7 Tage", "", "ä;$x"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, std::nullopt);

    const std::vector<std::string> expected = {
        "-NoLogo", "-NoProfile",     "-NonInteractive", "-ExecutionPolicy", "Bypass",
        "-File",   script_.string(), "-Tage",           "7 Tage",           "",
        "ä;$x"};
    std::string joined;
    for (const std::string& argument : expected) {
        joined += argument;
        // Added as a single character, because a string literal "\0" would count as empty and add
        // nothing.
        joined += '\0';
    }
    EXPECT_EQ(read_text_file(record), joined);
}

TEST_F(RunPowershellTest, FailuresCarryTheBestTextAvailable) {
    struct Case {
        const char* name;
        std::string output;
        std::string error_output;
        int code;
        std::string expected;
    };
    // With a code other than 0 the trimmed error text is used, then the trimmed output, then a
    // sentence with the code. With code 0 the error stream is ignored and the output must hold
    // exactly one JSON value, which is why "{} {}" fails as well.
    const Case cases[] = {
        {"error text", "", "Zugriff verweigert\r\n", 1, "Zugriff verweigert"},
        {"error text wins over output", "Teilausgabe\n", "  Fehler im Skript \n", 1,
         "Fehler im Skript"},
        {"output when no error text", "nur Ausgabe\n", " \n\t", 1, "nur Ausgabe"},
        {"code alone", "", "", 3, "PowerShell endete mit Code 3"},
        {"blank streams count as empty", " \r\n", "\n\n", 1, "PowerShell endete mit Code 1"},
        // PowerShell's own errors come in the OEM code page (850 on a German
        // Windows, and here where the system has none): no replacement
        // characters, the umlauts as they were meant.
        {"error output that is no UTF-8 is read in the OEM code page", "",
         "Der Wert \"sieben\" kann nicht in den Typ \"System.Int32\" konvertiert werden. "
         "Ung\x81ltige Eingabe f\x81r \x8Enderung \xE1\r\n",
         2,
         "Der Wert \"sieben\" kann nicht in den Typ \"System.Int32\" konvertiert werden. "
         "Ungültige Eingabe für Änderung ß"},
        {"byte order mark dropped", "",
         "\xEF\xBB\xBF"
         "Überlauf",
         4, "Überlauf"},
        {"unfinished JSON array", "[1, 2\n", "", 0, "Ungültige PowerShell-Antwort: [1, 2"},
        {"not JSON at all", "  Größe: 5 \n", "Warnung", 0,
         "Ungültige PowerShell-Antwort: Größe: 5"},
        {"two values", "{} {}", "", 0, "Ungültige PowerShell-Antwort: {} {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_replay(c.output, c.error_output, c.code);
        const auto result = run_powershell(script_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.expected);
    }
}

TEST_F(RunPowershellTest, ReadsAnyJsonValueAndAbsentForNoOutput) {
    // The two kinds of nothing are kept apart: blank output, even a lone byte order mark, gives no
    // value, while the word null gives a JSON null.
    struct Case {
        std::string output;
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \r\n\t", std::nullopt},
        {"\xEF\xBB\xBF", std::nullopt},
        {"null\r\n", Json(nullptr)},
        {"42", Json(42)},
        {"-2.5", Json(-2.5)},
        {"true", Json(true)},
        {"\"Text mit ü\"", Json("Text mit ü")},
        {"[1, \"zwei\", [3]]", Json::parse(R"([1, "zwei", [3]])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Errors on the second stream do not matter when the script ends with 0.
        install_replay(c.output, "WARNUNG: nebenbei", 0);
        const auto result = run_powershell(script_);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(RunPowershellTest, ObjectAfterByteOrderMarkKeepsMemberOrderAndUmlauts) {
    install_replay(
        "\xEF\xBB\xBF{\"Zeitplan\": \"Täglich\", \"Aufgabe\": \"Größe prüfen\", "
        "\"Ältester\": [1, 2]}\r\n",
        "", 0);
    const auto result = run_powershell(script_);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    // The first star opens the result and the second the optional inside it; both were checked
    // just before.
    const Json& value = **result;
    std::vector<std::string> keys;
    for (const auto& item : value.items()) {
        keys.push_back(item.key());
    }
    // Sorted names would put "Aufgabe" first, so this order shows that the script's own is kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeitplan", "Aufgabe", "Ältester"}));
    EXPECT_EQ(value["Zeitplan"], "Täglich");
    EXPECT_EQ(value["Aufgabe"], "Größe prüfen");
}

TEST_F(RunPowershellTest, InvalidAnswerIsCutToFiveHundredCharactersNotBytes) {
    // "Ärger-" is 6 characters in 7 bytes; 100 of them make 600 characters.
    std::string output;
    for (int i = 0; i < 100; ++i) {
        output += "Ärger-";
    }
    std::string first_500;
    for (int i = 0; i < 83; ++i) {
        first_500 += "Ärger-";
    }
    first_500 += "Är";  // 83 * 6 + 2 = 500
    // The text is no JSON and the code is 0, so it ends up in the error message. A cut at 500
    // bytes would stop after 71 repeats and "Är", that is after 428 characters.
    install_replay(output, "", 0);

    const auto result = run_powershell(script_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Ungültige PowerShell-Antwort: " + first_500);
}

// An execution policy set by Group Policy outranks -ExecutionPolicy Bypass;
// PowerShell then refuses the script with a PSSecurityException in its OEM
// code page. The user gets to know what happened and what to do.
TEST_F(RunPowershellTest, RefusalByExecutionPolicyIsExplainedInGerman) {
    // Only the file name of the script appears here, not its folder. PowerShell's own message
    // follows directly after the last blank.
    const std::string explanation =
        "Windows PowerShell hat das Skript lesen.ps1 nicht ausgeführt: Eine "
        "Ausführungsrichtlinie, die per Gruppenrichtlinie gesetzt ist („Skriptausführung "
        "aktivieren“), verbietet es; sie hat Vorrang vor „-ExecutionPolicy Bypass“. Bitte den "
        "Administrator, für dieses Konto die Skriptausführung zuzulassen (zum Beispiel „Lokale "
        "Skripts und remote signierte Skripts zulassen“), oder Planwarte unter einem Konto "
        "ausführen, für das die Richtlinie Skripts erlaubt. Meldung von PowerShell: ";
    struct Case {
        const char* name;
        std::string error_output;
        std::string powershell_says;
    };
    // The signs of a refusal vary: the second text has no PSSecurityException and the third no
    // UnauthorizedAccess, yet all three must be recognised. Of PowerShell's text only the message
    // itself is kept. Lines such as "In Zeile:1" and those starting with "+" are dropped, and a
    // message wrapped over two lines is joined with a blank.
    const Case cases[] = {
        {"AllSigned, German, code page 850",
         "Die Datei \"C:\\Programme\\Planwarte\\lesen.ps1\" kann nicht geladen werden. Die "
         "Datei ist nicht digital signiert. Sie k\x94nnen dieses Skript im aktuellen System nicht "
         "ausf\x81hren. Weitere Informationen zum Ausf\x81hren von Skripts und Festlegen der "
         "Ausf\x81hrungsrichtlinie finden Sie unter \"about_Execution_Policies\".\r\n"
         "    + CategoryInfo          : Sicherheitsfehler: (:) [], PSSecurityException\r\n"
         "    + FullyQualifiedErrorId : UnauthorizedAccess\r\n",
         "Die Datei \"C:\\Programme\\Planwarte\\lesen.ps1\" kann nicht geladen werden. Die "
         "Datei ist nicht digital signiert. Sie können dieses Skript im aktuellen System nicht "
         "ausführen. Weitere Informationen zum Ausführen von Skripts und Festlegen der "
         "Ausführungsrichtlinie finden Sie unter \"about_Execution_Policies\"."},
        {"Restricted, message wrapped over two lines",
         "Die Datei \"C:\\P\\lesen.ps1\" kann nicht geladen werden, da die Ausf\x81hrung von\r\n"
         "Skripts auf diesem System deaktiviert ist.\r\nIn Zeile:1 Zeichen:1\r\n"
         "+ CategoryInfo : Sicherheitsfehler\r\n+ FullyQualifiedErrorId : UnauthorizedAccess\r\n",
         "Die Datei \"C:\\P\\lesen.ps1\" kann nicht geladen werden, da die Ausführung von "
         "Skripts auf diesem System deaktiviert ist."},
        {"English Windows, UTF-8 free of umlauts",
         "File C:\\P\\lesen.ps1 cannot be loaded because running scripts is disabled on this "
         "system. For more information, see about_Execution_Policies.\r\n"
         "    + CategoryInfo          : SecurityError: (:) [], PSSecurityException\r\n",
         "File C:\\P\\lesen.ps1 cannot be loaded because running scripts is disabled on this "
         "system. For more information, see about_Execution_Policies."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_replay("", c.error_output, 1);
        const auto result = run_powershell(script_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, explanation + c.powershell_says);
    }

    // Another error of the script stays as the script wrote it.
    install_replay("", "Keine Verbindung zur Aufgabenplanung: Zugriff verweigert (0x80070005)", 1);
    const auto other = run_powershell(script_);
    ASSERT_FALSE(other.ok());
    // Refused access alone is no sign of an execution policy, so no explanation is put in front.
    EXPECT_EQ(other.error().message,
              "Keine Verbindung zur Aufgabenplanung: Zugriff verweigert (0x80070005)");
}

TEST_F(RunPowershellTest, TimeOutFailsWithTheRunnersText) {
    // A complete JSON value is written before the wait, so the test also shows that output
    // received in time does not turn a time-out into a success.
    install_powershell("echo '{\"a\": 1}'\nsleep 30");
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_powershell(script_, {}, 0.3);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Zeitüberschreitung nach 0,3 Sekunden: powershell.exe");
    // The sleep may run as a child of the shell and hold the output streams open. Waiting for them
    // to close after ending only the shell would take the full 30 seconds, far beyond this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{3});
}

TEST_F(RunPowershellTest, MissingPowershellFailsWithTheRunnersText) {
    // PATH is replaced as a whole rather than extended, so neither the fixture's folder nor a real
    // powershell.exe elsewhere can be found.
    const ScopedEnv path{"PATH", (temp_ / "leer").string()};
    const auto result = run_powershell(script_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Programm nicht gefunden: powershell.exe");
}

}  // namespace
}  // namespace planwarte::util
