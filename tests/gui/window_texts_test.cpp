/*
 * Pins the exact German wording and formats that the window shows or writes: the help text, the
 * log lines, the log file and the whole number typed into a field. The help text is compared
 * paragraph by paragraph, with and without Z-Cron. The file tests work in a temporary folder and
 * read planwarte.log back after the append.
 */
#include "gui/window_texts.hpp"

#include <gtest/gtest.h>

#include "planwarte/util/datetime.hpp"
#include "support/test_support.hpp"

namespace planwarte::gui {
namespace {

// Cuts the text at each blank line, so "a\n\nb" gives two parts and a text without a blank line
// gives one. For the last part `end` is npos; the length is then huge and substr cuts it down to
// what is left.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find("\n\n", start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 2;
    }
}

TEST(HelpText, NamesZCronOnlyWhenInstalled) {
    const std::vector<std::string> without = paragraphs(help_text(false));
    const std::vector<std::string> with = paragraphs(help_text(true));
    // A fatal check, because the indexed reads below need five paragraphs.
    ASSERT_EQ(without.size(), 5u);
    ASSERT_EQ(with.size(), 5u);
    EXPECT_EQ(without[0],
              "Planwarte liest Windows-Aufgaben, Windows-Autostarts und ergänzende "
              "SyncBackFree-Laufdaten.");
    EXPECT_EQ(with[0],
              "Planwarte liest Windows-Aufgaben, Z-Cron, Windows-Autostarts und ergänzende "
              "SyncBackFree-Laufdaten.");
    EXPECT_EQ(without[3],
              "Wichtig: Der Windows-Aufgabenplaner liefert historische Dauern nur bei "
              "eingeschaltetem operativem Ereignisprotokoll. SyncBackFree stellt eine eigene "
              "Laufzeit bereit.");
    EXPECT_EQ(with[3],
              "Wichtig: Z-Cron protokolliert in der hier gefundenen Form nur den Start "
              "beziehungsweise die Übergabe. Der Windows-Aufgabenplaner liefert historische "
              "Dauern nur bei eingeschaltetem operativem Ereignisprotokoll. SyncBackFree stellt "
              "eine eigene Laufzeit bereit.");
    // Only paragraphs 0 and 3 may depend on Z-Cron; the other three must be identical in both
    // variants.
    for (std::size_t index : {1u, 2u, 4u}) {
        EXPECT_EQ(without[index], with[index]);
    }
    EXPECT_EQ(with[4],
              "Alle Daten bleiben lokal; der Webserver ist nur über 127.0.0.1 erreichbar.");
}

TEST(LogLines, ViewShowsTheTimeAndTheFileTheDateToo) {
    // With 999999 microseconds a rounding formatter would show 07:03:10, so the expected 07:03:09
    // proves that the fraction is cut off.
    const util::LocalDateTime at = *util::make_datetime(2024, 5, 1, 7, 3, 9, 999999);
    EXPECT_EQ(log_view_line(at, "Fertig: 3 Aufgaben"), "07:03:09  Fertig: 3 Aufgaben");
    EXPECT_EQ(log_file_line(at, "Größe geprüft"), "2024-05-01 07:03:09 | Größe geprüft\n");
}

TEST(LogLines, AppendToTheLogOfTheDataFolderAndCreateIt) {
    test_support::TempDir temp;
    // Two missing levels, a space and an umlaut: the first append has to create both folders, and
    // the second must keep the first line.
    const std::filesystem::path folder = temp / "neu" / "Daten Ä";
    ASSERT_TRUE(append_to_log_file(folder.string(), "a | 1\n"));
    ASSERT_TRUE(append_to_log_file(folder.string(), "b | 2\n"));
    EXPECT_EQ(test_support::read_text_file(folder / "planwarte.log"), "a | 1\nb | 2\n");
}

TEST(LogLines, ATildeFieldWritesBelowTheHomeFolder) {
    test_support::TempDir temp;
    test_support::ScopedEnv home("HOME", temp.path().string());
    ASSERT_TRUE(append_to_log_file("~/Planwarte", "x\n"));
    EXPECT_EQ(test_support::read_text_file(temp / "Planwarte" / "planwarte.log"), "x\n");
}

TEST(LogLines, AFolderThatCannotBeMadeIsReportedNotThrown) {
    test_support::TempDir temp;
    // A regular file stands where a parent folder would be needed, so the folder cannot be
    // created.
    test_support::write_text_file(temp / "datei", "");
    EXPECT_FALSE(append_to_log_file((temp / "datei" / "unter").string(), "x\n"));
}

TEST(WholeNumber, ReadsWhatAUserTypes) {
    // A fraction is cut towards zero after a point or a comma, so "-0.5" gives 0. Exponents,
    // trailing letters and a sign or point alone give no number.
    const struct {
        const char* text;
        std::optional<long long> expected;
    } cases[] = {
        {"7", 7},
        {" 42 ", 42},
        {"7.9", 7},
        {"7,9", 7},
        {"-0.5", 0},
        {"+3", 3},
        {"0", 0},
        {"500", 500},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"7a", std::nullopt},
        {"1e3", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(whole_number(example.text), example.expected) << '"' << example.text << '"';
    }
}

}  // namespace
}  // namespace planwarte::gui
