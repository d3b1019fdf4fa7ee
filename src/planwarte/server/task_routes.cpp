// The three routes that change Windows tasks. They hand their work to the
// elevated worker, which this build does not have yet; until it does, each
// checks its task id like every task route and then answers, in the change
// error form the page already understands, that the function is missing.

#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"

namespace planwarte::server {

using util::Json;

namespace {

[[noreturn]] void not_available() {
    throw task_changes::TaskRenameError("not_available",
                          "Das Ändern von Windows-Aufgaben ist in dieser Ausgabe noch nicht "
                          "verfügbar.",
                          503);
}

}  // namespace

Json change_windows_task_rename(const ChangeContext&, const Json& request) {
    checked_task_id(request);
    not_available();
}

Json change_windows_task_settings(const ChangeContext&, const Json& request) {
    checked_task_id(request);
    not_available();
}

Json change_windows_task_optimization(const ChangeContext&, const Json& request) {
    checked_task_id(request);
    not_available();
}

}  // namespace planwarte::server
