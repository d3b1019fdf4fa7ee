// The real window on a real (virtual) X display: it scans the sample machine
// by itself, the test clicks through the tabs and dialogs, keeps a
// screenshot of each in PLANWARTE_GUI_SCREENS and reads the German texts
// back through the accessibility interface, as a screen reader would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <regex>

#include <signal.h>

#include "gui/gui_style.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "gui_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte::gui {
namespace {

namespace fs = std::filesystem;

// An unset and an empty variable both select the temporary folder. Creating a folder that already
// exists is no error, so this can run for every screenshot.
fs::path screens_dir() {
    const QByteArray named = qgetenv("PLANWARTE_GUI_SCREENS");
    const fs::path folder = named.isEmpty() ? fs::temp_directory_path() / "planwarte-gui-screens"
                                            : fs::path(named.toStdString());
    fs::create_directories(folder);
    return folder;
}

// Every name, value and description the accessibility tree of `widget`
// gives for its visible parts.
QStringList accessible_texts(QObject* object) {
    QStringList texts;
    // A std::function because the lambda calls itself, which it does through the reference it
    // captures. Texts are added parent first, then child by child, so the list follows the order
    // of the tree.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                               int depth) {
        // An invisible node ends the walk for its whole subtree, which is why pages of tabs that
        // are not selected contribute nothing. The root has depth 0, so nodes down to depth 40 are
        // read and a deeper or circular tree still comes to an end.
        if (node == nullptr || depth > 40 || node->state().invisible) return;
        // Both are needed: a label or button gives its text as name, while the content of an input
        // field or text view comes as value.
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Value}) {
            const QString text = node->text(kind);
            if (!text.isEmpty()) texts << text;
        }
        for (int index = 0; index < node->childCount(); ++index) {
            walk(node->child(index), depth + 1);
        }
    };
    walk(QAccessible::queryAccessibleInterface(object), 0);
    return texts;
}

// What the X server shows of `widget`'s window, saved as `name`.png. A
// drawn window has many colours; a blank or black one has one or two.
QImage screenshot(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    QTest::qWait(150);  // let the X server finish drawing before reading it back
    // Reads the pixels back from the screen instead of asking the widget to paint itself, so a
    // window that never reached the display shows up as blank. Using window() makes a child widget
    // yield its whole window. The conversion gives pixel() one format to work on, whatever the
    // screen delivers.
    const QImage image = widget->screen()
                             ->grabWindow(widget->window()->winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    image.save(QString::fromStdString((screens_dir() / (name.toStdString() + ".png")).string()));
    return image;
}

// Where `window` is on the screen; empty when it cannot be read.
QRect screen_place(NativeWindows& windows, WId window) {
    QString error;
    return windows.screen_rect(window, error).value_or(QRect());
}

// The inside of `frame` (within its border) in screen coordinates.
QRect inside_on_screen(const QWidget& frame) {
    const QRect inside = frame.contentsRect();
    return QRect(frame.mapToGlobal(inside.topLeft()), inside.size());
}

// Looks at every second pixel in both directions, so an image of 800 by 600 needs at most 120000
// lookups. It stops at 201 colours: the result is exact for the sampled pixels up to 200, and 201
// means "more than 200".
int colour_count(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 200) return static_cast<int>(colours.size());
        }
    }
    return static_cast<int>(colours.size());
}

// Allows two pixels less than `size` in each direction and sets no upper limit. A blank image
// counts one colour; 21 are needed to pass.
void expect_drawn(const QImage& image, const QSize& size) {
    EXPECT_GE(image.width(), size.width() - 2);
    EXPECT_GE(image.height(), size.height() - 2);
    EXPECT_GT(colour_count(image), 20) << "the screenshot looks blank";
}

// Compares whole entries, so a text that is only part of a longer one does not count. An empty
// `expected` passes without a check. Failures are not fatal, so one run names every missing text.
void expect_texts(const QStringList& shown, const QStringList& expected, const QString& where) {
    for (const QString& text : expected) {
        EXPECT_TRUE(shown.contains(text))
            << where.toStdString() << ": \"" << text.toStdString() << "\" is not shown";
    }
}

