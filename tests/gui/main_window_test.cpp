#include "gui/main_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "gui_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A scan that sends two progress messages, then waits until the test lets
// it go on, and writes a website with an index.html (or fails, if told so).
struct StandInScan {
    // The mutex guards `released` and the adding to `seen`. `failure` and `metadata` are plain
    // members, so a test sets them before it starts the scan that reads them. `calls` is atomic
    // because tests read it while a worker may be running.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::string failure;
    std::atomic<int> calls{0};
    std::vector<scan::ScanOptions> seen;
    util::Json metadata = util::Json::object();

    // The flag stays set until a scan takes it, so a release that comes before the worker has
    // reached its wait is not lost.
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    // The function keeps a pointer to this object, which must therefore outlive every window that
    // was given the function.
    GuiSeams::ScanFunction function() {
        return [this](scan::ScanOptions options) {
            // Counted before anything can block, so a test can tell that a scan has begun while it
            // is still held back.
            ++calls;
            options.progress("Windows-Aufgaben werden gelesen …");
            options.progress("Webseite wird geschrieben …");
            std::unique_lock lock(mutex);
            seen.push_back(options);
            // The wait gives up the mutex, so release() can take it. The predicate covers both a
            // release that came earlier and a wake-up without one.
            changed.wait(lock, [this] { return released; });
            // One release lets one scan through. Taking it back before the failure check means
            // that a failing scan uses up its release too, and the next scan waits again.
            released = false;
            if (!failure.empty()) throw std::runtime_error(failure);
            const fs::path website = options.output_dir / "website";
            test_support::write_text_file(website / "index.html", "<!doctype html><p>Bericht</p>");
            CollectionResult result;
            // The sizes show up in the closing log line: two tasks, one coming run and, with the
            // history left empty, no past ones.
            result.tasks.resize(2);
            result.occurrences.resize(1);
            result.metadata = metadata;
            return std::pair{result, website};
        };
    }
};

// GoogleTest builds a new fixture object for each test, so every test starts with an empty data
// folder, an empty recorder and a window that has not scanned.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
        : recorder(std::make_shared<gui_test::Recorder>()),
          window(gui_test::recording_seams(recorder, temp / "Daten", scan.function())) {}

    // Finds a widget by its Qt object name and type. The check is an EXPECT because GoogleTest's
    // ASSERT macros need a function returning void; a missing widget is reported by name and the
    // caller gets a null pointer.
    template <typename T>
    T* child(const char* name) {
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString current_tab() {
        auto* notebook = child<QTabWidget>("notebook");
        return notebook->tabText(notebook->currentIndex());
    }

    // Call it after start_scan(), which has already set running() when it returns; otherwise the
    // wait could end before the scan began. Waiting turns the event loop, which the window needs
    // to take in the worker's result.
    void finish_scan() {
        scan.release();
        ASSERT_TRUE(gui_test::wait_until([this] { return !window.running(); }));
    }

    // The order of these members matters: the window's constructor uses the folder, the scan and
    // the recorder, so they are declared before it. Destruction runs the other way round, and the
    // window goes first while the things its seams point to still exist.
    test_support::TempDir temp;
    StandInScan scan;
    std::shared_ptr<gui_test::Recorder> recorder;
    PlanwarteGUI window;
};

