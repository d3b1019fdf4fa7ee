#include "gui/embedded_report_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <system_error>

#include "planwarte/util/paths.hpp"

namespace planwarte::gui {

namespace {

constexpr int POLL_INTERVAL_MS = 150;
// 100 searches of 150 ms: about as long as the host waits for its own window.
constexpr int POLL_LIMIT = 100;
constexpr int MONITOR_INTERVAL_MS = 250;
constexpr int SECOND_LAYOUT_MS = 120;
constexpr int STOP_WAIT_MS = 2000;

const QString STARTING = "WebView2 wird gestartet …";

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(util::path_to_utf8(path));
}

}  // namespace

EmbeddedReportView::EmbeddedReportView(EmbeddedViewContext context,
                                       std::shared_ptr<NativeWindows> windows,
                                       WebviewHostCommand command, QString title, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      windows_(std::move(windows)),
      command_(std::move(command)),
      title_(std::move(title)) {
    if (!windows_) {
        windows_ = make_native_windows();
    }
    poll_timer_ = new QTimer(this);
    poll_timer_->setSingleShot(true);
    poll_timer_->setInterval(POLL_INTERVAL_MS);
    connect(poll_timer_, &QTimer::timeout, this, [this] { poll(); });
    monitor_timer_ = new QTimer(this);
    monitor_timer_->setInterval(MONITOR_INTERVAL_MS);
    connect(monitor_timer_, &QTimer::timeout, this, [this] { monitor(); });

    // The view follows the frame at once; a move or resize of the window, a
    // minimised or restored window and a change of tab settle first.
    context_.frame->installEventFilter(this);
    context_.window->installEventFilter(this);
    connect(context_.notebook, &QTabWidget::currentChanged, this, [this] { schedule_layout(); });
}

EmbeddedReportView::~EmbeddedReportView() { stop(); }

std::optional<qint64> EmbeddedReportView::host_process_id() const {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return std::nullopt;
    }
    return process_->processId();
}

void EmbeddedReportView::set_status(const QString& text) { context_.status->setText(text); }

void EmbeddedReportView::fall_back(const QString& status, const QString& log) {
    set_status(status);
    context_.log(log);
    const QString url = context_.server_url();
    if (!url.isEmpty() && context_.open_url) {
        context_.open_url(QUrl(url));
    }
}

void EmbeddedReportView::start() {
    stop();
    view_window_.reset();
    poll_attempts_ = 0;
    set_status(STARTING);
    context_.placeholder->setText(STARTING);
    context_.placeholder->show();

    const auto refuse = [this](const QString& error) {
        fall_back("WebView2 konnte nicht gestartet werden; der Browser wurde geöffnet.",
                  "Integrierte Webansicht konnte nicht gestartet werden: " + error);
    };
    QString reason;
    if (!windows_->available(reason)) {
        refuse(reason);
        return;
    }
    const std::filesystem::path data = context_.data_dir();
    std::error_code error;
    std::filesystem::create_directories(data, error);
    if (error) {
        refuse(QString::fromStdString(error.message()));
        return;
    }
    const QString console_log = qpath(data / "webview-host-console.log");
    {
        QFile probe(console_log);
        if (!probe.open(QIODevice::Append)) {
            refuse(probe.errorString());
            return;
        }
    }
    // The frame's own native window is the host's parent; asking for it
    // makes the frame native.
    const WId parent = context_.frame->winId();
    QStringList arguments = command_.leading_arguments;
    arguments << "--parent-hwnd" << QString::number(parent) << "--url" << context_.server_url()
              << "--title" << title_ << "--storage" << qpath(data / "webview-profile") << "--log"
              << qpath(data / "webview-host.log");
    process_ = std::make_unique<QProcess>();
    process_->setProgram(command_.program);
    process_->setArguments(arguments);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(console_log, QIODevice::Append);
    process_->setStandardErrorFile(console_log, QIODevice::Append);
    process_->start();
    if (!process_->waitForStarted()) {
        const QString message = process_->errorString();
        process_.reset();
        refuse(message);
        return;
    }
    poll_timer_->start();
}

void EmbeddedReportView::poll() {
    if (!process_) {
        return;
    }
    if (const std::optional<WId> found = windows_->find_by_title(title_)) {
        embed(*found);
        set_status("Integrierte lokale Auswertung (WebView2)");
        context_.log(
            "Lokale Webseite ist als tastaturfähige WebView2-Ansicht in die GUI integriert.");
        monitor_timer_->start();
        return;
    }
    if (process_->state() == QProcess::NotRunning) {
        const int code =
            process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
        process_.reset();
        fall_back("WebView2 ist fehlgeschlagen; die Auswertung wurde im Browser geöffnet.",
                  QString("Integrierte Webansicht wurde mit Code %1 beendet; Browser-Fallback "
                          "wird verwendet.")
                      .arg(code));
        return;
    }
    if (++poll_attempts_ >= POLL_LIMIT) {
        set_status("WebView2 antwortet nicht; die Auswertung wurde im Browser geöffnet.");
        context_.log(
            "Integrierte Webansicht konnte nicht rechtzeitig eingebettet werden; "
            "Browser-Fallback wird verwendet.");
        stop();
        const QString url = context_.server_url();
        if (!url.isEmpty() && context_.open_url) {
            context_.open_url(QUrl(url));
        }
        return;
    }
    poll_timer_->start();
}

