#pragma once

#include <functional>

namespace planwarte::gui {

// Makes a polite end request from outside (SIGTERM on POSIX) run `close` on
// the GUI thread, as the close button would. On Windows that request is a
// WM_CLOSE, which the toolkit already handles. Call once, after the
// application object exists.
void close_on_terminate_request(std::function<void()> close);

}  // namespace planwarte::gui