TEST_F(MainWindowTest, TheWindowStartsWithItsTitleTabsAndDefaults) {
    EXPECT_EQ(window.windowTitle(), "Planwarte 1.9.8");
    auto* notebook = child<QTabWidget>("notebook");
    ASSERT_EQ(notebook->count(), 4);
    EXPECT_EQ(notebook->tabText(0), "Start");
    EXPECT_EQ(notebook->tabText(1), "Auswertung");
    EXPECT_EQ(notebook->tabText(2), "Protokoll");
    EXPECT_EQ(notebook->tabText(3), "Hilfe");
    EXPECT_EQ(child<QLabel>("status_text")->text(), "Bereit");
    EXPECT_EQ(child<QSpinBox>("future_spin")->value(), 7);
    EXPECT_EQ(child<QSpinBox>("history_spin")->value(), 30);
    EXPECT_EQ(child<QSpinBox>("history_spin")->maximum(), 730);
    EXPECT_TRUE(child<QCheckBox>("system_check")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("startup_check")->isChecked());
    EXPECT_EQ(child<QLabel>("history_status_label")->text(),
              "Status wird beim Einlesen ermittelt …");
    EXPECT_THAT(child<QPlainTextEdit>("help_text")->toPlainText().toStdString(),
                StartsWith("Planwarte liest Windows-Aufgaben, Windows-Autostarts und"));
    // The recording seams switch the first scan off, so building the window must not have called
    // the scan.
    EXPECT_EQ(scan.calls, 0);
}

TEST_F(MainWindowTest, ButtonsAndFieldsExplainThemselves) {
    const struct {
        const char* widget;
        const char* text;
        const char* tooltip;
    } cases[] = {
        {"choose_data_dir_button", "Auswählen …",
         "Ordner für lokale Webseite, Exporte und das fortlaufende Verlaufsarchiv wählen"},
        {"future_spin", "", "Zeitraum der chronologischen Vorschau von 1 bis 90 Tagen"},
        {"history_spin", "", "Zeitraum der angezeigten vergangenen Aufrufe von 1 bis 730 Tagen"},
        {"system_check", "Microsoft-Systemaufgaben einbeziehen",
         "Auch Aufgaben unter dem Windows-Pfad \\Microsoft\\ auslesen"},
        {"startup_check", "Windows-Autostarts einbeziehen",
         "Registry-Run-Schlüssel und Autostartordner als zusätzliche Quelle anzeigen"},
        {"scan_button", "Aktualisieren und in GUI anzeigen",
         "Alle Quellen neu auslesen, Exporte schreiben und die Auswertung im GUI-Tab anzeigen"},
        {"show_report_button", "Auswertung anzeigen",
         "Die zuletzt erzeugte Auswertung im eingebetteten WebView2-Tab anzeigen"},
        {"start_browser_button", "Im Browser öffnen",
         "Die lokale Auswertung zusätzlich im Standardbrowser öffnen"},
        {"open_data_dir_button", "Datenordner öffnen",
         "Den Ordner mit Webseite, Exporten und Verlaufsarchiv im Explorer öffnen"},
        {"enable_history_button", "Windows-Aufgabenverlauf einschalten …",
         "Nach Sicherheitsabfrage das Windows-Protokoll "
         "Microsoft-Windows-TaskScheduler/Operational aktivieren; Administratorrechte können "
         "erforderlich sein"},
        {"rescan_button", "Aufgaben neu einlesen",
         "Alle Aufgabenquellen neu einlesen und die integrierte Auswertung aktualisieren"},
        {"report_browser_button", "Im Browser öffnen",
         "Die aktuell angezeigte lokale Auswertung zusätzlich im Standardbrowser öffnen"},
    };
    for (const auto& example : cases) {
        QWidget* widget = child<QWidget>(example.widget);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->toolTip(), example.tooltip) << example.widget;
        // The spin boxes are no buttons; their empty text in the table is a filler that is not
        // compared.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), example.text) << example.widget;
        }
    }
}

