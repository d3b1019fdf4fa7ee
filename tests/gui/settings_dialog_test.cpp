/*
 * Drives the settings dialog through its widgets and checks what ends up on disk. A typical test
 * writes a ui-settings.json or leaves it out, opens the dialog, changes a widget, calls save() or
 * presses a key, and reads the file back. The order matters, because the dialog reads the file
 * when it opens and a later change on disk does not reach it. Messages are collected as text by
 * the fixture instead of being shown in a box, so a test can compare them and nothing blocks the
 * run.
 */
#include "gui/settings_dialog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "gui/window_settings.hpp"
#include "gui_test_support.hpp"
#include "support/test_support.hpp"

namespace planwarte::gui {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture for each test, so no file or message carries over from one test
// to the next. Within one test both do carry over, also between the passes of a loop.
class SettingsDialogTest : public ::testing::Test {
protected:
    // The settings file need not exist yet. With an empty `report` only the copy in `data` is
    // saved; a report folder adds a second copy below it. The callback captures `this`, so the
    // dialog must not outlive the fixture, which holds because the tests keep it in a local
    // variable.
    std::unique_ptr<SettingsDialog> open(const fs::path& report = {}) {
        auto dialog = std::make_unique<SettingsDialog>(
            data / "ui-settings.json", report,
            [this](QMessageBox::Icon, const QString& text, QWidget*) { shown.push_back(text); },
            nullptr);
        return dialog;
    }