// No visible label of `root` is cut off: each has at least the height its
// text needs at the width it got.
void expect_unclipped_labels(QWidget* root, const QString& where) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Labels on unselected tabs are not visible and are skipped, so each tab has to be
        // selected and checked in turn.
        if (!label->isVisible() || label->text().isEmpty()) continue;
        // A wrapping label needs more height the narrower it is, so its need is computed for the
        // width the layout gave it. A label on one line has a fixed need.
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed)
            << where.toStdString() << ": \"" << label->text().toStdString() << "\" is cut off";
        // A wrapping label turns missing width into more lines, which the height check covers;
        // only a single line can be cut off at the side.
        if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->minimumSizeHint().width())
                << where.toStdString() << ": \"" << label->text().toStdString() << "\" is cut off";
        }
    }
}

// Runs `inspect` on the modal dialog that `open` brings up, then closes it.
void with_modal_dialog(const std::function<void()>& open,
                       const std::function<void(QDialog&)>& inspect) {
    bool inspected = false;
    // Queued before open(), because open() does not return while the modal dialog runs. The timer
    // fires inside the dialog's own event loop. The captured references stay valid, since this
    // function is still waiting in open() at that time.
    QTimer::singleShot(0, [&] {
        // The timer may fire before the dialog has become the active modal widget, so it is waited
        // for instead of being expected at once.
        ASSERT_TRUE(
            gui_test::wait_until([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        inspect(*dialog);
        inspected = true;
        // Ends the dialog's event loop, which lets open() return.
        dialog->reject();
    });
    open();
    // Catches an open() that returned without the dialog having been looked at, in which case
    // `inspect` and all its checks would have been skipped silently.
    EXPECT_TRUE(inspected);
}

TEST(RealWindow, ScansTheSampleMachineAndShowsEveryTabInGerman) {
    test_support::TempDir temp;
    auto recorder = std::make_shared<gui_test::Recorder>();
    GuiSeams seams = GuiSeams::defaults();
    seams.data_dir = QString::fromStdString((temp / "Daten").string());
    seams.open_url = [recorder](const QUrl& url) {
        recorder->opened.push_back(url);
        return true;
    };
    // The host is the program itself, as in the product.
    seams.webview_host.program = PLANWARTE_EXECUTABLE;
    PlanwarteGUI window(seams);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The first scan starts by itself and ends with a server.
    ASSERT_TRUE(gui_test::wait_until([&] { return !window.server_url().isEmpty(); },
                                     std::chrono::seconds(60)));
    // The host's window is found by its title and taken into the tab.
    ASSERT_TRUE(gui_test::wait_until([&] { return window.report_view().view_window().has_value(); },
                                     std::chrono::seconds(30)))
        << test_support::read_text_file(temp / "Daten" / "webview-host.log")
        << test_support::read_text_file(temp / "Daten" / "webview-host-console.log")
        << gui_test::log_messages(window).back();
    const std::vector<std::string> log = gui_test::log_messages(window);
    EXPECT_THAT(log, ::testing::Contains(::testing::MatchesRegex(
                         "Fertig: [1-9][0-9]* Aufgaben, [1-9][0-9]* kommende und [1-9][0-9]* "
                         "vergangene Aufrufe\\.")));
    EXPECT_THAT(log, ::testing::Contains("Lokale Webseite: " + window.server_url().toStdString()));
    EXPECT_EQ(log.back(),
              "Lokale Webseite ist als tastaturfähige WebView2-Ansicht in die GUI integriert.");
    EXPECT_TRUE(fs::exists(temp / "Daten" / "planwarte.log"));
    EXPECT_TRUE(fs::exists(temp / "Daten" / "website" / "index.html"));
    EXPECT_TRUE(fs::is_directory(temp / "Daten" / "webview-profile"));
    EXPECT_TRUE(recorder->opened.empty()) << "no browser while the view works";

    const WId view = *window.report_view().view_window();
    const std::shared_ptr<NativeWindows> windows = make_native_windows();
    const std::optional<long long> host = window.report_view().host_process_id();
    ASSERT_TRUE(host.has_value());
    // The host loads the page, and the page draws its tables in the frame.
    const fs::path host_log = temp / "Daten" / "webview-host.log";
    auto* frame = window.findChild<QWidget*>("report_frame");
    const auto frame_image = [&] {
        const QPoint corner = frame->mapTo(&window, QPoint(0, 0));
        return window.screen()
            ->grabWindow(window.winId(), corner.x(), corner.y(), frame->width(), frame->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(gui_test::wait_until(
        [&] {
            return fs::exists(host_log) &&
                   test_support::read_text_file(host_log).find("Lokale Webseite geladen: " +
                                                                 window.server_url().toStdString()) !=
                       std::string::npos;
        },
        std::chrono::seconds(30)));
    // While the page loads, its lower half is one plain colour; the task
    // table fills it with text.
    EXPECT_TRUE(gui_test::wait_until(
        [&] {
            const QImage image = frame_image();
            return colour_count(image.copy(0, image.height() / 2, image.width(),
                                           image.height() / 2)) > 20;
        },
        std::chrono::seconds(30)))
        << "the report frame stays blank";
    EXPECT_THAT(test_support::read_text_file(host_log),
                ::testing::HasSubstr("WebView2 als sichtbares rahmenloses Tab-Overlay eingebettet: "
                                     "HWND=" +
                                     std::to_string(view)));
    frame_image().save(QString::fromStdString((screens_dir() / "2-auswertung-seite.png").string()));

    // The view covers the frame inside its border exactly, and follows it
    // when the window changes size.
    const auto view_place = [&] { return screen_place(*windows, view); };
    const auto frame_inside = [&] { return inside_on_screen(*frame); };
    EXPECT_TRUE(gui_test::wait_until([&] { return view_place() == frame_inside(); }))
        << "view at " << view_place().x() << "," << view_place().y() << " "
        << view_place().width() << "x" << view_place().height();
    const QSize original = window.size();
    window.resize(1100, 700);
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return frame->width() < 1100 && view_place() == frame_inside(); }));
    window.resize(original);
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return frame->width() > 1100 && view_place() == frame_inside(); }));

    auto* notebook = window.findChild<QTabWidget*>("notebook");
    const struct {
        const char* file;
        QStringList texts;
    } tabs[] = {
        {"1-start",
         {"Planwarte",
          "Lokale Aufgaben- und Laufzeitübersicht mit integrierter Webansicht",
          "Datei",
          "Hilfe",
          "Start",
          "Auswertung",
          "Protokoll",
          "Datenordner:",
          "Auswählen …",
          "Zukunft (Tage):",
          "Vergangenheit (Tage):",
          "Microsoft-Systemaufgaben einbeziehen",
          "Windows-Autostarts einbeziehen",
          "Aktualisieren und in GUI anzeigen",
          "Auswertung anzeigen",
          "Im Browser öffnen",
          "Datenordner öffnen",
          "Windows-Aufgabenverlauf",
          "Windows-Aufgabenverlauf einschalten …",
          "Laufzeiten aus Windows sind erst verfügbar, wenn das operative Aufgabenprotokoll beim "
          "Lauf eingeschaltet war. Das kann nicht rückwirkend erfolgen."}},
        {"2-auswertung",
         {"Aufgaben neu einlesen", "Im Browser öffnen",
          "Integrierte lokale Auswertung (WebView2)"}},
        {"3-protokoll", {}},
        {"4-hilfe", {}},
    };
    for (int index = 0; index < notebook->count(); ++index) {
        QTabBar* bar = notebook->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        ASSERT_EQ(notebook->currentIndex(), index);
        // The view shows with its tab only.
        EXPECT_TRUE(gui_test::wait_until([&] { return windows->is_viewable(view) == (index == 1); }))
            << tabs[index].file;
        const QImage image = screenshot(&window, tabs[index].file);
        expect_drawn(image, window.frameGeometry().size().boundedTo(window.size()));
        expect_texts(accessible_texts(&window), tabs[index].texts, tabs[index].file);
        expect_unclipped_labels(&window, tabs[index].file);
    }
    // The log and the help are read back from their views.
    const QStringList log_and_help = accessible_texts(notebook->widget(3)) + [&] {
        notebook->setCurrentIndex(2);
        return accessible_texts(notebook->widget(2));
    }();
    EXPECT_TRUE(log_and_help.join('\n').contains("Fertig: "));

    with_modal_dialog(
        [&] { window.show_settings(); },
        [](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Einstellungen – Planwarte");
            expect_drawn(screenshot(&dialog, "5-einstellungen"), dialog.size());
            expect_unclipped_labels(&dialog, "Einstellungen");
            expect_texts(
                accessible_texts(&dialog),
                {"Problemgrenze gleichzeitig (n):", "Mindestbreite kurzer Balken (Pixel):",
                 "Dauerwert zukünftiger Balken:", "Mittelwert",
                 "Die Werte gelten gemeinsam für die eingebettete Auswertung und die lokale "
                 "Browseransicht.",
                 "Speichern", "Abbrechen"},
                "Einstellungen");
        });
    with_modal_dialog(
        [&] { window.show_info(); },
        [](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Info – Planwarte");
            expect_drawn(screenshot(&dialog, "6-info"), dialog.size());
            expect_unclipped_labels(&dialog, "Info");
            expect_texts(
                accessible_texts(&dialog),
                {"Planwarte 1.9.8", "Lokale Aufgaben- und Laufchronik für Windows", "Schließen"},
                "Info");
        });

    // "Im Browser öffnen" hands the server's address to the browser.
    notebook->setCurrentIndex(1);
    window.findChild<QPushButton*>("report_browser_button")->click();
    ASSERT_EQ(recorder->opened.size(), 1u);
    EXPECT_EQ(recorder->opened[0], QUrl(window.server_url()));

    // The open "Datei" menu with its entries.
    QMenu* file_menu = window.menuBar()->findChild<QMenu*>("menu_datei");
    ASSERT_NE(file_menu, nullptr);
    window.menuBar()->setActiveAction(file_menu->menuAction());
    ASSERT_TRUE(gui_test::wait_until([&] { return file_menu->isVisible(); }));
    QTest::qWait(150);
    const QImage menu = window.screen()->grabWindow(0).toImage();
    menu.save(QString::fromStdString((screens_dir() / "7-menue-datei.png").string()));
    QStringList entries;
    for (QAction* action : file_menu->actions()) {
        if (!action->isSeparator()) entries << action->text();
    }
    EXPECT_EQ(entries,
              (QStringList{"Aktualisieren und Auswertung anzeigen",
                           "Integrierte Auswertung anzeigen", "Auswertung im Browser öffnen",
                           "Datenordner öffnen", "Einstellungen …", "Beenden"}));
    file_menu->close();

    // The longest state of the history label, blinking, still fits its box.
    notebook->setCurrentIndex(0);
    window.set_windows_history_status(false);
    const QImage warning = screenshot(&window, "8-verlauf-warnung");
    expect_drawn(warning, window.size());
    expect_unclipped_labels(&window, "8-verlauf-warnung");
    expect_texts(accessible_texts(&window),
                 {"Achtung: Windows-Aufgabenverlauf ist ausgeschaltet. Exakte Laufzeiten werden "
                  "nicht vollständig erfasst."},
                 "8-verlauf-warnung");
    // Leaving the tab hides the view, coming back shows it again.
    notebook->setCurrentIndex(2);
    EXPECT_TRUE(gui_test::wait_until([&] { return !windows->is_viewable(view); }));
    notebook->setCurrentIndex(1);
    EXPECT_TRUE(gui_test::wait_until([&] { return windows->is_viewable(view); }));
    EXPECT_EQ(gui_test::log_messages(window).back(),
              "Integrierte WebView2-Ansicht wurde im Auswertungstab wieder eingeblendet.");

    // A host that dies takes its window with it: the tab says so and opens
    // no browser; "Auswertung anzeigen" starts a new one.
    auto* status = window.findChild<QLabel*>("report_status");
    const std::vector<long long> helpers = gui_test::descendant_processes(*host);
    ::kill(static_cast<pid_t>(*host), SIGKILL);
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return status->text() == "WebView2 wurde beendet; bitte Aufgaben neu einlesen."; }));
    EXPECT_FALSE(window.report_view().view_window().has_value());
    EXPECT_EQ(recorder->opened.size(), 1u);
    for (long long pid : helpers) {
        EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::process_gone(pid); }))
            << "Chromium helper " << pid << " outlived its host";
    }
    window.open_report();
    ASSERT_TRUE(gui_test::wait_until([&] { return window.report_view().view_window().has_value(); },
                                     std::chrono::seconds(30)));
    EXPECT_EQ(status->text(), "Integrierte lokale Auswertung (WebView2)");
    const std::optional<long long> second_host = window.report_view().host_process_id();
    ASSERT_TRUE(second_host.has_value());
    EXPECT_NE(*second_host, *host);

    // Closing the window closes the view: the host and everything it
    // started end, and the server stops.
    const std::vector<long long> started =
        gui_test::descendant_processes(QCoreApplication::applicationPid());
    EXPECT_THAT(started, ::testing::Contains(*second_host));
    window.close_window();
    EXPECT_TRUE(window.server_url().isEmpty());
    EXPECT_FALSE(window.report_view().host_process_id().has_value());
    for (long long pid : started) {
        EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::process_gone(pid); }))
            << "process " << pid << " still runs";
    }
    EXPECT_THAT(test_support::read_text_file(host_log),
                ::testing::Not(::testing::HasSubstr("fehlgeschlagen")));
}