// The pump hands the worker's messages to the log in the order they were
// put, each with its line in planwarte.log, and the last one in the status bar.
TEST_F(MainWindowTest, ThePumpLogsMessagesInTheirOrder) {
    // The messages are put from the test's own thread and the pump is called directly, so the
    // result depends on neither a worker nor a timer.
    for (const char* text : {"eins", "zwei", "drei – Ä"}) {
        window.messages().put({GuiMessage::Kind::Log, text, nullptr});
    }
    window.process_messages();
    EXPECT_THAT(gui_test::log_messages(window), ElementsAre("eins", "zwei", "drei – Ä"));
    EXPECT_EQ(child<QLabel>("status_text")->text(), "drei – Ä");
    const std::string file = test_support::read_text_file(temp / "Daten" / "planwarte.log");
    // The expression must match the whole file, so an additional or missing line fails as well. A
    // stamp such as "2026-03-29 09:30:00" gives the ten and the eight characters.
    EXPECT_THAT(file, ::testing::MatchesRegex(
                          "[0-9-]{10} [0-9:]{8} \\| eins\n[0-9-]{10} [0-9:]{8} \\| zwei\n"
                          "[0-9-]{10} [0-9:]{8} \\| drei – Ä\n"));
}

TEST_F(MainWindowTest, AScanRunsOnItsWorkerAndEndsWithAServer) {
    window.start_scan();
    EXPECT_TRUE(window.running());
    EXPECT_FALSE(child<QPushButton>("scan_button")->isEnabled());
    EXPECT_EQ(current_tab(), "Protokoll");
    // The progress arrives while the worker still waits.
    ASSERT_TRUE(
        gui_test::wait_until([this] { return gui_test::log_messages(window).size() == 2; }));
    // Neither a second start nor the report tab's button starts a second scan.
    window.start_scan();
    child<QPushButton>("rescan_button")->click();
    finish_scan();
    // The worker was still held when both further starts were tried, so a second scan would have
    // raised the count to two.
    EXPECT_EQ(scan.calls, 1);
    EXPECT_TRUE(child<QPushButton>("scan_button")->isEnabled());
    EXPECT_EQ(window.report_dir(), temp / "Daten" / "website");
    const std::vector<std::string> log = gui_test::log_messages(window);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "Windows-Aufgaben werden gelesen …");
    EXPECT_EQ(log[1], "Webseite wird geschrieben …");
    EXPECT_EQ(log[2], "Fertig: 2 Aufgaben, 1 kommende und 0 vergangene Aufrufe.");
    EXPECT_EQ(log[3], "Lokale Webseite: " + window.server_url().toStdString());
    // Without a display that takes in windows of other processes the page
    // goes to the browser at once, and the tab says so.
    EXPECT_EQ(log[4],
              "Integrierte Webansicht konnte nicht gestartet werden: Die Anzeige erlaubt keine "
              "eingebetteten Fenster (Qt-Plattform „offscreen“).");
    EXPECT_EQ(current_tab(), "Auswertung");
    EXPECT_EQ(child<QLabel>("report_status")->text(),
              "WebView2 konnte nicht gestartet werden; der Browser wurde geöffnet.");
    ASSERT_EQ(recorder->opened.size(), 1u);
    EXPECT_EQ(recorder->opened[0], QUrl(window.server_url()));
    EXPECT_FALSE(window.report_view().host_process_id().has_value());

    // Kept as a copy, since the next scan changes server_url() and the old port is needed to show
    // that its server has stopped.
    const QUrl first = QUrl(window.server_url());
    EXPECT_EQ(
        test_support::http_request(static_cast<std::uint16_t>(first.port()), "GET", "/index.html")
            .status,
        200);
    // The next scan gets a new server; the old one no longer answers.
    window.start_scan();
    finish_scan();
    const QUrl second = QUrl(window.server_url());
    EXPECT_NE(second.port(), first.port());
    EXPECT_EQ(
        test_support::http_request(static_cast<std::uint16_t>(second.port()), "GET", "/index.html")
            .status,
        200);
    // With nobody listening on the old port the request cannot get an answer, and the client
    // reports that by throwing. Which exception it throws does not matter here.
    EXPECT_ANY_THROW(
        test_support::http_request(static_cast<std::uint16_t>(first.port()), "GET", "/index.html"));
}