    // Looks a widget up by its object name and its type; a match in only one of the two is not
    // found. The name is logged on failure, since a null pointer alone would not tell which widget
    // is missing.
    template <typename T>
    static T* child(SettingsDialog& dialog, const char* name) {
        T* found = dialog.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The parse result is dereferenced directly, so the file must exist and hold valid JSON; call
    // it only after a save or a write that is expected to succeed.
    util::Json stored(const fs::path& file) {
        return *util::parse_json(test_support::read_text_file(file));
    }

    // Must stay declared before `data`, whose initializer uses it: members are initialized in
    // declaration order.
    test_support::TempDir temp;
    fs::path data = temp / "Daten";
    std::vector<QString> shown;
};

TEST_F(SettingsDialogTest, AMissingFileOpensWithTheDefaults) {
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Einstellungen – Planwarte");
    EXPECT_EQ(child<QSpinBox>(*dialog, "concurrency_spin")->value(), 3);
    EXPECT_EQ(child<QSpinBox>(*dialog, "minimum_pixels_spin")->value(), 5);
    auto* combo = child<QComboBox>(*dialog, "duration_mode_combo");
    EXPECT_EQ(combo->currentText(), "Mittelwert");
    QStringList labels;
    // The labels are gathered by index, so the comparison covers their order as well as their
    // wording.
    for (int index = 0; index < combo->count(); ++index) labels << combo->itemText(index);
    EXPECT_EQ(labels, (QStringList{"Minimum", "Maximum", "Mittelwert", "Median", "P90"}));
    EXPECT_EQ(child<QSpinBox>(*dialog, "concurrency_spin")->toolTip(),
              "Zeilen markieren, wenn mehr als n Aufgaben gleichzeitig laufen; Standardwert ist 3");
    EXPECT_EQ(child<QSpinBox>(*dialog, "minimum_pixels_spin")->toolTip(),
              "Mindestbreite sehr kurzer oder zeitlich nicht messbarer Grafikblöcke");
    EXPECT_EQ(combo->toolTip(),
              "Minimum, Maximum, Mittelwert, Median oder robuste P90-Dauer der vergangenen "
              "Laufzeiten verwenden");
    EXPECT_EQ(child<QPushButton>(*dialog, "save_button")->toolTip(),
              "Einstellungen speichern und die eingebettete Auswertung neu laden");
    EXPECT_TRUE(child<QPushButton>(*dialog, "save_button")->isDefault());
    EXPECT_EQ(child<QPushButton>(*dialog, "cancel_button")->text(), "Abbrechen");
    // Even without a file the snapshot holds all three settings. The mode appears as its stored
    // value "mean", not as the label "Mittelwert" that the combo box shows.
    EXPECT_EQ(dialog->snapshot().dump(),
              R"({"concurrency_limit":3,"minimum_pixels":5,"future_duration_mode":"mean"})");
}

TEST_F(SettingsDialogTest, StoredValuesArePreselected) {
    // Each setting falls back on its own. In the second row the unknown "modus" becomes the mean,
    // 250 is held to 100 and the absent width becomes 5. In the third, the text "viele" gives the
    // default 3 while 7.9 is cut to 7. Valid JSON that is no object, and text that is no JSON,
    // give all defaults.
    const struct {
        const char* file;
        int concurrency;
        int pixels;
        const char* label;
    } cases[] = {
        {R"({"concurrency_limit": 8, "minimum_pixels": 12, "future_duration_mode": "p90"})", 8, 12,
         "P90"},
        {R"({"future_duration_mode": "modus", "concurrency_limit": 250})", 100, 5, "Mittelwert"},
        {R"({"concurrency_limit": "viele", "minimum_pixels": 7.9})", 3, 7, "Mittelwert"},
        {R"([1, 2])", 3, 5, "Mittelwert"},
        {"{kaputt", 3, 5, "Mittelwert"},
    };
    for (const auto& example : cases) {
        // Has to come before open(), and replaces the file left by the previous row.
        test_support::write_text_file(data / "ui-settings.json", example.file);
        auto dialog = open();
        EXPECT_EQ(child<QSpinBox>(*dialog, "concurrency_spin")->value(), example.concurrency)
            << example.file;
        EXPECT_EQ(child<QSpinBox>(*dialog, "minimum_pixels_spin")->value(), example.pixels)
            << example.file;
        EXPECT_EQ(child<QComboBox>(*dialog, "duration_mode_combo")->currentText(), example.label)
            << example.file;
    }
}

// What is typed is cut to a whole number and held to 1..100; other members
// of the file go back unchanged, in their place.
TEST_F(SettingsDialogTest, SavingClampsAndKeepsTheOtherMembers) {
    // "0" is raised to 1 and "250" lowered to 100, "7.9" loses its fraction, and "100" and "1" are
    // the bounds themselves, which pass unchanged.
    const struct {
        const char* concurrency;
        const char* pixels;
        long long saved_concurrency;
        long long saved_pixels;
    } cases[] = {{"0", "250", 1, 100}, {"7.9", "42", 7, 42}, {"100", "1", 100, 1}};
    for (const auto& example : cases) {
        test_support::write_text_file(
            data / "ui-settings.json",
            R"({"tables": {"tasks": {"widths": {"name": 240}}}, "future_duration_mode": "unbekannt"})");
        auto dialog = open();
        // The text goes into the inner line edit because setValue() takes an int and could not
        // express "7.9".
        gui_test::spin_edit(child<QSpinBox>(*dialog, "concurrency_spin"))
            ->setText(example.concurrency);
        gui_test::spin_edit(child<QSpinBox>(*dialog, "minimum_pixels_spin"))
            ->setText(example.pixels);
        dialog->save();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        const util::Json saved = stored(data / "ui-settings.json");
        // The expected text is parsed and dumped again so that both sides share one formatting. It
        // lists the three settings ahead of "tables", although the input began with "tables", and
        // the unknown mode "unbekannt" is saved as "mean".
        EXPECT_EQ(
            saved.dump(),
            util::Json::parse(
                std::string(R"({"concurrency_limit":)") +
                std::to_string(example.saved_concurrency) + R"(,"minimum_pixels":)" +
                std::to_string(example.saved_pixels) +
                R"(,"future_duration_mode":"mean","tables":{"tasks":{"widths":{"name":240}}}})")
                .dump());
    }
    EXPECT_TRUE(shown.empty());
    // The file is in the program's JSON style.
    EXPECT_EQ(test_support::read_text_file(data / "ui-settings.json").substr(0, 28),
              "{\n  \"concurrency_limit\": 100");
}

TEST_F(SettingsDialogTest, TheChosenLabelStoresItsValue) {
    // Each pass opens on the file the previous pass saved, so the choice has to replace an already
    // stored mode from the second pass on.
    for (const DurationModeChoice& choice : DURATION_MODE_CHOICES) {
        auto dialog = open();
        // The length is passed along with the pointer, so the conversion does not depend on a
        // terminating zero.
        child<QComboBox>(*dialog, "duration_mode_combo")
            ->setCurrentText(QString::fromUtf8(choice.label.data(),
                                               static_cast<qsizetype>(choice.label.size())));
        dialog->save();
        EXPECT_EQ(stored(data / "ui-settings.json")["future_duration_mode"],
                  std::string(choice.value));
    }
}

TEST_F(SettingsDialogTest, NonNumbersAreRefusedAndNothingIsWritten) {
    auto dialog = open();
    gui_test::spin_edit(child<QSpinBox>(*dialog, "minimum_pixels_spin"))->setText("abc");
    dialog->save();
    // A dialog that was never closed has the result 0, which differs from Accepted; save() must
    // leave it that way here.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(shown, (std::vector<QString>{"Bitte gültige Zahlen von 1 bis 100 eingeben."}));
    EXPECT_FALSE(fs::exists(data / "ui-settings.json"));
}

// The dialog saves what it read when it opened: a change the page stored
// meanwhile is overwritten.
TEST_F(SettingsDialogTest, SavingWritesTheSnapshotOverLaterChanges) {
    test_support::write_text_file(data / "ui-settings.json", R"({"tables": {"a": 1}})");
    auto dialog = open();
    test_support::write_text_file(data / "ui-settings.json", R"({"tables": {"b": 2}})");
    dialog->save();
    // {"a":1} was there when the dialog opened. {"b":2} came later and is gone, so the tables are
    // replaced as a whole and not merged.
    EXPECT_EQ(stored(data / "ui-settings.json")["tables"].dump(), R"({"a":1})");
}

TEST_F(SettingsDialogTest, BothCopiesAreWrittenOnceAReportIsKnown) {
    {
        auto dialog = open();
        dialog->save();
        EXPECT_TRUE(fs::exists(data / "ui-settings.json"));
        EXPECT_FALSE(fs::exists(temp / "website"));
    }
    auto dialog = open(temp / "website");
    // 9 differs from the default 3 that the first dialog saved, so finding it in the report copy
    // proves that this save wrote it.
    child<QSpinBox>(*dialog, "concurrency_spin")->setValue(9);
    dialog->save();
    EXPECT_EQ(test_support::read_text_file(temp / "website" / "data" / "ui-settings.json"),
              test_support::read_text_file(data / "ui-settings.json"));
    EXPECT_EQ(stored(temp / "website" / "data" / "ui-settings.json")["concurrency_limit"], 9);
}

// Return saves, Escape closes without saving; typing goes to the first spin
// box at once.
TEST_F(SettingsDialogTest, ReturnSavesAndEscapeCancels) {
    {
        auto dialog = open();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // Qt has a focus widget only while one of its windows is active, so the window is
        // activated before the focus is checked.
        QApplication::setActiveWindow(dialog.get());
        EXPECT_EQ(QApplication::focusWidget(), child<QSpinBox>(*dialog, "concurrency_spin"));
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(fs::exists(data / "ui-settings.json"));
    }
    auto dialog = open();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QApplication::setActiveWindow(dialog.get());
    auto* spin = child<QSpinBox>(*dialog, "concurrency_spin");
    // With the old "3" selected, typing replaces it; otherwise the digits would be added to it.
    spin->selectAll();
    QTest::keyClicks(spin, "12");
    // The key goes to the spin box, not the dialog, to show that Return typed while editing still
    // reaches the default save button.
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(stored(data / "ui-settings.json")["concurrency_limit"], 12);
}

TEST_F(SettingsDialogTest, AWriteFailureIsShownAndTheDialogStaysOpen) {
    // A plain file stands where the report folder should be, so no "data" folder can be created
    // below it and the second copy fails.
    test_support::write_text_file(temp / "website", "eine Datei, kein Ordner");
    auto dialog = open(temp / "website");
    dialog->save();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    // Fatal, because the next checks index the first message.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0].toStdString(),
                ::testing::StartsWith("Die Einstellungen konnten nicht gespeichert werden:\n\n"));
    // The fixed opening has 53 characters including the two line breaks, so more than 56 means
    // that a reason of at least four characters follows it.
    EXPECT_GT(shown[0].size(), 56);
    // The data-folder copy came first and is written.
    EXPECT_TRUE(fs::exists(data / "ui-settings.json"));
}

}  // namespace
}  // namespace planwarte::gui
