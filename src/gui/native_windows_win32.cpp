// user32: the view's window is a top-level window of the host process,
// found among all top-level windows by its title and owned by the main
// window through GWLP_HWNDPARENT.

#include <windows.h>

#include <algorithm>
#include <string>

#include "gui/native_windows.hpp"

namespace planwarte::gui {

namespace {

HWND handle(WId window) { return reinterpret_cast<HWND>(window); }

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the address of the pointer
// is passed and LocalFree must release it. If the code has no text, the pointer stays null and the
// message holds only the number.
QString windows_error(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text != nullptr ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    return QString("Windows-Fehler %1: %2").arg(code).arg(message);
}

// Carries the wanted title into compare_title and the match back out, through the one LPARAM that
// EnumWindows hands on.
struct Search {
    std::wstring wanted;
    HWND found = nullptr;
};

// Returning TRUE continues the enumeration, FALSE ends it at the first match. Windows without a
// title are skipped.
BOOL CALLBACK compare_title(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return TRUE;
    }
    // The extra character is for the terminating null: a title of 5 needs a buffer of 6, and the
    // returned count of 5 then trims it. That count decides, as the title may change between the
    // two calls.
    std::wstring title(static_cast<size_t>(length) + 1, L'\0');
    title.resize(static_cast<size_t>(GetWindowTextW(window, title.data(), length + 1)));
    if (title == search->wanted) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

class Win32Windows final : public NativeWindows {
public:
    bool available(QString&) override { return true; }

    std::optional<WId> find_by_title(const QString& title) override {
        Search search{title.toStdWString(), nullptr};
        // EnumWindows also returns FALSE when the callback stops it, so success is read from the
        // found handle instead.
        EnumWindows(compare_title, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            return std::nullopt;
        }
        return reinterpret_cast<WId>(search.found);
    }

    bool is_window(WId window) override { return IsWindow(handle(window)) != FALSE; }

    bool is_viewable(WId window) override { return IsWindowVisible(handle(window)) != FALSE; }

    bool close(WId window) override {
        // Posting does not wait for the other process: true means the request was queued, and the
        // window may still exist afterwards.
        return PostMessageW(handle(window), WM_CLOSE, 0, 0) != FALSE;
    }

    WId top_level_of(WId window) override {
        // GA_ROOT climbs parents, not owners, so an owned top-level window yields itself.
        HWND root = GetAncestor(handle(window), GA_ROOT);
        return reinterpret_cast<WId>(root != nullptr ? root : handle(window));
    }

    std::optional<QRect> screen_rect(WId window, QString& error) override {
        RECT rect{};
        if (!GetWindowRect(handle(window), &rect)) {
            error = windows_error(GetLastError());
            return std::nullopt;
        }
        // The right and bottom edges are exclusive: 100 to 900 gives a width of 800. An empty
        // rectangle becomes 1 by 1.
        return QRect(rect.left, rect.top, std::max(1L, rect.right - rect.left),
                     std::max(1L, rect.bottom - rect.top));
    }

    bool set_owner(WId window, WId owner, QString& error) override {
        // The call below returns the previous owner, which is 0 for a window that had none. Only a
        // last error cleared beforehand tells that from a failure.
        SetLastError(0);
        if (SetWindowLongPtrW(handle(window), GWLP_HWNDPARENT,
                              reinterpret_cast<LONG_PTR>(handle(owner))) == 0 &&
            GetLastError() != 0) {
            error = windows_error(GetLastError());
            return false;
        }
        return true;
    }

    bool embeds_as_child() const override { return false; }

    bool place_over(WId window, const QRect& area, QString& error) override {
        const BOOL placed = SetWindowPos(handle(window), HWND_TOP, area.x(), area.y(),
                                         std::max(1, area.width()), std::max(1, area.height()),
                                         SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
        // Saved before ShowWindow, which may overwrite the last error. The window is shown even
        // when placing it failed.
        const DWORD code = placed ? 0 : GetLastError();
        ShowWindow(handle(window), SW_SHOWNOACTIVATE);
        if (!placed) {
            error = windows_error(code);
            return false;
        }
        return true;
    }

    // ShowWindow returns the earlier visibility, not success, so the result is ignored.
    void hide(WId window) override { ShowWindow(handle(window), SW_HIDE); }
};

}  // namespace

std::shared_ptr<NativeWindows> make_native_windows() { return std::make_shared<Win32Windows>(); }

}  // namespace planwarte::gui
