// The scan route: the page asks for a new scan of the data folder and then
// follows it by asking for its state until it has ended. The scan runs on a
// thread of its own, so the request that started it is answered at once and
// the server goes on serving the old website meanwhile. Only one scan runs
// at a time in the process; while it runs, every other change is refused
// (the request handler checks rescan_running under the change lock).

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/report/pending_changes.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"

namespace planwarte::server {

using util::Json;

namespace {

// Progress lines kept for the page; a scan sends a few dozen.
constexpr std::size_t MAX_STEPS = 200;

struct RescanState {
    std::mutex mutex;
    bool running = false;
    std::uint64_t run = 0;
    std::string state = "idle";
    std::vector<std::string> steps;
    std::string message;
};

// Shared by every server of the process, like the change lock; never
// destroyed, since a scan thread may still use it while the process ends.
RescanState& scan_state() {
    static auto* state = new RescanState;
    return *state;
}

// Installed before any server thread starts and never changed afterwards.
RescanService& service() {
    static RescanService installed;
    return installed;
}

// Called with the state's mutex held.
Json answer_of(const RescanState& state) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["available"] = static_cast<bool>(service().run);
    answer["state"] = state.state;
    answer["run"] = state.run;
    answer["steps"] = Json(state.steps);
    answer["message"] = state.message;
    return answer;
}

Json current_answer() {
    RescanState& state = scan_state();
    const std::lock_guard<std::mutex> hold(state.mutex);
    return answer_of(state);
}

void finish(bool ok, std::string message) {
    RescanState& state = scan_state();
    const std::lock_guard<std::mutex> hold(state.mutex);
    state.state = ok ? "done" : "failed";
    state.message = std::move(message);
    state.running = false;
}

void run_scan(const std::filesystem::path& data_dir) {
    const auto progress = [](const std::string& line) {
        RescanState& state = scan_state();
        const std::lock_guard<std::mutex> hold(state.mutex);
        if (state.steps.size() >= MAX_STEPS) {
            state.steps.erase(state.steps.begin());
        }
        state.steps.push_back(line);
    };
    try {
        service().run(data_dir, progress);
        finish(true, "Die Erfassung ist abgeschlossen.");
    } catch (const std::exception& failure) {
        finish(false, std::string("Die Erfassung ist gescheitert: ") + failure.what());
    } catch (...) {
        finish(false, "Die Erfassung ist aus unbekanntem Grund gescheitert.");
    }
}

Json start_scan(const ChangeContext& context) {
    if (!service().run) {
        throw task_changes::TaskRenameError(
            "scan_unavailable",
            "Eine neue Erfassung kann hier nicht gestartet werden. Bitte im Programmfenster oder "
            "mit „planwarte --scan“ neu einlesen.",
            503);
    }
    // A change in progress may be writing the files the scan reads and
    // rewrites; the user starts the scan again in a moment instead of
    // waiting behind it without knowing why.
    std::unique_lock<std::mutex> change(change_lock(), std::try_to_lock);
    if (!change.owns_lock()) {
        throw task_changes::TaskRenameError(
            "change_in_progress",
            "Gerade wird eine andere Änderung gespeichert. Die Erfassung wurde nicht gestartet; "
            "bitte gleich noch einmal versuchen.",
            409);
    }
    RescanState& state = scan_state();
    const std::lock_guard<std::mutex> hold(state.mutex);
    if (state.running) {
        throw task_changes::TaskRenameError("scan_running",
                                            "Es läuft bereits eine Erfassung; sie wird nicht "
                                            "ein zweites Mal gestartet.",
                                            409, Json{{"run", state.run}});
    }
    // Set while the change lock is held: a change that takes the lock after
    // this sees the scan and is refused.
    state.running = true;
    state.run += 1;
    state.state = "running";
    state.steps.clear();
    state.message.clear();
    try {
        std::thread(run_scan, context.data_dir).detach();
    } catch (const std::system_error&) {
        // Without a thread there is no scan: nothing may stay marked as running.
        state.running = false;
        state.state = "failed";
        state.message = "Die Erfassung konnte nicht gestartet werden: kein Thread verfügbar.";
        throw task_changes::TaskRenameError("scan_not_started", state.message, 503);
    }
    return answer_of(state);
}

}  // namespace

void install_rescan_service(RescanService installed) { service() = std::move(installed); }

bool rescan_running() {
    RescanState& state = scan_state();
    const std::lock_guard<std::mutex> hold(state.mutex);
    return state.running;
}

Json change_rescan(const ChangeContext& context, const Json& request) {
    const std::string action = text_value(request, "action");
    if (action.empty() || action == "start") {
        return start_scan(context);
    }
    if (action == "status") {
        // Read from the files on every question, so that every window and
        // browser, whatever its port, learns the same, and a finished scan
        // ends it for all of them.
        Json answer = current_answer();
        answer["pending"] = report::pending_analysis_changes(context.data_dir, context.website_dir);
        return answer;
    }
    throw analysis::ValidationError("Unbekannte Aktion");
}

}  // namespace planwarte::server
