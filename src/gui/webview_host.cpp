#include "gui/webview_host.hpp"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "gui/host_signals.hpp"
#include "gui/native_windows.hpp"

namespace planwarte::gui {

namespace {

constexpr int HANDLE_TIMEOUT_MS = 15000;
constexpr int HANDLE_RETRY_MS = 50;
// How often the host looks whether the window it belongs to still exists.
constexpr int PARENT_CHECK_MS = 500;

QString qpath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

// Page script messages go to standard error, and so to the console log.
class ReportPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        std::cerr << "Seitenskript (" << static_cast<int>(level) << ") " << source.toStdString()
                  << ":" << line << ": " << message.toStdString() << '\n';
    }
};

struct AttachState {
    bool attached = false;
    bool failed = false;
};

class AttachError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Only the native window matters for embedding, not the page in it: the
// page finishes loading once the window sits over the tab.
WId wait_for_window_handle(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (const WId handle = window.winId(); handle != 0) {
            return handle;
        }
        if (clock.elapsed() > HANDLE_TIMEOUT_MS) {
            throw AttachError("WebView2-Fenster wurde nicht rechtzeitig erzeugt.");
        }
        QThread::msleep(HANDLE_RETRY_MS);
    }
}

void attach_to_parent(QWidget& window, const QString& title, NativeWindows& windows, WId parent,
                      const std::filesystem::path& log_path, AttachState& state) {
    try {
        if (!windows.is_window(parent)) {
            throw AttachError("Das Ziel-Fenster der GUI ist nicht mehr vorhanden.");
        }
        const WId handle = wait_for_window_handle(window);
        WId owner = windows.top_level_of(parent);
        if (owner == 0) {
            owner = parent;
        }
        QString error;
        const std::optional<QRect> area = windows.screen_rect(parent, error);
        if (!area) {
            throw AttachError(error.toStdString());
        }
        const int width = std::max(1, area->width());
        const int height = std::max(1, area->height());
        window.setGeometry(area->x(), area->y(), width, height);
        window.show();
        // The title is what the desktop window looks for, so the window gets
        // it last, once it is final and in place: Qt replaces a view's first
        // native window when the page's drawing surface joins it, and once
        // the desktop window has taken the view in, the host must not move
        // it any more.
        window.setWindowTitle(title);
        // X11 toolkits write the owner hint (WM_TRANSIENT_FOR) when they map
        // a tool window, so the owner is set after showing.
        if (!windows.set_owner(handle, owner, error)) {
            throw AttachError(error.toStdString());
        }
        state.attached = true;
        write_log(log_path, "WebView2 als sichtbares rahmenloses Tab-Overlay eingebettet: HWND=" +
                                std::to_string(handle) + ", Ziel=" + std::to_string(parent) +
                                ", Owner=" + std::to_string(owner) +
                                ", Größe=" + std::to_string(width) + "x" +
                                std::to_string(height));
    } catch (const std::exception& failure) {
        state.failed = true;
        write_log(log_path, std::string("WebView2-Einbettung fehlgeschlagen: ") + failure.what());
        window.close();
        QApplication::quit();
    }
}

}  // namespace

bool is_allowed_webview_address(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().compare("http", Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QString host = address.host();
    return host.compare("127.0.0.1", Qt::CaseInsensitive) == 0 ||
           host.compare("localhost", Qt::CaseInsensitive) == 0;
}

int run_embedded_webview(long long parent_hwnd, const std::string& url, const std::string& title,
                         const std::filesystem::path& storage_path,
                         const std::filesystem::path& log_path) {
    if (!is_allowed_webview_address(url)) {
        write_log(log_path, "Abgelehnte WebView-Adresse: " + url);
        return 2;
    }
    if (parent_hwnd <= 0) {
        write_log(log_path, "Ungültiges Parent-HWND für WebView2.");
        return 2;
    }
    try {
        std::filesystem::create_directories(storage_path);
        AttachState state;
        // WebEngine shares its OpenGL contexts with the widgets that show it;
        // Qt wants to know before the application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "planwarte";
        static char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);

        // A named profile is kept on disk: cookies, local storage and the
        // cache of the page stay in the data folder between starts.
        auto profile = std::make_unique<QWebEngineProfile>("planwarte");
        profile->setPersistentStoragePath(qpath(storage_path));
        profile->setCachePath(qpath(storage_path / "cache"));
        {
            ReportPage page(profile.get());
            page.setBackgroundColor(QColor("#ffffff"));
            QWebEngineView view;
            view.setPage(&page);
            view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
            view.resize(1200, 760);
            view.setMinimumSize(640, 420);
            QObject::connect(&page, &QWebEnginePage::loadFinished, &page, [&](bool ok) {
                write_log(log_path, (ok ? "Lokale Webseite geladen: "
                                        : "Lokale Webseite konnte nicht geladen werden: ") +
                                        url);
            });
            view.setUrl(QUrl(QString::fromStdString(url)));
            write_log(log_path, "WebView2-Host startet für " + url);

            std::shared_ptr<NativeWindows> windows = make_native_windows();
            const WId parent = static_cast<WId>(parent_hwnd);
            // Closing the view, by the window's request or by the host's own
            // failure, ends the loop.
            struct CloseWatch : QObject {
                bool eventFilter(QObject* watched, QEvent* event) override {
                    if (event->type() == QEvent::Close) {
                        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                    }
                    return QObject::eventFilter(watched, event);
                }
            } close_watch;
            view.installEventFilter(&close_watch);
            close_on_terminate_request([&view] { view.close(); });
            QTimer parent_check;
            parent_check.setInterval(PARENT_CHECK_MS);
            QObject::connect(&parent_check, &QTimer::timeout, &view, [&] {
                // The window the view belongs to is gone (closed or crashed
                // without closing it): the view goes with it.
                if (!windows->is_window(parent)) {
                    write_log(log_path, "Das Ziel-Fenster der GUI ist nicht mehr vorhanden; die "
                                        "Webansicht wird geschlossen.");
                    view.close();
                }
            });
            QTimer::singleShot(0, &view, [&] {
                attach_to_parent(view, QString::fromStdString(title), *windows, parent, log_path,
                                 state);
                if (state.attached) {
                    parent_check.start();
                }
            });
            QApplication::exec();
        }
        return state.attached && !state.failed ? 0 : 2;
    } catch (const std::exception& failure) {
        write_log(log_path, std::string("WebView2-Host fehlgeschlagen: ") + failure.what());
        return 2;
    }
}

}  // namespace planwarte::gui