TEST_F(MainWindowTest, AFailedScanIsLoggedAndShownAndKeepsTheLastReport) {
    // The first scan succeeds so that there is a report and a server to keep. The failure is set
    // between the two scans, while no worker reads it.
    window.start_scan();
    finish_scan();
    const fs::path report = window.report_dir();
    const QString url = window.server_url();
    scan.failure = "Archiv gesperrt";
    window.start_scan();
    finish_scan();
    EXPECT_TRUE(child<QPushButton>("scan_button")->isEnabled());
    EXPECT_EQ(gui_test::log_messages(window).back(), "Fehler: Archiv gesperrt");
    ASSERT_EQ(recorder->messages.size(), 1u);
    EXPECT_EQ(recorder->messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(recorder->messages[0].text, "Die Auswertung ist fehlgeschlagen:\n\nArchiv gesperrt");
    // The folder and the address are compared with the values from before the failure: the same
    // address means that the earlier server was not replaced.
    EXPECT_EQ(window.report_dir(), report);
    EXPECT_EQ(window.server_url(), url);
}

// Day counts come from the spin boxes' text as typed: held to their bounds,
// a fraction cut off; no number at all starts nothing.
TEST_F(MainWindowTest, DayCountsAreClampedAndNonNumbersRefused) {
    // The bounds are 1 to 90 days ahead and 1 to 730 days back. So "500" becomes 90, "0" becomes
    // 1, "731" becomes 730, and "14.9" loses its fraction and becomes 14.
    const struct {
        const char* future;
        const char* history;
        int future_days;
        int history_days;
    } cases[] = {{"500", "30", 90, 30}, {"0", "731", 1, 730}, {"14.9", "1", 14, 1}};
    auto* future = child<QSpinBox>("future_spin");
    auto* history = child<QSpinBox>("history_spin");
    for (const auto& example : cases) {
        gui_test::spin_edit(future)->setText(example.future);
        gui_test::spin_edit(history)->setText(example.history);
        window.start_scan();
        finish_scan();
        // back() on an empty list is undefined, so the test stops here if the scan did not record
        // its options.
        ASSERT_FALSE(scan.seen.empty());
        EXPECT_EQ(scan.seen.back().future_days, example.future_days) << example.future;
        EXPECT_EQ(scan.seen.back().history_days, example.history_days) << example.history;
    }
    EXPECT_TRUE(scan.seen.back().include_system_tasks);
    child<QCheckBox>("startup_check")->setChecked(false);
    // Empty text is no number, so the start is refused before a worker exists. That is why no
    // finish_scan() follows, and why the count stays at the three scans of the table.
    gui_test::spin_edit(future)->setText("");
    window.start_scan();
    EXPECT_FALSE(window.running());
    ASSERT_EQ(recorder->messages.size(), 1u);
    EXPECT_EQ(recorder->messages[0].text, "Bitte gültige Tageszahlen eingeben.");
    EXPECT_EQ(scan.calls, 3);
}

TEST_F(MainWindowTest, TheHistoryLabelFollowsTheScanAndBlinksOnWarnings) {
    // The key can be true, false, missing or of another type. The last two both count as unknown:
    // the text "ja" is not taken for true. An unknown state warns and blinks just as a disabled
    // history does.
    const struct {
        util::Json metadata;
        const char* text;
        bool blinks;
    } cases[] = {
        {{{"windows_task_history_enabled", true}},
         "Windows-Aufgabenverlauf ist eingeschaltet.",
         false},
        {{{"windows_task_history_enabled", false}},
         "Achtung: Windows-Aufgabenverlauf ist ausgeschaltet. Exakte Laufzeiten werden nicht "
         "vollständig erfasst.",
         true},
        {util::Json::object(),
         "Achtung: Der Zustand des Windows-Aufgabenverlaufs konnte nicht ermittelt werden.", true},
        {{{"windows_task_history_enabled", "ja"}},
         "Achtung: Der Zustand des Windows-Aufgabenverlaufs konnte nicht ermittelt werden.",
         true},
    };
    auto* label = child<QLabel>("history_status_label");
    for (const auto& example : cases) {
        scan.metadata = example.metadata;
        window.start_scan();
        finish_scan();
        EXPECT_EQ(label->text(), example.text);
        EXPECT_EQ(window.history_blinking(), example.blinks) << example.text;
        if (example.blinks) {
            // The first phase is white on red, the next one flips it.
            EXPECT_TRUE(window.history_blink_state());
            EXPECT_THAT(label->styleSheet().toStdString(), HasSubstr("#bd1e14"));
            // The flip comes from the window's event loop, which wait_until keeps turning. The
            // case thus ends in the second phase, and the next warning is expected to begin with
            // the first one again.
            ASSERT_TRUE(gui_test::wait_until([&] { return !window.history_blink_state(); }));
            EXPECT_THAT(label->styleSheet().toStdString(), HasSubstr("#ffe4e1"));
        } else {
            EXPECT_THAT(label->styleSheet().toStdString(), HasSubstr("#e5f7ee"));
        }
    }
}

TEST_F(MainWindowTest, AReportIsAskedForBeforeAnyWebsiteExists) {
    // The data folder holds no index.html and no scan has run. Each of the two calls must give its
    // own message, without opening an address or starting a server.
    window.open_report();
    window.open_report_in_browser();
    ASSERT_EQ(recorder->messages.size(), 2u);
    EXPECT_EQ(recorder->messages[0].text, "Es wurde noch keine Webseite erzeugt.");
    EXPECT_EQ(recorder->messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(recorder->opened.empty());
    EXPECT_TRUE(window.server_url().isEmpty());
}

// A website of an earlier run is shown at once, with a server, and no scan.
TEST_F(MainWindowTest, AnEarlierWebsiteIsOpenedWithoutAScan) {
    // The window was built by the fixture before this file existed, so it has to look for the
    // website when it is asked for one and not just once at its start.
    test_support::write_text_file(temp / "Daten" / "website" / "index.html", "<p>alt</p>");
    window.open_report_in_browser();
    EXPECT_EQ(scan.calls, 0);
    EXPECT_TRUE(recorder->messages.empty());
    ASSERT_EQ(recorder->opened.size(), 1u);
    EXPECT_EQ(recorder->opened[0], QUrl(window.server_url()));
    EXPECT_EQ(window.report_dir(), temp / "Daten" / "website");
    // The port is taken from the address handed to the browser, so the check follows the way a
    // user's browser would go, down to the text of the earlier page.
    const auto reply = test_support::http_request(
        static_cast<std::uint16_t>(recorder->opened[0].port()), "GET", "/index.html");
    EXPECT_EQ(reply.body, "<p>alt</p>");
}

TEST_F(MainWindowTest, TheDataFolderIsCreatedAndOpened) {
    // Neither "neu" nor "Ordner" exists, so the missing parent has to be made as well. The path
    // comes from the edit field, not from the folder the seams gave.
    const fs::path folder = temp / "neu" / "Ordner";
    child<QLineEdit>("data_dir_edit")->setText(QString::fromStdString(folder.string()));
    window.open_data_dir();
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(recorder->opened.size(), 1u);
    EXPECT_EQ(recorder->opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

TEST_F(MainWindowTest, TheOperationalLogCannotBeSwitchedOnOutsideWindows) {
    // The fixture leaves windows_event_log at its default. The user is told at once and not asked
    // first, because a yes could not lead to anything.
    window.enable_windows_history();
    EXPECT_TRUE(recorder->questions.empty());
    ASSERT_EQ(recorder->messages.size(), 1u);
    EXPECT_EQ(recorder->messages[0].text,
              "Das operative Windows-Aufgabenprotokoll gibt es nur unter Windows. Auf diesem "
              "System kann es nicht eingeschaltet werden.");
    EXPECT_EQ(gui_test::log_messages(window).back(),
              "Windows-Aufgabenverlauf ist auf diesem System nicht verfügbar.");
}

}  // namespace
}  // namespace planwarte::gui

namespace planwarte::gui {
namespace {

// On Windows the switch runs wevtutil.exe after the question; its error
// output reaches the log and the message.
// At the start the update check runs first; what it found decides what the
// user is asked or told and whether the first scan starts by itself.
TEST(UpdateAtStart, TheStatusDecidesTheQuestionTheBrowserAndTheFirstScan) {
    // One start of the program: what the update check returns and how the user would answer, then
    // what must follow. A null pointer in `question` or `shown` means that the recorder's list
    // must stay empty.
    struct Case {
        const char* name;
        update::UpdateStatus status;
        bool answer;
        const char* question;  // nullptr: none asked
        const char* shown;     // nullptr: no message box
        bool opens_site;
        bool scans;
    };
    // The question names the days left: 12 where the status has a count, and the full 90 where it
    // has none. Declining still leads to the first scan. Once the period has run out there is no
    // question, just a critical message, and the scan does not start.
    const Case cases[] = {
        {"nothing newer", {}, true, nullptr, nullptr, false, true},
        {"newer, the user wants the download page", {"2.0", 12, false, true}, true,
         "Version 2.0 ist verfügbar. Für die Aktualisierung bleiben 12 Tage. Jetzt die "
         "Downloadseite öffnen?",
         nullptr, true, true},
        {"newer without a countable period, the user declines", {"2.0", std::nullopt, false, false},
         false,
         "Version 2.0 ist verfügbar. Für die Aktualisierung bleiben 90 Tage. Jetzt die "
         "Downloadseite öffnen?",
         nullptr, false, true},
        {"the period has run out", {"2.0", 0, true, true}, true, nullptr,
         "Die notwendige Version 2.0 ist seit mindestens 90 Tagen verfügbar. Bitte aktualisieren "
         "Sie die Planwarte über https://planwarte.nordkaiwerk.de",
         true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case gets a folder, scan, recorder and window of its own, since the start of a
        // window happens once. They are declared before the window because it uses them until it
        // is destroyed.
        test_support::TempDir temp;
        StandInScan scan;
        auto recorder = std::make_shared<gui_test::Recorder>();
        recorder->answer = test.answer;
        GuiSeams seams = gui_test::recording_seams(recorder, temp / "Daten", scan.function());
        seams.first_scan = true;
        std::atomic<int> checks{0};
        // The status is copied into the callback; the counter is taken by reference and is atomic,
        // so the check may run on a thread other than the test's.
        seams.check_update = [&checks, status = test.status] {
            ++checks;
            return status;
        };
        PlanwarteGUI window(seams);
        // Every case ends in one of two signs: the scan has been called, or a message box has been
        // shown. Waiting for either lets one loop serve all cases.
        ASSERT_TRUE(gui_test::wait_until([&] {
            return scan.calls > 0 || !recorder->messages.empty();
        }));
        // A scan that should not start has had its chance by now.
        gui_test::wait_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(scan.calls, test.scans ? 1 : 0);
        if (test.question != nullptr) {
            ASSERT_EQ(recorder->questions.size(), 1u);
            EXPECT_EQ(recorder->questions[0].toStdString(), test.question);
        } else {
            EXPECT_TRUE(recorder->questions.empty());
        }
        if (test.shown != nullptr) {
            ASSERT_EQ(recorder->messages.size(), 1u);
            EXPECT_EQ(recorder->messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(recorder->messages[0].text.toStdString(), test.shown);
        } else {
            EXPECT_TRUE(recorder->messages.empty());
        }
        if (test.opens_site) {
            ASSERT_EQ(recorder->opened.size(), 1u);
            EXPECT_EQ(recorder->opened[0], QUrl("https://planwarte.nordkaiwerk.de"));
        } else {
            EXPECT_TRUE(recorder->opened.empty());
        }
        if (test.scans) {
            scan.release();
            ASSERT_TRUE(gui_test::wait_until([&] { return !window.running(); }));
        }
    }
}

TEST(WindowsHistorySwitch, RunsTheToolAfterTheQuestionAndReportsItsAnswer) {
    // The user declines, the tool succeeds, or the tool fails with exit code 5. The error output
    // of the last case has blanks before it and a line end after it, to show that both are trimmed
    // before the text is used.
    const struct {
        bool answer;
        int exit_code;
        const char* error_output;
        std::size_t runs;
        const char* last_log;
    } cases[] = {
        {false, 0, "", 0, ""},
        {true, 0, "", 1, "Windows-Aufgabenverlauf wurde eingeschaltet."},
        {true, 5, "  Zugriff verweigert.\r\n", 1,
         "Windows-Aufgabenverlauf konnte nicht eingeschaltet werden: Zugriff verweigert."},
    };
    for (const auto& example : cases) {
        test_support::TempDir temp;
        auto recorder = std::make_shared<gui_test::Recorder>();
        recorder->answer = example.answer;
        std::vector<util::ProcessRequest> runs;
        // The scan seam can stay empty: the recording seams switch the first scan off and this
        // test starts none.
        GuiSeams seams = gui_test::recording_seams(recorder, temp / "Daten", {});
        // Takes the Windows path on any system; the tool itself is replaced by the callback below,
        // so nothing is switched on the machine running the test.
        seams.windows_event_log = true;
        seams.run_process = [&](const util::ProcessRequest& request) {
            runs.push_back(request);
            util::ProcessResult result;
            // Says that the tool could be launched, so the exit code and the error output decide
            // the outcome.
            result.started = true;
            result.exit_code = example.exit_code;
            result.standard_error = example.error_output;
            return result;
        };
        PlanwarteGUI window(seams);
        window.enable_windows_history();
        ASSERT_EQ(recorder->questions.size(), 1u);
        EXPECT_EQ(recorder->questions[0],
                  "Das operative Windows-Aufgabenprotokoll wird eingeschaltet. Dadurch werden "
                  "erst zukünftige Läufe und Laufzeiten protokolliert. Administratorrechte "
                  "können erforderlich sein.\n\nJetzt einschalten?");
        // An ASSERT, since runs[0] is read below. After a declined question the list must be
        // empty, and the pass ends early because there is neither a call nor a result to look at.
        ASSERT_EQ(runs.size(), example.runs);
        if (example.runs == 0) {
            EXPECT_TRUE(recorder->messages.empty());
            continue;
        }
        EXPECT_EQ(runs[0].program, "wevtutil.exe");
        // The arguments are compared as separate items, in their order, and not as one joined
        // command line.
        EXPECT_EQ(runs[0].arguments,
                  (std::vector<std::string>{"sl", "Microsoft-Windows-TaskScheduler/Operational",
                                            "/e:true"}));
        EXPECT_EQ(gui_test::log_messages(window).back(), example.last_log);
        ASSERT_EQ(recorder->messages.size(), 1u);
        if (example.exit_code == 0) {
            EXPECT_EQ(recorder->messages[0].text,
                      "Der Windows-Aufgabenverlauf ist jetzt aktiv. Laufzeiten entstehen ab den "
                      "nächsten Aufgabenläufen.");
            EXPECT_FALSE(window.history_blinking());
        } else {
            // The error text follows the advice after an empty line, without the blanks and the
            // line end it came with, just as in the log line.
            EXPECT_EQ(recorder->messages[0].text,
                      "Das Protokoll konnte nicht eingeschaltet werden. Bitte die App "
                      "gegebenenfalls als Administrator starten.\n\nZugriff verweigert.");
        }
    }
}

}  // namespace
}  // namespace planwarte::gui