// A host that fails: one that ends at once, one that never shows its
// window. Either way the page opens in the browser and the tab says why;
// no host is left running.
TEST(RealWindow, AFailingHostLeadsToTheBrowser) {
    const struct {
        const char* script;
        const char* status;
        const char* log;
        int attempts;
    } cases[] = {
        {"exit 3", "WebView2 ist fehlgeschlagen; die Auswertung wurde im Browser geöffnet.",
         "Integrierte Webansicht wurde mit Code 3 beendet; Browser-Fallback wird verwendet.", -1},
        {"exec sleep 600",
         "WebView2 antwortet nicht; die Auswertung wurde im Browser geöffnet.",
         "Integrierte Webansicht konnte nicht rechtzeitig eingebettet werden; Browser-Fallback "
         "wird verwendet.",
         100},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.script);
        test_support::TempDir temp;
        test_support::write_text_file(temp / "Daten" / "website" / "index.html", "<p>alt</p>");
        auto recorder = std::make_shared<gui_test::Recorder>();
        GuiSeams seams = gui_test::recording_seams(recorder, temp / "Daten", nullptr);
        const fs::path arguments = temp / "argumente.txt";
        seams.webview_host = gui_test::stand_in_host(
            QString("printf '%s\\n' \"$@\" > '%1'; %2")
                .arg(QString::fromStdString(arguments.string()), example.script));
        PlanwarteGUI window(seams);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.open_report();
        const std::optional<long long> host = window.report_view().host_process_id();
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(window.findChild<QLabel*>("report_status")->text(), "WebView2 wird gestartet …");
        EXPECT_EQ(window.findChild<QLabel*>("report_placeholder")->text(),
                  "WebView2 wird gestartet …");
        ASSERT_TRUE(gui_test::wait_until([&] { return !recorder->opened.empty(); },
                                         std::chrono::seconds(40)));
        EXPECT_EQ(recorder->opened, std::vector<QUrl>{QUrl(window.server_url())});
        EXPECT_EQ(window.findChild<QLabel*>("report_status")->text(), example.status);
        EXPECT_EQ(gui_test::log_messages(window).back(), example.log);
        if (example.attempts >= 0) {
            EXPECT_EQ(window.report_view().poll_attempts(), example.attempts);
        }
        EXPECT_TRUE(gui_test::process_gone(*host));
        EXPECT_FALSE(window.report_view().view_window().has_value());
        // What the host was told: the report frame, the server, its title
        // and its files in the data folder.
        const QString frame =
            QString::number(window.findChild<QWidget*>("report_frame")->winId());
        EXPECT_EQ(QString::fromStdString(test_support::read_text_file(arguments)).split('\n'),
                  (QStringList{"--parent-hwnd", frame, "--url", window.server_url(), "--title",
                               window.report_view().title(), "--storage",
                               QString::fromStdString((temp / "Daten" / "webview-profile").string()),
                               "--log",
                               QString::fromStdString((temp / "Daten" / "webview-host.log").string()),
                               ""}));
        EXPECT_EQ(window.report_view().title(),
                  QString("Planwarte – Integrierte Auswertung – %1")
                      .arg(QCoreApplication::applicationPid()));
        window.close_window();
    }
}

