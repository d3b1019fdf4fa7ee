/*
 * Chooses what the process does from its first argument and connects parts that are supplied from
 * elsewhere. dispatch compares that argument with the two markers, strips a matching one and
 * passes the rest on; anything else goes to run with all arguments intact. webview_host_main
 * parses its own small option table and calls the runner that install_webview_host has stored, so
 * the runner must be installed before dispatch is called. install_task_changes fills a service for
 * the report server with functions that forward to the task_changes code.
 */
#include "cli/entry.hpp"

#include <sstream>

#include "cli/arg_parser.hpp"
#include "cli/cli.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/elevation.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"

namespace planwarte::cli {

namespace {

// The slot shared by install_webview_host and webview_host_main, built on first use and empty
// until a runner is stored.
WebviewHostRunner& webview_host() {
    static WebviewHostRunner runner;
    return runner;
}

// The table has no help or version option, so the description, epilog and version texts are left
// empty. --url and --title use the Path kind because that is the kind whose text is taken as it
// is.
ArgumentParser make_webview_host_parser() {
    ArgumentParser parser(std::string("planwarte ") + WEBVIEW_HOST_MARKER, "", "", "");
    // Every option is required; the parser names the ones not given.
    const std::vector<OptionDefinition> options = {
        {"--parent-hwnd", "", OptionKind::Integer, "", "", "", -1, true},
        {"--url", "", OptionKind::Path, "", "", "", -1, true},
        {"--title", "", OptionKind::Path, "", "", "", -1, true},
        {"--storage", "", OptionKind::Path, "", "", "", -1, true},
        {"--log", "", OptionKind::Path, "", "", "", -1, true},
    };
    for (const OptionDefinition& option : options) {
        parser.add_option(option);
    }
    return parser;
}

}  // namespace

void install_webview_host(WebviewHostRunner runner) { webview_host() = std::move(runner); }

int webview_host_main(const std::vector<std::string>& arguments, std::ostream& err) {
    const ArgumentParser parser = make_webview_host_parser();
    try {
        // parse wants a stream for help and version text. This table has neither option, so
        // nothing useful can arrive there and exit_status needs no check.
        std::ostringstream ignored;
        const ParseOutcome outcome = parser.parse(arguments, ignored);
        const ParsedArguments& parsed = outcome.arguments;
        WebviewHostOptions options;
        options.parent_hwnd = parsed.integer("parent_hwnd");
        options.url = util::path_to_utf8(parsed.path("url"));
        options.title = util::path_to_utf8(parsed.path("title"));
        options.storage = parsed.path("storage");
        options.log = parsed.path("log");
        // Tested after the options were read, so a malformed call gets its usage error even when
        // no runner is installed.
        if (!webview_host()) {
            err << "Der eingebettete Webansicht-Host ist in dieser Ausgabe nicht enthalten.\n";
            return 2;
        }
        return webview_host()(options);
    } catch (const ArgumentError& rejected) {
        err << parser.format_error(rejected.what());
        return 2;
    }
}

// The report server reads task settings itself and hands every change of a
// Windows task to the elevated worker.
void install_task_changes() {
    server::TaskChangeService service;
    service.read_settings = [](const util::Json& catalog, std::string_view task_id) {
        return task_changes::read_windows_task_settings(catalog, task_id);
    };
    service.run_elevated = [](std::string_view operation, const util::Json& payload,
                              const std::filesystem::path& data_root) {
        return task_changes::request_elevated_operation(operation, payload, data_root);
    };
    server::install_task_change_service(std::move(service));
}

int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (!arguments.empty()) {
        // Leaves out the marker. Forming begin() + 1 needs at least one argument, which the test
        // above ensures.
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments.front() == PRIVILEGED_MARKER) {
            // The worker talks through its two files only; its exit code
            // says whether it could write the result.
            return task_changes::privileged_main(rest);
        }
        if (arguments.front() == WEBVIEW_HOST_MARKER) {
            return webview_host_main(rest, err);
        }
    }
    return run(arguments, out, err);
}

}  // namespace planwarte::cli
