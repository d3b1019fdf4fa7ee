#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace planwarte::cli {

// First arguments that select the hidden faces of the program. They count
// only in first position; their own arguments never reach the option parser.
inline constexpr const char* PRIVILEGED_MARKER = "--privileged-task-operation";
inline constexpr const char* WEBVIEW_HOST_MARKER = "--embedded-webview-host";

// Picks the face of the program from its arguments (those after the program
// name) and returns that face's exit status: the elevated change worker or
// the embedded web view host for their markers, else the console tool (which
// starts the desktop window when there are no arguments).
int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Gives the report server its way to change Windows tasks: settings are read
// in this process, every change goes to the elevated worker. The program
// calls it once at start, before any server runs.
void install_task_changes();

}  // namespace planwarte::cli