// The real native windows, except that the view's window is never taken in
// as a child: the way of a system (Windows) where a child window of another
// process would tie the two processes together.
class OverlaidWindows final : public NativeWindows {
public:
    explicit OverlaidWindows(std::shared_ptr<NativeWindows> real) : real_(std::move(real)) {}
    bool available(QString& reason) override { return real_->available(reason); }
    std::optional<WId> find_by_title(const QString& title) override {
        return real_->find_by_title(title);
    }
    bool is_window(WId window) override { return real_->is_window(window); }
    bool is_viewable(WId window) override { return real_->is_viewable(window); }
    bool close(WId window) override { return real_->close(window); }
    WId top_level_of(WId window) override { return real_->top_level_of(window); }
    std::optional<QRect> screen_rect(WId window, QString& error) override {
        return real_->screen_rect(window, error);
    }
    bool set_owner(WId window, WId owner, QString& error) override {
        return real_->set_owner(window, owner, error);
    }
    bool embeds_as_child() const override { return false; }
    bool place_over(WId window, const QRect& area, QString& error) override {
        return real_->place_over(window, area, error);
    }
    void hide(WId window) override { real_->hide(window); }

private:
    std::shared_ptr<NativeWindows> real_;
};

// Laid over the frame instead of taken in, the view stays a top-level window
// of its host: it follows the frame when the window moves or changes size,
// hides with its tab and comes back, and ends with the window.
TEST(RealWindow, AViewLaidOverTheFrameFollowsItAndHidesWithItsTab) {
    test_support::TempDir temp;
    test_support::write_text_file(temp / "Daten" / "website" / "index.html",
                                  "<body style=\"background:#2050a0\"><h1>Bericht</h1></body>");
    auto recorder = std::make_shared<gui_test::Recorder>();
    GuiSeams seams = gui_test::recording_seams(recorder, temp / "Daten", nullptr);
    seams.webview_host = {PLANWARTE_EXECUTABLE, {"--embedded-webview-host"}};
    const std::shared_ptr<NativeWindows> windows = make_native_windows();
    seams.native_windows = std::make_shared<OverlaidWindows>(windows);
    PlanwarteGUI window(seams);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.open_report();
    ASSERT_TRUE(gui_test::wait_until([&] { return window.report_view().view_window().has_value(); },
                                     std::chrono::seconds(30)))
        << test_support::read_text_file(temp / "Daten" / "webview-host.log");
    const WId view = *window.report_view().view_window();
    EXPECT_EQ(windows->top_level_of(view), view) << "the view stays a window of its own";
    EXPECT_EQ(window.findChild<QWidget*>("report_view"), nullptr);

    auto* frame = window.findChild<QWidget*>("report_frame");
    const auto view_place = [&] { return screen_place(*windows, view); };
    const auto frame_inside = [&] { return inside_on_screen(*frame); };
    const auto over_frame = [&] {
        return windows->is_viewable(view) && view_place() == frame_inside();
    };
    EXPECT_TRUE(gui_test::wait_until(over_frame))
        << "view at " << view_place().x() << "," << view_place().y() << " "
        << view_place().width() << "x" << view_place().height();
    // On screen the frame shows the page: its blue fills the frame, its
    // heading stands at the top left.
    const auto frame_on_screen = [&] {
        const QRect inside = frame_inside();
        return window.screen()
            ->grabWindow(0, inside.x(), inside.y(), inside.width(), inside.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(gui_test::wait_until(
        [&] {
            const QImage image = frame_on_screen();
            return !image.isNull() &&
                   image.pixelColor(image.width() / 2, image.height() / 2) == QColor("#2050a0") &&
                   colour_count(image.copy(0, 0, 200, 60)) > 2;
        },
        std::chrono::seconds(30)))
        << test_support::read_text_file(temp / "Daten" / "webview-host.log");
    frame_on_screen().save(
        QString::fromStdString((screens_dir() / "2-auswertung-ueberlagert.png").string()));
    window.move(window.pos() + QPoint(40, 30));
    EXPECT_TRUE(gui_test::wait_until(over_frame)) << "after a move";
    window.resize(1100, 700);
    EXPECT_TRUE(gui_test::wait_until([&] { return frame->width() < 1100 && over_frame(); }))
        << "after a resize";

    auto* notebook = window.findChild<QTabWidget*>("notebook");
    notebook->setCurrentIndex(2);
    EXPECT_TRUE(gui_test::wait_until([&] { return !windows->is_viewable(view); }))
        << "hidden with its tab";
    notebook->setCurrentIndex(1);
    EXPECT_TRUE(gui_test::wait_until(over_frame)) << "back with its tab";
    EXPECT_EQ(gui_test::log_messages(window).back(),
              "Integrierte WebView2-Ansicht wurde im Auswertungstab wieder eingeblendet.");

    const std::vector<long long> started =
        gui_test::descendant_processes(QCoreApplication::applicationPid());
    EXPECT_FALSE(started.empty());
    window.close_window();
    for (long long pid : started) {
        EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::process_gone(pid); }))
            << "process " << pid << " still runs";
    }
    EXPECT_TRUE(recorder->opened.empty()) << "no browser while the view works";
}

