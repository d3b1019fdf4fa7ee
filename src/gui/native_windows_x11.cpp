// X11 through Xlib, on a connection of its own beside Qt's xcb connection:
// windows of other clients are looked at, closed by the WM_DELETE_WINDOW
// protocol, given a WM_TRANSIENT_FOR hint, and (when laid over the frame
// instead of taken in) moved, raised and hidden.

#include <QGuiApplication>
#include <algorithm>
#include <vector>

#include "gui/native_windows.hpp"

// Xlib's headers define None, Bool, Status and friends as macros: they come
// after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace planwarte::gui {

namespace {

// Xlib reports a request on a vanished window through a process-wide error
// handler; while a trap is set, errors are counted instead of ending the
// process. Only the GUI thread calls into this file.
int trapped_errors = 0;
int trapped_code = 0;

int count_error(Display*, XErrorEvent* event) {
    ++trapped_errors;
    trapped_code = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        trapped_errors = 0;
        previous_ = XSetErrorHandler(count_error);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the answers to every request so far; true when none failed.
    bool ok() {
        XSync(display_, False);
        return trapped_errors == 0;
    }

private:
    Display* display_;
    XErrorHandler previous_;
};

// Deep enough for any toolkit's nesting; a bound against a hostile tree.
constexpr int MAX_TREE_DEPTH = 16;

class X11Windows final : public NativeWindows {
public:
    ~X11Windows() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    bool available(QString& reason) override {
        if (QGuiApplication::platformName() != "xcb") {
            reason = QString("Die Anzeige erlaubt keine eingebetteten Fenster (Qt-Plattform „%1“).")
                         .arg(QGuiApplication::platformName());
            return false;
        }
        if (display() == nullptr) {
            reason = "Die X-Anzeige konnte nicht geöffnet werden.";
            return false;
        }
        return true;
    }

    std::optional<WId> find_by_title(const QString& title) override {
        if (display() == nullptr) {
            return std::nullopt;
        }
        const QByteArray wanted = title.toUtf8();
        ErrorTrap trap(display_);
        // Windows come and go during the walk; a vanished one only fails its
        // own requests, which the trap swallows. A window on screen wins over
        // a hidden one of the same title, which may be a toolkit's leftover.
        hidden_match_.reset();
        std::optional<WId> found = walk(DefaultRootWindow(display_), wanted, 0);
        trap.ok();
        return found ? found : hidden_match_;
    }

    bool is_window(WId window) override {
        XWindowAttributes attributes;
        return attributes_of(window, attributes);
    }

    bool is_viewable(WId window) override {
        XWindowAttributes attributes;
        return attributes_of(window, attributes) && attributes.map_state == IsViewable;
    }

