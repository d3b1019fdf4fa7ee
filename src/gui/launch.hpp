#pragma once

#include <ostream>

namespace planwarte::gui {

// Shows the desktop window and runs its event loop until the window is
// closed; returns 0 then. Without a display to show it on, it says so in
// German on `err` and returns 2 instead of letting the toolkit abort.
int launch_gui(int argc, char** argv, std::ostream& err);

}  // namespace planwarte::gui