void EmbeddedReportView::embed(WId window) {
    view_window_ = window;
    context_.placeholder->hide();
    if (windows_->embeds_as_child()) {
        // The host's window becomes a child of a container inside the
        // frame: it then moves, hides and stacks with the frame without
        // further work.
        foreign_ = QWindow::fromWinId(window);
        container_ = QWidget::createWindowContainer(foreign_, context_.frame);
        container_->setObjectName("report_view");
        container_->setFocusPolicy(Qt::StrongFocus);
    }
    hidden_by_layout_ = false;
    place();
}

void EmbeddedReportView::monitor() {
    if (!view_window_) {
        monitor_timer_->stop();
        return;
    }
    place();
}

void EmbeddedReportView::forget_vanished_view() {
    // The host closed its window or died: the page is gone, and only a new
    // scan or "Auswertung anzeigen" brings it back.
    monitor_timer_->stop();
    view_window_.reset();
    drop_container();
    end_process(false);
    set_status("WebView2 wurde beendet; bitte Aufgaben neu einlesen.");
}

void EmbeddedReportView::place() {
    if (!view_window_) {
        return;
    }
    if (!windows_->is_window(*view_window_)) {
        forget_vanished_view();
        return;
    }
    const bool shown = context_.notebook->currentWidget() == context_.report_tab &&
                       context_.frame->isVisible() && !context_.window->isMinimized();
    if (container_ != nullptr) {
        place_child(shown);
    } else {
        place_overlay(shown);
    }
}

void EmbeddedReportView::place_overlay(bool shown) {
    if (!shown) {
        if (!hidden_by_layout_) {
            windows_->hide(*view_window_);
        }
        hidden_by_layout_ = true;
        return;
    }
    // The frame's own native rectangle, in the screen's pixels, less its
    // border: Qt's coordinates would need the screen's scale to match.
    QString error;
    const std::optional<QRect> outer = windows_->screen_rect(context_.frame->winId(), error);
    if (!outer) {
        context_.log("Position des Auswertungstabs konnte nicht gelesen werden (" + error + ").");
        return;
    }
    const int border = qRound(context_.frame->frameWidth() * context_.frame->devicePixelRatioF());
    const QRect area = outer->adjusted(border, border, -border, -border);
    const bool was_hidden = hidden_by_layout_;
    if (!windows_->place_over(*view_window_, area, error)) {
        context_.log("WebView2 konnte nicht am Auswertungstab positioniert werden (" + error +
                     ").");
        return;
    }
    if (was_hidden) {
        context_.log("Integrierte WebView2-Ansicht wurde im Auswertungstab wieder eingeblendet.");
    }
    hidden_by_layout_ = false;
}

void EmbeddedReportView::place_child(bool shown) {
    if (!shown) {
        if (!container_->isHidden()) {
            container_->hide();
        }
        hidden_by_layout_ = true;
        return;
    }
    container_->setGeometry(context_.frame->contentsRect());
    const bool was_hidden = hidden_by_layout_;
    container_->show();
    // The container hangs the view into the nearest native window (its own
    // if it has one, else the main window's) at the container's place there;
    // saying so again costs nothing when nothing moved.
    const QPoint corner = container_->internalWinId() != 0
                              ? QPoint(0, 0)
                              : container_->mapTo(container_->window(), QPoint(0, 0));
    foreign_->setGeometry(QRect(corner, container_->size()));
    foreign_->raise();
    if (was_hidden) {
        context_.log("Integrierte WebView2-Ansicht wurde im Auswertungstab wieder eingeblendet.");
    }
    hidden_by_layout_ = false;
}

void EmbeddedReportView::schedule_layout() {
    QTimer::singleShot(0, this, [this] { place(); });
    QTimer::singleShot(SECOND_LAYOUT_MS, this, [this] { place(); });
}

bool EmbeddedReportView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == context_.frame && (type == QEvent::Resize || type == QEvent::Move)) {
        place();
    } else if (watched == context_.window) {
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Hide ||
            type == QEvent::WindowStateChange) {
            QTimer::singleShot(0, this, [this] { place(); });
        } else if (type == QEvent::Show) {
            schedule_layout();
        }
    }
    return QObject::eventFilter(watched, event);
}

void EmbeddedReportView::drop_container() {
    if (container_ != nullptr) {
        // The container owns the foreign window object; deleting it leaves
        // the native window itself to its process.
        delete container_;
        container_ = nullptr;
        foreign_ = nullptr;
    }
}

void EmbeddedReportView::end_process(bool window_was_asked) {
    std::unique_ptr<QProcess> process = std::move(process_);
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    if (!window_was_asked) {
        // No window to close: ask the process itself (SIGTERM on POSIX,
        // WM_CLOSE to its windows on Windows), which the host answers by
        // closing as the close button would.
        process->terminate();
    }
    if (!process->waitForFinished(STOP_WAIT_MS)) {
        process->kill();
        process->waitForFinished(STOP_WAIT_MS);
    }
}

void EmbeddedReportView::stop() {
    poll_timer_->stop();
    monitor_timer_->stop();
    const std::optional<WId> window = std::exchange(view_window_, std::nullopt);
    bool asked = false;
    if (window) {
        asked = windows_->close(*window);
    }
    end_process(asked);
    drop_container();
}

}  // namespace planwarte::gui
