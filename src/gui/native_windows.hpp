#pragma once

// The few things the desktop window and the web view host need to do with
// native windows of other processes: find a window by its exact title, ask
// whether it still exists or shows, close it politely, and (in the host)
// read the report frame's place and make the main window its owner. X11
// (Xlib) on Linux, user32 on Windows; the rest of the GUI code never sees a
// native API.

#include <QRect>
#include <QString>
#include <QWindow>
#include <memory>
#include <optional>

namespace planwarte::gui {

class NativeWindows {
public:
    virtual ~NativeWindows() = default;

    // Whether windows of other processes can be found and embedded on this
    // display; when not, `reason` says why in German.
    virtual bool available(QString& reason) = 0;
    // The first window (hidden ones included) whose title is exactly `title`.
    virtual std::optional<WId> find_by_title(const QString& title) = 0;
    // Whether `window` still exists.
    virtual bool is_window(WId window) = 0;
    // Whether `window` is on screen: mapped, and every ancestor mapped too.
    virtual bool is_viewable(WId window) = 0;
    // Asks the owner of `window` to close it, as the close button would;
    // false when the request could not be sent.
    virtual bool close(WId window) = 0;
    // The top-level window that holds `window` (itself if it is one); 0 when
    // `window` does not exist.
    virtual WId top_level_of(WId window) = 0;
    // `window`'s rectangle in screen coordinates, or nullopt with `error`.
    virtual std::optional<QRect> screen_rect(WId window, QString& error) = 0;
    // Makes `owner` the owner of the top-level `window` (it stays above its
    // owner and has no taskbar entry of its own); false with `error`.
    virtual bool set_owner(WId window, WId owner, QString& error) = 0;

    // Whether the desktop window takes the view's window in as a child of
    // the report frame (X11, where a window of another client can be
    // reparented without tying the two processes together), or leaves it a
    // top-level window owned by the main window and lays it over the frame
    // (Windows, where a child window of another process shares the input
    // queue of its parent's thread: a stalled page would stall the window).
    virtual bool embeds_as_child() const = 0;
    // Lays the top-level `window` over `area` (screen coordinates) above
    // every other window and shows it without activating it; false with
    // `error`.
    virtual bool place_over(WId window, const QRect& area, QString& error) = 0;
    // Hides `window`, leaving it to exist.
    virtual void hide(WId window) = 0;
};

// The implementation for this system and the display Qt runs on.
std::shared_ptr<NativeWindows> make_native_windows();

}  // namespace planwarte::gui
