#pragma once

// The change API of the report server: the nine POST routes under /api/,
// their body limits and handlers. The handlers work on parsed JSON and the
// files of the data folder only; HTTP, checks before the body and the
// translation of failures into answers belong to the request handler.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "planwarte/util/json_style.hpp"

namespace planwarte::server {

// The views of the page that may hold named view presets.
inline constexpr std::array<std::string_view, 9> PRESET_VIEWS{
    "duration-stats", "past", "tasks", "future", "rename", "history", "schedule", "conflicts",
    "optimization"};

// Body limits in bytes.
inline constexpr std::size_t DEFAULT_BODY_LIMIT = 16384;
inline constexpr std::size_t VIEW_PRESETS_BODY_LIMIT = 65536;
inline constexpr std::size_t TASK_SETTINGS_BODY_LIMIT = 1000000;

// Largest saved view state, in bytes of its compact JSON form.
inline constexpr std::size_t MAX_PRESET_STATE_BYTES = 32768;
inline constexpr std::size_t MAX_PRESET_NAME_CHARS = 80;
inline constexpr std::size_t MAX_TASK_ID_CHARS = 1024;

// A settings file could not be written; the request is answered 400.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a handler finds its files: the website folder it serves and the data
// folder above it, which holds the lasting copy of every settings file.
struct ChangeContext {
    std::filesystem::path website_dir;
    std::filesystem::path data_dir;
};

using RouteHandler = util::Json (*)(const ChangeContext& context, const util::Json& request);

// How a route meets the change lock. A change waits for it and is refused
// while a scan started from the page runs (the scan rewrites the settings
// files, so a change made meanwhile would be lost). The scan route takes
// the lock itself: it refuses to start while another change holds it.
enum class RouteLocking { Change, OwnLock };

struct ApiRoute {
    std::string_view path;
    std::size_t body_limit;
    RouteHandler handler;
    RouteLocking locking = RouteLocking::Change;
};

// The route for a request path (query and fragment already removed); nullptr
// for any other path.
const ApiRoute* find_api_route(std::string_view path);

// The one lock that every change of every server in the process runs under,
// so changes to the settings files happen strictly one after the other.
std::mutex& change_lock();

// The handlers. Each returns its success answer and throws ValidationError
// (answered 400), FileSystemError (400), TaskRenameError (answered with its
// own status and payload; a settings file that cannot be opened or written
// is one with status 500) or nlohmann's type errors (400).
util::Json change_ui_settings(const ChangeContext& context, const util::Json& request);
util::Json change_view_presets(const ChangeContext& context, const util::Json& request);
util::Json change_duration_overrides(const ChangeContext& context, const util::Json& request);
util::Json change_conflict_exclusions(const ChangeContext& context, const util::Json& request);
util::Json change_optimization_rules(const ChangeContext& context, const util::Json& request);
util::Json change_windows_task_rename(const ChangeContext& context, const util::Json& request);
util::Json change_windows_task_settings(const ChangeContext& context, const util::Json& request);
util::Json change_windows_task_optimization(const ChangeContext& context,
                                            const util::Json& request);

// `/api/rescan`: `action` "start" (the default) starts a new scan of the
// data folder on a thread of its own and answers at once; "status" tells how
// the latest scan stands. Both answer {"ok": true, "available", "state"
// ("idle", "running", "done", "failed"), "run" (counts the scans started by
// this process), "steps" (the scan's progress lines), "message"}. A start is
// refused with status 409 while a scan runs ("scan_running") or another
// change holds the change lock ("change_in_progress"), and with 503 when the
// program installed no scan ("scan_unavailable"). The "status" answer also
// carries "pending": the saved analysis changes the served report does not
// contain yet (report::pending_analysis_changes).
util::Json change_rescan(const ChangeContext& context, const util::Json& request);

// True while a scan started through `/api/rescan` runs.
bool rescan_running();

// Runs one scan into the data folder and reports its progress lines; throws
// std::exception with a German text when the scan fails. The program
// installs it for `--serve`, before any server runs; a server without it
// offers no scan.
struct RescanService {
    std::function<void(const std::filesystem::path& data_dir,
                       const std::function<void(const std::string&)>& progress)>
        run;
};
void install_rescan_service(RescanService service);

// The work behind the three Windows task routes: reading a task's settings
// in this process, and running a change ("rename", "settings",
// "optimization") in the elevated worker with the data folder as root. The
// program installs it once at start, before any server runs; a server
// without it answers that changing tasks is not available.
struct TaskChangeService {
    std::function<util::Json(const util::Json& catalog, std::string_view task_id)> read_settings;
    std::function<util::Json(std::string_view operation, const util::Json& payload,
                             const std::filesystem::path& data_root)>
        run_elevated;
};
void install_task_change_service(TaskChangeService service);

// Helpers shared by the handlers, public for their tests.

// A request value read as text: missing and false-like values (null, false,
// 0, "", [], {}) give "", texts stay as they are, anything else its text form.
std::string text_value(const util::Json& request, std::string_view key);

// A request value read as a flag: JSON truthiness; missing is false.
bool flag_value(const util::Json& request, std::string_view key);

// `task_id` read as text and trimmed; throws ValidationError unless it is 1
// to 1024 characters without control characters.
std::string checked_task_id(const util::Json& request);

// Writes a settings document to the data-folder copy, then to the website
// copy, each through a temporary file of this writer renamed over it. Throws
// TaskRenameError with status 500 and a German message when a copy cannot
// be written; when the data-folder copy fails, the website copy is left as
// it was.
void write_settings_pair(const ChangeContext& context, std::string_view file_name,
                         const util::Json& document);

}  // namespace planwarte::server
