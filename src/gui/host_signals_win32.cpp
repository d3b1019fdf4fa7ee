#include "gui/host_signals.hpp"

namespace planwarte::gui {

// QProcess::terminate and the desktop window post WM_CLOSE to the view's
// window; Qt turns it into a close event without help.
void close_on_terminate_request(std::function<void()>) {}

}  // namespace planwarte::gui
