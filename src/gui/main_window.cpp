/*
 * Drives the desktop window from start-up to close. The constructor builds the tabs, hands their
 * widgets to the embedded view and starts a timer that drains the message queue; one delayed shot
 * then begins the update check or, without one, the first scan. Detached workers hold the shared
 * queue and never touch the window, so results reach the widgets through process_messages on the
 * GUI thread. A finished scan sets report_dir_, restarts the report server on it and shows the
 * page in the view. Wherever both are stopped, the view goes before the server it shows.
 */
#include "gui/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "gui/info_dialog.hpp"
#include "gui/settings_dialog.hpp"
#include "gui/window_settings.hpp"
#include "gui/window_texts.hpp"
#include "planwarte/app_info.hpp"
#include "planwarte/collectors/zcron.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::gui {

namespace {

constexpr int PUMP_INTERVAL_MS = 100;
// The warning colours swap at this interval, so a full cycle of both phases takes 1800 ms.
constexpr int BLINK_INTERVAL_MS = 900;

// The length is passed along because a string_view need not end in a null character.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(util::path_to_utf8(path));
}

// Commands that need the data folder as a path convert the field's text here; append_log and
// show_settings pass the raw text on instead.
std::filesystem::path to_path(const QString& text) { return util::expand_home(text.toStdString()); }

// exec() runs its own event loop and returns once the box is closed, so the caller's next line
// waits for the user.
void default_message(QMessageBox::Icon icon, const QString& text, QWidget* parent) {
    QMessageBox box(icon, qtext(APP_NAME), text, QMessageBox::Ok, parent);
    box.exec();
}