// A host whose window goes away without closing it (a crashed main window)
// closes its view and ends by itself, leaving nothing behind.
TEST(RealHost, EndsWhenTheWindowItBelongsToIsGone) {
    test_support::TempDir temp;
    test_support::write_text_file(temp / "website" / "index.html", "<p>Bericht</p>");
    const std::unique_ptr<server::LocalReportServer> server = server::serve(temp / "website", 0);
    auto parent = std::make_unique<QWidget>();
    parent->resize(800, 500);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
    const fs::path log = temp / "webview-host.log";
    QProcess host;
    host.setProgram(PLANWARTE_EXECUTABLE);
    host.setArguments({"--embedded-webview-host", "--parent-hwnd", QString::number(parent->winId()),
                       "--url", QString::fromStdString(server->url()), "--title",
                       "Planwarte – Integrierte Auswertung – Test", "--storage",
                       QString::fromStdString((temp / "webview-profile").string()), "--log",
                       QString::fromStdString(log.string())});
    host.start();
    ASSERT_TRUE(host.waitForStarted());
    // Attached and the page loaded: a page still loading when the view
    // closes logs its failed load after the closing line.
    const bool attached = gui_test::wait_until(
        [&] {
            if (!fs::exists(log)) return false;
            const std::string written = test_support::read_text_file(log);
            return written.find("eingebettet") != std::string::npos &&
                   written.find("Lokale Webseite geladen") != std::string::npos;
        },
        std::chrono::seconds(30));
    const std::vector<long long> started = gui_test::descendant_processes(host.processId());
    parent.reset();
    const bool ended = host.waitForFinished(30000);
    if (!ended) {
        host.kill();
        host.waitForFinished();
    }
    ASSERT_TRUE(attached) << test_support::read_text_file(log);
    EXPECT_TRUE(ended);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_THAT(test_support::read_text_file(log),
                ::testing::EndsWith("Das Ziel-Fenster der GUI ist nicht mehr vorhanden; die "
                                    "Webansicht wird geschlossen.\n"));
    for (long long pid : started) {
        EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::process_gone(pid); }))
            << "process " << pid << " still runs";
    }
}

