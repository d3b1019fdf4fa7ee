#include "cli/entry.hpp"

#include "cli/cli.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/elevation.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"

namespace planwarte::cli {

namespace {

// The web view host arrives with the Qt front end; until then it says so
// instead of failing silently.
int webview_host_main(const std::vector<std::string>&, std::ostream& err) {
    err << "Der eingebettete Webansicht-Host ist in dieser Ausgabe noch nicht enthalten.\n";
    return 2;
}

}  // namespace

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
