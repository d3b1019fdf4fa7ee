// The runner of schtasks.exe calls with real child processes (stand-in
// scripts on PATH), and the decoding of what Windows programs write.

#include "planwarte/task_changes/command_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

using test_support::TempDir;
using test_support::write_executable_script;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// ASCII text with a zero byte after each character: UTF-16 LE without mark.
std::string utf16_plain(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(DecodeOutput, EachEncodingAndTheOrderInWhichTheyAreTried) {
    struct Case {
        const char* label;
        std::string data;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"leer", "", ""},
        {"UTF-8 mit Rand", "  Erfolgreich\r\n", "Erfolgreich"},
        {"UTF-8 mit Marke", "\xEF\xBB\xBFgel\xC3\xB6scht", "gelöscht"},
        // Would pass as UTF-8 (every other byte zero), but the zero bytes
        // decide for UTF-16 first.
        {"UTF-16 ohne Marke", utf16_plain("FEHLER: nicht gefunden."), "FEHLER: nicht gefunden."},
        {"UTF-16 LE mit Marke", "\xFF\xFE" + utf16_plain("<Task/>"), "<Task/>"},
        {"UTF-16 BE mit Marke", bytes({0xFE, 0xFF, 0, 'O', 0, 'K'}), "OK"},
        {"UTF-16 mit Marke, Umlaut", bytes({0xFF, 0xFE, 0xE4, 0x00, 0x20, 0x00}), "ä"},
        // Only a few zero bytes: UTF-8 is tried first and wins.
        {"wenige Nullbytes", std::string("ab\0cd", 5), std::string("ab\0cd", 5)},
        // Not UTF-8, even length: UTF-16 is tried before Windows-1252.
        {"kein UTF-8, gerade Länge", bytes({0xE4, 0x00, 0xF6, 0x00}), "äö"},
        // Not UTF-8, odd length: UTF-16 fails, Windows-1252 reads it.
        {"kein UTF-8, ungerade Länge", "Pr\xFC" "fung", "Prüfung"},
        // Not UTF-8, even length, but a lone high surrogate: Windows-1252.
        {"kaputtes Ersatzpaar", bytes({0x41, 0xD8, 0xE4, 0x21}), "AØä!"},
        // Windows-1252 fails on its five undefined bytes; what is left is
        // UTF-8 with replacement characters.
        {"undefiniert 81", bytes({'a', 0x81, 'b'}), "a\xEF\xBF\xBD" "b"},
        {"undefiniert 8D", bytes({'a', 0x8D, 'b'}), "a\xEF\xBF\xBD" "b"},
        {"undefiniert 8F", bytes({'a', 0x8F, 'b'}), "a\xEF\xBF\xBD" "b"},
        {"undefiniert 90", bytes({'a', 0x90, 'b'}), "a\xEF\xBF\xBD" "b"},
        {"undefiniert 9D", bytes({'a', 0x9D, 'b'}), "a\xEF\xBF\xBD" "b"},
        {"definiert 80", bytes({'a', 0x80, 'b'}), "a€b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_output(c.data), c.text);
    }
}

TEST(DecodeOutput, ZeroBytesCountOnlyInTheFirst200Bytes) {
    // 13 zero bytes after the first 200 do not make it UTF-16: it is valid
    // UTF-8 and stays what it is.
    std::string late = std::string(200, 'a') + std::string(13, '\0') + "z";
    EXPECT_EQ(decode_output(late), late);
    // 13 zero bytes among the first 200 do (the text has an even length).
    std::string early = std::string(13, '\0') + std::string(187, 'a');
    EXPECT_NE(decode_output(early), early);
    // Exactly 12 are not enough.
    std::string twelve = std::string(12, '\0') + std::string(188, 'a');
    EXPECT_EQ(decode_output(twelve), twelve);
}

TEST(CommandMessage, ErrorOutputThenStandardOutputThenTheExitCode) {
    CommandResult result;
    result.returncode = 1;
    EXPECT_EQ(command_message(result), "Windows-Code 1");
    result.returncode = -2147024891;
    EXPECT_EQ(command_message(result), "Windows-Code -2147024891");
    result.stdout_bytes = utf16_plain("ERFOLGREICH: erledigt.");
    EXPECT_EQ(command_message(result), "ERFOLGREICH: erledigt.");
    result.stderr_bytes = "  \r\n";
    EXPECT_EQ(command_message(result), "ERFOLGREICH: erledigt.");
    result.stderr_bytes = "FEHLER: Zugriff verweigert.\r\n";
    EXPECT_EQ(command_message(result), "FEHLER: Zugriff verweigert.");
}

class SubprocessRunnerTest : public ::testing::Test {
protected:
    TempDir temp_;
    test_support::ScopedEnv path_ = test_support::prepend_to_path(temp_.path());
};

TEST_F(SubprocessRunnerTest, RunsTheProgramFromPathWithEachArgumentAsItIs) {
    write_executable_script(temp_ / "schtasks.exe",
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                            "printf '\\377\\376F\\000' >&2\n"
                            "exit 3\n");
    SubprocessCommandRunner runner;
    const CommandResult result =
        runner.run({"schtasks.exe", "/Query", "/TN", "\\Ordner mit Blank\\Aufgabe $HOME *", "/XML",
                    "ONE"});
    EXPECT_EQ(result.returncode, 3);
    EXPECT_EQ(result.stdout_bytes, "[/Query][/TN][\\Ordner mit Blank\\Aufgabe $HOME *][/XML][ONE]");
    EXPECT_EQ(result.stderr_bytes, bytes({0xFF, 0xFE, 'F', 0}));
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.launch_error);
}

TEST_F(SubprocessRunnerTest, ATimeOutKillsTheChildAndReports1460) {
    write_executable_script(temp_ / "schtasks.exe",
                            "#!/bin/sh\nprintf 'halb'\nexec sleep 60\n");
    write_executable_script(temp_ / "laut.exe",
                            "#!/bin/sh\nprintf 'Fehlertext' >&2\nexec sleep 60\n");
    SubprocessCommandRunner runner(std::chrono::milliseconds(300));

    const CommandResult quiet = runner.run({"schtasks.exe", "/Query"});
    EXPECT_TRUE(quiet.timed_out);
    EXPECT_FALSE(quiet.launch_error);
    EXPECT_EQ(quiet.returncode, 1460);
    EXPECT_EQ(quiet.stdout_bytes, "halb");
    EXPECT_EQ(quiet.stderr_bytes, "Zeitueberschreitung beim Aufruf der Windows-Aufgabenplanung.");

    const CommandResult loud = runner.run({"laut.exe"});
    EXPECT_TRUE(loud.timed_out);
    EXPECT_EQ(loud.stderr_bytes, "Fehlertext");
}

TEST_F(SubprocessRunnerTest, AProgramThatCannotStartIsALaunchErrorNotAMissingTask) {
    test_support::write_text_file(temp_ / "nicht-ausfuehrbar.exe", "#!/bin/sh\n");
    SubprocessCommandRunner runner;
    for (const char* program : {"gibt-es-nicht.exe", "nicht-ausfuehrbar.exe"}) {
        SCOPED_TRACE(program);
        const CommandResult result = runner.run({program, "/Query"});
        EXPECT_TRUE(result.launch_error);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.returncode, 1);
        EXPECT_TRUE(result.stdout_bytes.empty());
        EXPECT_FALSE(command_message(result).empty());
        EXPECT_NE(command_message(result).find("Programm"), std::string::npos);
    }
}

}  // namespace
}  // namespace planwarte::task_changes
