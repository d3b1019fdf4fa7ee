#pragma once

#include <filesystem>
#include <functional>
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

// The options of the web view host, all required.
struct WebviewHostOptions {
    long long parent_hwnd = 0;
    std::string url;
    std::string title;
    std::filesystem::path storage;
    std::filesystem::path log;
};

// Runs the web view host with its options and returns its exit code.
using WebviewHostRunner = std::function<int(const WebviewHostOptions&)>;

// Gives the program its web view host (the Qt front end has it). Without one
// the host face says that this build has none and ends with status 2.
void install_webview_host(WebviewHostRunner runner);

// Parses the host's arguments (those after the marker) and runs the
// installed host. A missing or malformed option prints the usage error on
// `err` and gives status 2, as any rejected command line does.
int webview_host_main(const std::vector<std::string>& arguments, std::ostream& err);

// Gives the report server its way to change Windows tasks: settings are read
// in this process, every change goes to the elevated worker. The program
// calls it once at start, before any server runs.
void install_task_changes();

}  // namespace planwarte::cli
