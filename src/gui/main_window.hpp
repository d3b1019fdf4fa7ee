#pragma once

// The desktop window: scan options, the scan on a worker thread with its
// progress in the log, the report server of the last website, the state of
// the Windows task history, help and info. Only the GUI thread touches the
// widgets and the fields of this class; the scan worker talks to it through
// `messages`, which a timer drains every 100 ms.

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "gui/embedded_report_view.hpp"
#include "gui/message_queue.hpp"
#include "gui/native_windows.hpp"
#include "planwarte/update/update_check.hpp"
#include "planwarte/models.hpp"
#include "planwarte/scan/scan_system.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/util/process.hpp"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace planwarte::gui {

// Gives a word-wrapping label of fixed width the height its text needs.
void reserve_wrapped_height(QLabel* label);

// What the window reaches outside itself. The defaults are the product's;
// tests put stand-ins in their place.
struct GuiSeams {
    using ScanFunction =
        std::function<std::pair<CollectionResult, std::filesystem::path>(scan::ScanOptions)>;
    // Runs a scan; called on the worker thread. scan::scan_system by default.
    ScanFunction scan;
    // Whether Z-Cron is installed (chooses the help text).
    std::function<bool()> zcron_available;
    // Opens an address (http, mailto, a local file or folder) with the
    // desktop's default program; false when that failed.
    std::function<bool(const QUrl&)> open_url;
    // Shows a message box titled APP_NAME over `parent`.
    std::function<void(QMessageBox::Icon, const QString& text, QWidget* parent)> show_message;
    // Asks a yes/no question with a warning icon; true for yes.
    std::function<bool(const QString& text, QWidget* parent)> ask;
    // Starts wevtutil.exe and waits for it.
    std::function<util::ProcessResult(const util::ProcessRequest&)> run_process;
    // Whether this system has the Task Scheduler's operational event log.
    bool windows_event_log = false;
    // The initial text of the data folder field.
    QString data_dir;
    // Whether the first scan starts by itself once the window stands.
    bool first_scan = true;
    // Asks whether a newer version is published; called on a worker thread
    // before the first scan. Without it the first scan starts at once.
    std::function<update::UpdateStatus()> check_update;
    // The web view host of the report tab: this program with
    // --embedded-webview-host by default.
    WebviewHostCommand webview_host;
    // Finds, watches and closes the host's window.
    std::shared_ptr<NativeWindows> native_windows;

    // The product's collaborators.
    static GuiSeams defaults();
};

class PlanwarteGUI : public QMainWindow {
public:
    explicit PlanwarteGUI(GuiSeams seams = GuiSeams::defaults(), QWidget* parent = nullptr);
    ~PlanwarteGUI() override;

    // Commands of the menu and the buttons.
    void start_scan();
    void open_report();
    void open_report_in_browser();
    void open_data_dir();
    void enable_windows_history();
    void show_info();
    void show_settings();
    void choose_data_dir();
    void open_full_help();
    void close_window();

    // Adds a line to the log view, the status bar and planwarte.log.
    void append_log(const QString& message);

    // Takes every waiting message from the queue and handles it in order.
    void process_messages();

    // Runs the update check on a worker thread; its status arrives through
    // the queue.
    void start_update_check();
    // Shows what the update check found, then starts the first scan unless
    // the update has become required.
    void handle_update_status(const update::UpdateStatus& status);

    // Sets the history status label: true on, false off, nullopt unknown.
    // Both warnings blink every 900 ms until the label is set again.
    void set_windows_history_status(std::optional<bool> enabled);

    bool running() const { return running_; }
    const std::filesystem::path& report_dir() const { return report_dir_; }
    // The address of the running report server; empty when none runs.
    QString server_url() const;
    // The queue the workers put their messages on.
    MessageQueue& messages() { return *messages_; }
    // The report tab's embedded view of the report page.
    EmbeddedReportView& report_view() { return *view_; }
    // Whether the history status label is blinking, and in which phase.
    bool history_blinking() const;
    bool history_blink_state() const { return history_blink_state_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    QWidget* build_header();
    QWidget* build_start_tab();
    QWidget* build_report_tab();
    QWidget* build_log_tab();
    QWidget* build_help_tab();
    void start_server_and_open();
    bool ensure_report_server();
    void show_report_in_gui();
    void blink_windows_history_status();
    void stop_server();
    QString data_dir_field() const;
    void message(QMessageBox::Icon icon, const QString& text);

    GuiSeams seams_;
    std::shared_ptr<MessageQueue> messages_ = std::make_shared<MessageQueue>();
    std::unique_ptr<server::LocalReportServer> server_;
    std::filesystem::path report_dir_;
    bool running_ = false;
    bool closed_ = false;
    bool history_blink_state_ = false;

    QTabWidget* notebook_ = nullptr;
    QWidget* start_tab_ = nullptr;
    QWidget* report_tab_ = nullptr;
    QWidget* log_tab_ = nullptr;
    QWidget* help_tab_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QLineEdit* data_edit_ = nullptr;
    QSpinBox* future_spin_ = nullptr;
    QSpinBox* history_spin_ = nullptr;
    QCheckBox* system_check_ = nullptr;
    QCheckBox* startup_check_ = nullptr;
    QLabel* history_status_label_ = nullptr;
    QLabel* report_status_ = nullptr;
    QLabel* report_placeholder_ = nullptr;
    QFrame* report_frame_ = nullptr;
    EmbeddedReportView* view_ = nullptr;
    QTimer* pump_timer_ = nullptr;
    QTimer* history_blink_job_ = nullptr;
};

}  // namespace planwarte::gui