    bool close(WId window) override {
        if (display() == nullptr) {
            return false;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        ErrorTrap trap(display_);
        XSendEvent(display_, static_cast<Window>(window), False, NoEventMask, &event);
        return trap.ok();
    }

    WId top_level_of(WId window) override {
        if (display() == nullptr) {
            return 0;
        }
        ErrorTrap trap(display_);
        Window current = static_cast<Window>(window);
        for (int depth = 0; depth < MAX_TREE_DEPTH; ++depth) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display_, current, &root, &parent, &children, &count) == 0) {
                return 0;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root || parent == 0) {
                return trap.ok() ? static_cast<WId>(current) : 0;
            }
            current = parent;
        }
        return 0;
    }

    std::optional<QRect> screen_rect(WId window, QString& error) override {
        XWindowAttributes attributes;
        if (!attributes_of(window, attributes)) {
            error = "Das Fenster ist nicht mehr vorhanden.";
            return std::nullopt;
        }
        ErrorTrap trap(display_);
        int x = 0;
        int y = 0;
        Window child = 0;
        const Bool translated = XTranslateCoordinates(display_, static_cast<Window>(window),
                                                      attributes.root, 0, 0, &x, &y, &child);
        if (!trap.ok() || translated == 0) {
            error = QString("X11-Fehler %1").arg(trapped_code);
            return std::nullopt;
        }
        return QRect(x, y, attributes.width, attributes.height);
    }

    bool set_owner(WId window, WId owner, QString& error) override {
        if (display() == nullptr) {
            error = "Die X-Anzeige konnte nicht geöffnet werden.";
            return false;
        }
        ErrorTrap trap(display_);
        XSetTransientForHint(display_, static_cast<Window>(window), static_cast<Window>(owner));
        if (!trap.ok()) {
            error = QString("X11-Fehler %1").arg(trapped_code);
            return false;
        }
        return true;
    }

    bool embeds_as_child() const override { return true; }

    bool place_over(WId window, const QRect& area, QString& error) override {
        if (display() == nullptr) {
            error = "Die X-Anzeige konnte nicht geöffnet werden.";
            return false;
        }
        ErrorTrap trap(display_);
        XMoveResizeWindow(display_, static_cast<Window>(window), area.x(), area.y(),
                          static_cast<unsigned>(std::max(1, area.width())),
                          static_cast<unsigned>(std::max(1, area.height())));
        XMapRaised(display_, static_cast<Window>(window));
        if (!trap.ok()) {
            error = QString("X11-Fehler %1").arg(trapped_code);
            return false;
        }
        return true;
    }

    void hide(WId window) override {
        if (display() == nullptr) {
            return;
        }
        ErrorTrap trap(display_);
        XUnmapWindow(display_, static_cast<Window>(window));
        trap.ok();
    }

private:
    Display* display() {
        if (display_ == nullptr && !tried_) {
            tried_ = true;
            display_ = XOpenDisplay(nullptr);
        }
        return display_;
    }

    bool attributes_of(WId window, XWindowAttributes& attributes) {
        if (display() == nullptr || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        const Status status =
            XGetWindowAttributes(display_, static_cast<Window>(window), &attributes);
        return trap.ok() && status != 0;
    }

    // _NET_WM_NAME (UTF-8) is what toolkits set for a title outside Latin-1;
    // WM_NAME is the older name that every client has.
    bool has_title(Window window, const QByteArray& wanted) {
        static const char* const properties[] = {"_NET_WM_NAME", "WM_NAME"};
        for (const char* name : properties) {
            Atom type = 0;
            int format = 0;
            unsigned long length = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            const Atom property = XInternAtom(display_, name, False);
            if (XGetWindowProperty(display_, window, property, 0, 1024, False, AnyPropertyType,
                                   &type, &format, &length, &remaining, &data) != Success) {
                continue;
            }
            const bool same = data != nullptr && format == 8 &&
                              QByteArray(reinterpret_cast<const char*>(data),
                                         static_cast<qsizetype>(length)) == wanted;
            if (data != nullptr) {
                XFree(data);
            }
            if (type != None) {
                return same;
            }
        }
        return false;
    }

    std::optional<WId> walk(Window window, const QByteArray& wanted, int depth) {
        if (depth > 0 && has_title(window, wanted)) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
                attributes.map_state != IsUnmapped) {
                return static_cast<WId>(window);
            }
            if (!hidden_match_) {
                hidden_match_ = static_cast<WId>(window);
            }
        }
        if (depth >= MAX_TREE_DEPTH) {
            return std::nullopt;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        const std::vector<Window> list(children, children + count);
        if (children != nullptr) {
            XFree(children);
        }
        for (Window child : list) {
            if (std::optional<WId> found = walk(child, wanted, depth + 1)) {
                return found;
            }
        }
        return std::nullopt;
    }

    Display* display_ = nullptr;
    bool tried_ = false;
    std::optional<WId> hidden_match_;
};

}  // namespace

std::shared_ptr<NativeWindows> make_native_windows() { return std::make_shared<X11Windows>(); }

}  // namespace planwarte::gui