bool default_ask(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, qtext(APP_NAME), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    // The standard buttons carry Qt's own labels; setting the text keeps the question German
    // whatever translation is loaded.
    box.button(QMessageBox::Yes)->setText("Ja");
    box.button(QMessageBox::No)->setText("Nein");
    // Closing the box without choosing a button does not give Yes and so counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

// Fills the function members with the real collaborators. first_scan is left at its default of
// true, so a window made this way scans by itself.
GuiSeams GuiSeams::defaults() {
    GuiSeams seams;
    seams.scan = [](scan::ScanOptions options) { return scan::scan_system(std::move(options)); };
    seams.zcron_available = [] { return collectors::is_zcron_available(); };
    seams.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    seams.show_message = default_message;
    seams.ask = default_ask;
    seams.run_process = [](const util::ProcessRequest& request) {
        return util::run_process(request);
    };
    seams.windows_event_log = platform::is_windows();
    seams.data_dir = qpath(util::default_data_dir());
    seams.webview_host = {qpath(platform::executable_path()), {"--embedded-webview-host"}};
    seams.native_windows = make_native_windows();
    seams.check_update = [] {
        // The state file lies in the default data folder, whatever folder
        // the window works in.
        return update::check_update(
            APP_VERSION, util::default_data_dir() / std::string(update::STATE_FILE_NAME));
    };
    return seams;
}

// The order matters: the tab builders create the widgets that the view context, the timers and
// append_log use afterwards, and they read seams_, which the initializer list has already filled.
PlanwarteGUI::PlanwarteGUI(GuiSeams seams, QWidget* parent)
    : QMainWindow(parent), seams_(std::move(seams)) {
    setWindowTitle(qtext(APP_NAME) + " " + qtext(APP_VERSION));
    resize(1280, 820);
    setMinimumSize(900, 600);

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(build_header());
    notebook_ = new QTabWidget;
    notebook_->setObjectName("notebook");
    // Besides returning its page, each builder stores the widgets that later commands read in
    // member pointers, which are null until then.
    start_tab_ = build_start_tab();
    report_tab_ = build_report_tab();
    log_tab_ = build_log_tab();
    help_tab_ = build_help_tab();
    notebook_->addTab(start_tab_, "Start");
    notebook_->addTab(report_tab_, "Auswertung");
    notebook_->addTab(log_tab_, "Protokoll");
    notebook_->addTab(help_tab_, "Hilfe");
    column->addWidget(notebook_, 1);
    setCentralWidget(central);
    build_menu();

    // The context copies the widget pointers, so it can be filled only after build_report_tab has
    // run. Its callbacks look up the address and the folder at call time and so follow a restarted
    // server or an edited field.
    EmbeddedViewContext context;
    context.window = this;
    context.notebook = notebook_;
    context.report_tab = report_tab_;
    context.frame = report_frame_;
    context.placeholder = report_placeholder_;
    context.status = report_status_;
    context.log = [this](const QString& text) { append_log(text); };
    // Without an opener this yields false, the same answer as a failed opening.
    context.open_url = [this](const QUrl& url) { return seams_.open_url && seams_.open_url(url); };
    context.server_url = [this] { return server_url(); };
    context.data_dir = [this] { return to_path(data_dir_field()); };
    // The title carries the process ID: two windows side by side each find
    // their own view.
    view_ = new EmbeddedReportView(
        std::move(context), seams_.native_windows, seams_.webview_host,
        QString("%1 – Integrierte Auswertung – %2")
            .arg(qtext(APP_NAME))
            .arg(QCoreApplication::applicationPid()),
        this);

    // append_log writes to this label, so nothing may log before it exists.
    status_label_ = new QLabel("Bereit");
    status_label_->setObjectName("status_text");
    statusBar()->addWidget(status_label_, 1);

    // Created stopped; set_windows_history_status starts it for the two warning states.
    history_blink_job_ = new QTimer(this);
    history_blink_job_->setInterval(BLINK_INTERVAL_MS);
    connect(history_blink_job_, &QTimer::timeout, this, [this] { blink_windows_history_status(); });

    pump_timer_ = new QTimer(this);
    pump_timer_->setInterval(PUMP_INTERVAL_MS);
    connect(pump_timer_, &QTimer::timeout, this, [this] { process_messages(); });
    pump_timer_->start();

    // The update check goes first; its answer starts the first scan.
    if (seams_.first_scan) {
        // The shot needs a running event loop, so it fires after the constructor has returned.
        // With `this` as context it is dropped if the window is destroyed first.
        QTimer::singleShot(150, this, [this] {
            if (seams_.check_update) {
                start_update_check();
            } else {
                start_scan();
            }
        });
    }
}

// As a child object the view would otherwise be deleted by the base class, after server_ and the
// other members are gone. Deleting it here also takes it off the parent's child list, so it is not
// deleted twice.
PlanwarteGUI::~PlanwarteGUI() {
    // The view goes first: it ends its host and stops watching the widgets.
    delete view_;
    view_ = nullptr;
    stop_server();
}

// The field is read anew at each use, so an edited folder takes effect with the next command or
// log line.
QString PlanwarteGUI::data_dir_field() const { return data_edit_->text(); }

QString PlanwarteGUI::server_url() const {
    return server_ ? QString::fromStdString(server_->url()) : QString();
}

// The timer itself is the record of whether the label blinks; there is no second flag to keep in
// step.
bool PlanwarteGUI::history_blinking() const { return history_blink_job_->isActive(); }

void PlanwarteGUI::message(QMessageBox::Icon icon, const QString& text) {
    if (seams_.show_message) {
        seams_.show_message(icon, text, this);
    }
}

// Must run on the GUI thread, since it writes to widgets. One time stamp serves both the view and
// the file, while the status bar shows the bare message.
void PlanwarteGUI::append_log(const QString& message) {
    const util::LocalDateTime now = util::now_local();
    const std::string text = message.toStdString();
    log_text_->appendPlainText(QString::fromStdString(log_view_line(now, text)));
    // Moves to the end after each line so that the newest entry is in sight.
    log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
    status_label_->setText(message);
    append_to_log_file(data_dir_field().toStdString(), log_file_line(now, text));
}

// Reads the widgets here, on the GUI thread, and gives the worker plain values. The outcome comes
// back later as a Done or Error message.
void PlanwarteGUI::start_scan() {
    if (running_) {
        return;
    }
    // cleanText leaves out a prefix or suffix of the spin box. Text that is no whole number gives
    // nullopt and ends the command before any state has changed.
    const std::optional<long long> future = whole_number(future_spin_->cleanText().toStdString());
    const std::optional<long long> history = whole_number(history_spin_->cleanText().toStdString());
    if (!future || !history) {
        message(QMessageBox::Critical, "Bitte gültige Tageszahlen eingeben.");
        return;
    }
    // The flag is needed besides the disabled button, because the menu entry and the button on the
    // report tab also call this method. Done and Error reset both.
    running_ = true;
    scan_button_->setEnabled(false);
    notebook_->setCurrentWidget(log_tab_);

    scan::ScanOptions options;
    options.output_dir = to_path(data_dir_field());
    // Repeats the limits of the spin boxes, which also keeps the cast to int in range: 120 days
    // ahead would become 90, and 0 would become 1.
    options.future_days = static_cast<int>(clamp_to(*future, 1, 90));
    options.history_days = static_cast<int>(clamp_to(*history, 1, 730));
    options.include_system_tasks = system_check_->isChecked();
    options.include_startup = startup_check_->isChecked();
    // The worker owns what it uses: the window may close while it runs, and
    // the process then ends without waiting for it.
    std::shared_ptr<MessageQueue> queue = messages_;
    // Captures the queue and not `this`, because it is called from the worker while the window may
    // already be gone.
    options.progress = [queue](const std::string& text) {
        queue->put({GuiMessage::Kind::Log, text, nullptr});
    };
    // The scan function is copied into the thread for the same reason. The lambda is mutable so
    // that the options can be moved out of it.
    std::thread worker([queue, scan = seams_.scan, options = std::move(options)]() mutable {
        platform::set_current_thread_name("Planwarte-Erfassung");
        try {
            auto [result, website] = scan(std::move(options));
            auto outcome =
                std::make_shared<ScanOutcome>(ScanOutcome{std::move(result), std::move(website)});
            queue->put({GuiMessage::Kind::Done, std::string(), std::move(outcome)});
        } catch (const std::exception& failure) {
            queue->put({GuiMessage::Kind::Error, failure.what(), nullptr});
        } catch (...) {
            // An exception that leaves a thread function ends the whole process, so unknown types
            // are caught too and turned into an Error message that frees the scan button.
            queue->put({GuiMessage::Kind::Error, "Unbekannter Fehler", nullptr});
        }
    });
    // Destroying a std::thread that is still joinable terminates the program, so it has to be
    // detached before the variable goes out of scope.
    worker.detach();
}

// The worker holds copies of the queue and the check function, as in start_scan, and may outlive
// the window.
void PlanwarteGUI::start_update_check() {
    std::shared_ptr<MessageQueue> queue = messages_;
    std::thread worker([queue, check = seams_.check_update] {
        // Declared outside the try block so that a failed check still sends a default status.
        // Without that message the first scan would not start.
        update::UpdateStatus status;
        try {
            status = check();
        } catch (...) {
            // The check never holds the window up; a failure means no news.
        }
        GuiMessage message;
        message.kind = GuiMessage::Kind::Update;
        message.update = std::make_shared<update::UpdateStatus>(std::move(status));
        queue->put(std::move(message));
    });
    worker.detach();
}

// There are three ways through: a blocked status shows the error, opens the page and returns
// without a scan; a newer version asks first; no news goes straight to the scan.
void PlanwarteGUI::handle_update_status(const update::UpdateStatus& status) {
    const QString address = qtext(APP_URL);
    if (status.blocked) {
        message(QMessageBox::Critical,
                QString("Die notwendige Version %1 ist seit mindestens 90 Tagen verfügbar. Bitte "
                        "aktualisieren Sie die Planwarte über %2")
                    .arg(QString::fromStdString(status.newer_version), address));
        if (seams_.open_url) {
            seams_.open_url(QUrl(address));
        }
        return;
    }
    if (!status.newer_version.empty()) {
        // A status without a day count falls back to the full period, so the question still names
        // a number.
        const long long days = status.days_remaining.value_or(update::MANDATORY_AFTER_DAYS);
        const QString question =
            QString("Version %1 ist verfügbar. Für die Aktualisierung bleiben %2 Tage. Jetzt die "
                    "Downloadseite öffnen?")
                .arg(QString::fromStdString(status.newer_version))
                .arg(days);
        // A refusal, or a missing ask or opener, just skips the page; the scan below starts either
        // way.
        if (seams_.ask && seams_.ask(question, this) && seams_.open_url) {
            seams_.open_url(QUrl(address));
        }
    }
    start_scan();
}

// Called by the pump timer. It empties the queue in one go, so a burst of progress lines does not
// wait one interval per line.
void PlanwarteGUI::process_messages() {
    while (std::optional<GuiMessage> next = messages_->try_take()) {
        // Checked for each message, since the window may have been closed while an earlier one was
        // handled. The message just taken is dropped.
        if (closed_) {
            return;
        }
        switch (next->kind) {
            case GuiMessage::Kind::Log:
                append_log(QString::fromStdString(next->text));
                break;
            case GuiMessage::Kind::Done: {
                running_ = false;
                scan_button_->setEnabled(true);
                // The reference stays valid for the whole case because `next` holds the shared
                // outcome.
                const ScanOutcome& outcome = *next->outcome;
                report_dir_ = outcome.website;
                const auto member = outcome.result.metadata.find("windows_task_history_enabled");
                // Stays empty when the entry is missing or is not a boolean, which the label then
                // shows as an unknown state.
                std::optional<bool> enabled;
                if (member != outcome.result.metadata.end() && member->is_boolean()) {
                    enabled = member->get<bool>();
                }
                set_windows_history_status(enabled);
                append_log(QString("Fertig: %1 Aufgaben, %2 kommende und %3 vergangene Aufrufe.")
                               .arg(outcome.result.tasks.size())
                               .arg(outcome.result.occurrences.size())
                               .arg(outcome.result.history.size()));
                // Runs after running_ is cleared, so a failure to start the server does not block
                // the next scan.
                start_server_and_open();
                break;
            }
            case GuiMessage::Kind::Update:
                handle_update_status(*next->update);
                break;
            case GuiMessage::Kind::Error:
                // report_dir_ and a running server are left alone, so the report of an earlier
                // scan can still be opened.
                running_ = false;
                scan_button_->setEnabled(true);
                append_log("Fehler: " + QString::fromStdString(next->text));
                message(QMessageBox::Critical, "Die Auswertung ist fehlgeschlagen:\n\n" +
                                                   QString::fromStdString(next->text));
                break;
        }
    }
}

// Can be called repeatedly: reset() leaves server_ empty, so the destructor's call after
// closeEvent does nothing.
void PlanwarteGUI::stop_server() {
    if (server_) {
        server_->stop();
        server_.reset();
    }
}

// Replaces the server even if one is running, because the new scan may have written to another
// folder.
void PlanwarteGUI::start_server_and_open() {
    if (report_dir_.empty()) {
        return;
    }
    // The view is stopped while its server still runs, so it does not show a page that no longer
    // answers.
    view_->stop();
    stop_server();
    try {
        server_ = server::serve(report_dir_, 0);
    } catch (const std::exception& failure) {
        // server_ is empty at this point and the view is stopped. report_dir_ stays set, so
        // open_report can try again.
        append_log("Fehler: " + QString::fromStdString(failure.what()));
        return;
    }
    append_log("Lokale Webseite: " + server_url());
    show_report_in_gui();
}

void PlanwarteGUI::show_report_in_gui() {
    if (!server_) {
        return;
    }
    // The frame gets its size before the host learns where it is.
    notebook_->setCurrentWidget(report_tab_);
    // Handles the pending layout events now instead of in the next round of the event loop, which
    // would come after start().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view_->start();
}

// Finds a report and a server for it, and tells the user when it cannot. A true result means that
// server_ is set.
bool PlanwarteGUI::ensure_report_server() {
    if (report_dir_.empty()) {
        // With no scan finished in this session, a website left in the data folder by an earlier
        // run is used.
        const std::filesystem::path website = to_path(data_dir_field()) / "website";
        if (std::filesystem::exists(website / "index.html")) {
            report_dir_ = website;
        }
    }
    // The index page is looked for even in a known folder, as it may have been deleted since the
    // scan.
    if (report_dir_.empty() || !std::filesystem::exists(report_dir_ / "index.html")) {
        message(QMessageBox::Information, "Es wurde noch keine Webseite erzeugt.");
        return false;
    }
    // A running server is reused, so its address stays the same for pages already open.
    if (!server_) {
        try {
            server_ = server::serve(report_dir_, 0);
        } catch (const std::exception& failure) {
            append_log("Fehler: " + QString::fromStdString(failure.what()));
            message(QMessageBox::Critical, QString::fromStdString(failure.what()));
            return false;
        }
        append_log("Lokale Webseite: " + server_url());
    }
    return true;
}

void PlanwarteGUI::open_report() {
    if (ensure_report_server()) {
        show_report_in_gui();
    }
}

// The browser gets its page from this process, so the page stops answering when closing the window
// stops the server.
void PlanwarteGUI::open_report_in_browser() {
    if (ensure_report_server() && seams_.open_url) {
        if (!seams_.open_url(QUrl(server_url()))) {
            append_log("Der Standardbrowser konnte nicht geöffnet werden: " + server_url());
        }
    }
}

void PlanwarteGUI::open_data_dir() {
    const std::filesystem::path folder = to_path(data_dir_field());
    std::error_code error;
    // An existing folder is not an error here. The overload with an error code reports a failure
    // through `error`, not as an exception.
    std::filesystem::create_directories(folder, error);
    if (error) {
        message(QMessageBox::Critical, "Der Datenordner konnte nicht angelegt werden:\n\n" +
                                           QString::fromStdString(error.message()));
        return;
    }
    if (seams_.open_url && !seams_.open_url(QUrl::fromLocalFile(qpath(folder)))) {
        append_log("Der Datenordner konnte nicht geöffnet werden: " + qpath(folder));
    }
}

void PlanwarteGUI::set_windows_history_status(std::optional<bool> enabled) {
    // Ends the blinking of an earlier warning first, so that the calm state below is not painted
    // over.
    history_blink_job_->stop();
    // Comparing the optional with a bool keeps three states apart: an empty one equals neither
    // true nor false. A plain `if (enabled)` would only ask whether a value is present and take
    // false for switched on.
    if (enabled == true) {
        history_status_label_->setText("Windows-Aufgabenverlauf ist eingeschaltet.");
        history_status_label_->setStyleSheet(
            "QLabel { color: #17643d; background: #e5f7ee; border: 2px solid #17643d; padding: "
            "4px; }");
        // The texts differ in length, so the height is worked out again after each change.
        reserve_wrapped_height(history_status_label_);
        return;
    }
    history_status_label_->setText(
        enabled == false
            ? "Achtung: Windows-Aufgabenverlauf ist ausgeschaltet. Exakte Laufzeiten werden nicht "
              "vollständig erfasst."
            : "Achtung: Der Zustand des Windows-Aufgabenverlaufs konnte nicht ermittelt werden.");
    // The call below flips the phase, so starting from false paints the strong red at once and not
    // after the first 900 ms.
    history_blink_state_ = false;
    blink_windows_history_status();
    reserve_wrapped_height(history_status_label_);
    history_blink_job_->start();
}

// Flips the phase, then paints it. Both styles have the same border and padding, so the label
// keeps its size while blinking.
void PlanwarteGUI::blink_windows_history_status() {
    history_blink_state_ = !history_blink_state_;
    history_status_label_->setStyleSheet(history_blink_state_
                                             ? "QLabel { color: #ffffff; background: #bd1e14; "
                                               "border: 2px solid #bd1e14; padding: 4px; }"
                                             : "QLabel { color: #a0140b; background: #ffe4e1; "
                                               "border: 2px solid #a0140b; padding: 4px; }");
}

void PlanwarteGUI::enable_windows_history() {
    if (!seams_.windows_event_log) {
        const QString text =
            "Das operative Windows-Aufgabenprotokoll gibt es nur unter Windows. Auf diesem System "
            "kann es nicht eingeschaltet werden.";
        append_log("Windows-Aufgabenverlauf ist auf diesem System nicht verfügbar.");
        message(QMessageBox::Information, text);
        return;
    }
    // Without a way to ask there is no consent, and nothing is started.
    if (!seams_.ask ||
        !seams_.ask("Das operative Windows-Aufgabenprotokoll wird eingeschaltet. Dadurch werden "
                    "erst zukünftige Läufe und Laufzeiten protokolliert. Administratorrechte "
                    "können erforderlich sein.\n\nJetzt einschalten?",
                    this)) {
        return;
    }
    util::ProcessRequest request;
    request.program = platform::system_program("wevtutil.exe");
    // `sl` changes the settings of a log, and `/e:true` enables the one named before it.
    request.arguments = {"sl", "Microsoft-Windows-TaskScheduler/Operational", "/e:true"};
    const util::ProcessResult result = seams_.run_process(request);
    // The exit code counts only if the program started at all. The status label changes only on
    // success.
    if (result.started && result.exit_code == 0) {
        set_windows_history_status(true);
        append_log("Windows-Aufgabenverlauf wurde eingeschaltet.");
        message(QMessageBox::Information,
                "Der Windows-Aufgabenverlauf ist jetzt aktiv. Laufzeiten entstehen ab den nächsten "
                "Aufgabenläufen.");
        return;
    }
    // A program that ran explains itself on standard error, decoded with the ANSI code page or, if
    // that fails, as UTF-8 with replacements. One that never started has its reason in
    // result.error.
    QString error = result.started
                        ? QString::fromStdString(
                              platform::decode_ansi_code_page(result.standard_error)
                                  .value_or(util::decode_utf8_replace(result.standard_error)))
                              .trimmed()
                        : QString::fromStdString(result.error);
    append_log("Windows-Aufgabenverlauf konnte nicht eingeschaltet werden: " + error);
    message(QMessageBox::Critical,
            "Das Protokoll konnte nicht eingeschaltet werden. Bitte die App gegebenenfalls als "
            "Administrator starten.\n\n" +
                error);
}

void PlanwarteGUI::show_info() {
    InfoDialog dialog(seams_.open_url, this);
    dialog.exec();
}

void PlanwarteGUI::show_settings() {
    SettingsDialog dialog(ui_settings_path(data_dir_field().toStdString()), report_dir_,
                          seams_.show_message, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    append_log("Darstellungseinstellungen wurden gespeichert.");
    // Shows the report again after a change of settings, but does not start a server for it.
    if (server_ && !report_dir_.empty()) {
        show_report_in_gui();
    }
}

// Changes just the field. report_dir_ and the running server keep the old folder until a later
// scan. A cancelled dialog returns an empty string and leaves the text as it was.
void PlanwarteGUI::choose_data_dir() {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Datenordner wählen",
                                                             qpath(to_path(data_dir_field())));
    if (!chosen.isEmpty()) {
        data_edit_->setText(chosen);
    }
}

// Tries the local copies in order, first beside the program, and opens the first that exists. The
// web address is the last resort.
void PlanwarteGUI::open_full_help() {
    const std::filesystem::path candidates[] = {
        platform::executable_path().parent_path() / "hilfe.html",
        util::resource_path("docs", "hilfe.html"),
        util::source_resource_root().parent_path() / "website" / "hilfe.html",
    };
    for (const std::filesystem::path& candidate : candidates) {
        if (std::filesystem::exists(candidate)) {
            seams_.open_url(QUrl::fromLocalFile(qpath(candidate)));
            return;
        }
    }
    seams_.open_url(QUrl(qtext(APP_URL) + "/hilfe.html"));
}

void PlanwarteGUI::close_window() { close(); }

// Sets closed_ and stops the timers first, so no message is handled while the view and the server
// shut down. A scan still running goes on putting messages on a queue that nobody drains.
void PlanwarteGUI::closeEvent(QCloseEvent* event) {
    closed_ = true;
    history_blink_job_->stop();
    pump_timer_->stop();
    view_->stop();
    stop_server();
    event->accept();
}

}  // namespace planwarte::gui
