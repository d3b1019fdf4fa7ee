#pragma once

// The report tab's embedded view. The web page does not run in the window's
// process: a second process of the program, the web view host, opens the
// report server's address in a top-level window titled `title`. This class
// starts that host, finds its window by the title, embeds it over the report
// frame, keeps it in place while the tab is shown and hides it while not,
// and closes it when the report is reloaded or the window closes. Whenever
// embedding fails, the page opens in the default browser instead.
//
// Where the native windows allow it (X11) the view's window becomes a child
// of a container in the frame and moves with it; elsewhere (Windows) it stays
// the top-level window its host made, owned by the main window, and is laid
// over the frame at every move, resize and tick.
//
// Everything runs on the GUI thread through timers; only stop() blocks, for
// up to 2 seconds while the host ends.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "gui/native_windows.hpp"

class QFrame;
class QLabel;
class QMainWindow;
class QProcess;
class QTabWidget;
class QTimer;
class QWidget;

namespace planwarte::gui {

// How the host is started: `program` with `leading_arguments`, then
// --parent-hwnd, --url, --title, --storage and --log with their values.
struct WebviewHostCommand {
    QString program;
    QStringList leading_arguments;
};

// The widgets of the window that the view works with and what it asks of
// the window; all must outlive the view.
struct EmbeddedViewContext {
    QMainWindow* window = nullptr;
    QTabWidget* notebook = nullptr;
    QWidget* report_tab = nullptr;
    QFrame* frame = nullptr;
    QLabel* placeholder = nullptr;
    QLabel* status = nullptr;
    std::function<void(const QString&)> log;
    std::function<bool(const QUrl&)> open_url;
    // The running server's address; empty when none runs.
    std::function<QString()> server_url;
    // The data folder: profile, host log and console log live there.
    std::function<std::filesystem::path()> data_dir;
};

class EmbeddedReportView : public QObject {
public:
    EmbeddedReportView(EmbeddedViewContext context, std::shared_ptr<NativeWindows> windows,
                       WebviewHostCommand command, QString title, QObject* parent = nullptr);
    ~EmbeddedReportView() override;

    // Stops a running view and starts a new host for the server's address;
    // the report frame must have its size. Falls back to the browser at once
    // when no host can be started here.
    void start();
    // Closes the view's window, waits up to 2 seconds for the host to end and
    // then ends it.
    void stop();

    // The title the host's window carries.
    const QString& title() const { return title_; }
    // The view's native window once found.
    std::optional<WId> view_window() const { return view_window_; }
    // The host's process ID while one is known.
    std::optional<qint64> host_process_id() const;
    // Unsuccessful searches for the view's window since the last start.
    int poll_attempts() const { return poll_attempts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fall_back(const QString& status, const QString& log);
    void poll();
    void monitor();
    void place();
    void schedule_layout();
    void embed(WId window);
    void place_child(bool shown);
    void place_overlay(bool shown);
    void drop_container();
    void forget_vanished_view();
    void end_process(bool window_was_asked);
    void set_status(const QString& text);

    EmbeddedViewContext context_;
    std::shared_ptr<NativeWindows> windows_;
    WebviewHostCommand command_;
    QString title_;
    std::unique_ptr<QProcess> process_;
    std::optional<WId> view_window_;
    int poll_attempts_ = 0;
    bool hidden_by_layout_ = false;
    QWindow* foreign_ = nullptr;
    QWidget* container_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    QTimer* monitor_timer_ = nullptr;
};

}  // namespace planwarte::gui