// The program itself, started without arguments, opens the window, scans
// by itself and logs into planwarte.log of its data folder.
TEST(RealProgram, StartedWithoutArgumentsOpensTheWindowAndScans) {
    test_support::TempDir temp;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLANWARTE_HOME", QString::fromStdString((temp / "Daten").string()));
    // The update check asks a port where nothing listens: no network, no wait.
    environment.insert("PLANWARTE_VERSION_URL", "http://127.0.0.1:9/versions.json");
    program.setProcessEnvironment(environment);
    program.setProgram(PLANWARTE_EXECUTABLE);
    program.start();
    ASSERT_TRUE(program.waitForStarted());
    const fs::path log = temp / "Daten" / "planwarte.log";
    const bool served = gui_test::wait_until(
        [&] {
            return fs::exists(log) &&
                   test_support::read_text_file(log).find("| Lokale Webseite: http://127.0.0.1:") !=
                       std::string::npos;
        },
        std::chrono::seconds(60));
    const bool embedded = served && gui_test::wait_until(
        [&] {
            return test_support::read_text_file(log).find(
                       "| Lokale Webseite ist als tastaturfähige WebView2-Ansicht in die GUI "
                       "integriert.") != std::string::npos;
        },
        std::chrono::seconds(30));
    const bool still_running = program.state() == QProcess::Running;
    const std::vector<long long> started = gui_test::descendant_processes(program.processId());
    // Closed as a user closes it: the window's own close request.
    const std::shared_ptr<NativeWindows> windows = make_native_windows();
    const std::optional<WId> main_window = windows->find_by_title("Planwarte 1.9.8");
    if (main_window) windows->close(*main_window);
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(served) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(embedded);
    EXPECT_TRUE(still_running);
    ASSERT_TRUE(main_window.has_value());
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.exitCode(), 0);
    // The host (and Chromium's helpers below it) ended with the window.
    EXPECT_FALSE(started.empty());
    for (long long pid : started) {
        EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::process_gone(pid); }))
            << "process " << pid << " still runs";
    }
    const fs::path host_log = temp / "Daten" / "webview-host.log";
    EXPECT_THAT(test_support::read_text_file(host_log),
                ::testing::HasSubstr("WebView2-Host startet für http://127.0.0.1:"));
    // The server went with the window.
    const std::string log_text = test_support::read_text_file(log);
    std::smatch address;
    std::regex_search(log_text, address,
                      std::regex("Lokale Webseite: http://127\\.0\\.0\\.1:([0-9]+)"));
    ASSERT_EQ(address.size(), 2u);
    EXPECT_ANY_THROW(test_support::http_request(
        static_cast<std::uint16_t>(std::stoi(address[1].str())), "GET", "/index.html"));
    EXPECT_THAT(test_support::read_text_file(log),
                ::testing::ContainsRegex("\\| Fertig: [1-9][0-9]* Aufgaben, "));
    EXPECT_TRUE(fs::exists(temp / "Daten" / "website" / "index.html"));
}

}  // namespace
}  // namespace planwarte::gui
