#include "cli/entry.hpp"

#include "cli/cli.hpp"

namespace planwarte::cli {

namespace {

// The elevated worker and the web view host arrive with the task change code
// and the Qt front end; until then they say so instead of failing silently.
int privileged_main(const std::vector<std::string>&, std::ostream& err) {
    err << "Der Arbeitsprozess für Aufgabenänderungen ist in dieser Ausgabe noch nicht "
           "enthalten.\n";
    return 2;
}

int webview_host_main(const std::vector<std::string>&, std::ostream& err) {
    err << "Der eingebettete Webansicht-Host ist in dieser Ausgabe noch nicht enthalten.\n";
    return 2;
}

}  // namespace

int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (!arguments.empty()) {
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments.front() == PRIVILEGED_MARKER) {
            return privileged_main(rest, err);
        }
        if (arguments.front() == WEBVIEW_HOST_MARKER) {
            return webview_host_main(rest, err);
        }
    }
    return run(arguments, out, err);
}

}  // namespace planwarte::cli
