// The tasks of the simulated machine: read from tasks.json and xml/, with
// the run information Windows would report for them at this moment.

#include "sample_machine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "planwarte/platform/platform.hpp"
#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::sample_machine {

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
namespace sw = windows_schedule;

// LastTaskResult of a running task and of one that never ran.
constexpr long long TASK_RUNNING = 0x41301;
constexpr long long TASK_HAS_NOT_RUN = 0x41303;
// Longer than a year, and much longer than the log period, so that rare tasks still find their
// last run.
constexpr int LAST_RUN_MEMORY_DAYS = 400;

// Binary mode hands the bytes over as they are, without translating line ends. A file that cannot
// be opened throws.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Datei der Beispielmaschine fehlt: " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The account name Windows logs for the task's principal.
std::string account_of(pugi::xml_node root, const std::string& machine_user) {
    // Just the first Principal counts. Two service accounts have fixed SIDs and get their German
    // names; other accounts are reported as the machine's user.
    const auto principals = sw::descendants(root, "Principal");
    const std::string sid = principals.empty() ? "" : sw::child_text(principals.front(), "UserId");
    if (sid == "S-1-5-18") {
        return "NT-AUTORITÄT\\SYSTEM";
    }
    if (sid == "S-1-5-19") {
        return "NT-AUTORITÄT\\LOKALER DIENST";
    }
    return machine_user;
}

// Windows names an Exec action after its program, a COM action after its class.
std::string action_name_of(pugi::xml_node root) {
    const auto actions = sw::descendants(root, "Actions");
    if (actions.empty()) {
        return {};
    }
    // The first Exec or ComHandler in document order gives the name; other kinds of action are
    // passed over.
    for (const pugi::xml_node action : actions.front().children()) {
        if (sw::local_name(action) == "Exec") {
            std::string command = sw::child_text(action, "Command");
            // The event messages put their own quotes around the name, so quotes from the command
            // line would appear doubled.
            std::erase(command, '"');
            return command;
        }
        if (sw::local_name(action) == "ComHandler") {
            return sw::child_text(action, "ClassId");
        }
    }
    return {};
}

// The next start Windows would show: the first computed trigger time, or
// the one of a rule the calculation does not know.
std::optional<LocalDateTime> next_run_of(const Json& entry, const std::string& xml,
                                         LocalDateTime now) {
    // The simulated entry and the sessions are held back, so the next run can come from computed
    // triggers or a windows_rule, but not from a logon, a boot or a simulated start.
    Json rules_only = Json::object();
    if (entry.contains("windows_rule")) {
        rules_only["windows_rule"] = entry["windows_rule"];
    }
    // The short look ahead is enough for frequent tasks and saves work: a start every minute gives
    // about 2880 entries in 2 days but 576000 in 400. The long one runs when the short one finds
    // nothing.
    for (const chr::days ahead : {chr::days{2}, chr::days{400}}) {
        const auto starts = past_starts(rules_only, xml, Json::object(), now, now + ahead);
        if (!starts.empty()) {
            return starts.front();
        }
    }
    return std::nullopt;
}

// The platform call expects a UTC instant, so the local time is first read as if it were UTC and
// then corrected by the offset found. Take a change from +1 to +2 hours at 01:00 UTC: local 01:30
// first gives +2, the second look at 23:30 UTC gives the right +1.
std::int64_t offset_at_local(LocalDateTime local) {
    const chr::sys_seconds guess{chr::floor<chr::seconds>(local.time_since_epoch())};
    const auto first = platform::local_utc_offset_seconds(guess);
    return platform::local_utc_offset_seconds(guess - chr::seconds{first});
}

// Date and time with the seven fraction digits of .NET's "o" form.
std::string o_digits(LocalDateTime time) {
    const util::CivilFields f = util::civil_fields(time);
    char text[40];
    // Microseconds have six digits, so the factor 10 fills the seventh: 123456 becomes 1234560.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, f.microsecond * 10);
    return text;
}

// Builds a task in dependent steps: the XML comes first, since the account, the action name and
// the enabled state are read from it. The runs follow, and from them the last run, its result and
// the state.
SampleTask read_task(const Json& entry, const fs::path& folder, const Json& document,
                     LocalDateTime now) {
    SampleTask task;
    task.path = entry.value("path", "\\");
    task.name = entry.value("name", "");
    if (entry.contains("xml")) {
        task.xml = with_dates(read_file(folder / "xml" / entry["xml"].get<std::string>()), now);
    }
    task.read_errors = entry.value("read_errors", "");
    task.missed_runs = entry.value("missed_runs", 0LL);
    const sw::TaskXml parsed = sw::parse_xml(task.xml);
    auto registration = sw::task_registration(parsed.root());
    const std::string fixed_state = entry.value("state", "");
    // Either source can disable a task, the state in tasks.json or the XML. A disabled task gets
    // no computed runs and no next run, but can still report the last_run of its entry.
    task.enabled = fixed_state != "Disabled" && util::to_lower(registration["enabled"]) != "false";
    task.user = account_of(parsed.root(), document.value("user", ""));
    task.action_name = action_name_of(parsed.root());

    std::vector<SampleRun> runs;
    if (task.enabled && !task.xml.empty()) {
        // Windows remembers the last run of a quarterly task; the log holds
        // only the last weeks.
        // A task registered while the machine ran (through the stand-in
        // schtasks.exe) has no runs from before its registration.
        LocalDateTime from = now - chr::days{LAST_RUN_MEMORY_DAYS};
        // A missing or unreadable created time leaves the full memory period in place.
        if (const auto created = util::parse_iso_local(entry.value("created", "")); created) {
            from = std::max(from, *created);
        }
        const auto starts = past_starts(entry, task.xml, document.value("sessions", Json::object()),
                                        from, now);
        // The full path seeds the hash, so tasks of the same name in different folders differ, and
        // renaming a task changes its simulated past.
        runs = simulate_runs(task.path + task.name, entry.value("history", Json::object()), starts,
                             now);
        task.next_run = next_run_of(entry, task.xml, now);
    }
    // The starts are ascending, so the last run decides; an earlier run that is still going does
    // not count.
    const bool running = !runs.empty() && runs.back().running;
    if (!runs.empty()) {
        // This reference points into runs, so it must be read before the erase and the move below.
        const SampleRun& last = runs.back();
        task.last_run = last.start;
        task.last_result = running                ? TASK_RUNNING
                           : last.failure_event != 0 ? last.result_code
                                                     : last.exit_code;
        // Trimmed after the last run is taken: with 30 days of history, a task that last ran 60
        // days ago keeps last_run and has no runs left for the log.
        const LocalDateTime log_start = now - chr::days{document.value("history_days", 30)};
        std::erase_if(runs, [&](const SampleRun& run) { return run.start < log_start; });
        task.runs = std::move(runs);
    } else if (const auto last = entry.find("last_run"); last != entry.end()) {
        int hours = 0, minutes = 0, seconds = 0;
        std::sscanf(last->value("time", "00:00:00").c_str(), "%d:%d:%d", &hours, &minutes,
                    &seconds);
        // Counted back from today's midnight: days_ago 1 with 02:15:00 is yesterday at 02:15,
        // whatever the time is now.
        task.last_run =
            LocalDateTime{chr::floor<chr::days>(now) - chr::days{last->value("days_ago", 1)}} +
            chr::hours{hours} + chr::minutes{minutes} + chr::seconds{seconds};
        task.last_result = last->value("result", 0LL);
    } else if (!task.xml.empty()) {
        task.last_result = TASK_HAS_NOT_RUN;
    }
    // A state fixed in tasks.json wins over the one computed from the runs.
    task.state = !fixed_state.empty() ? fixed_state : running ? "Running" : "Ready";
    return task;
}

}  // namespace

// Replaces placeholders with a date relative to today, which keeps the sample XML current. With
// today the 15th, {{DATUM-3}} becomes the date of the 12th. A number is required, as stoi throws
// without one.
std::string with_dates(std::string text, LocalDateTime now) {
    // The search can start over each time because the inserted text holds no placeholder. One that
    // is never closed ends the loop, and the rest stays as it is.
    for (auto open = text.find("{{DATUM"); open != std::string::npos; open = text.find("{{DATUM")) {
        const auto close = text.find("}}", open);
        if (close == std::string::npos) {
            break;
        }
        // The opening mark has 7 characters. For {{DATUM-3}} the closing braces lie 9 after the
        // start, which leaves 2 characters, the -3.
        const int offset = std::stoi(text.substr(open + 7, close - open - 7));
        // Adding days before splitting into year, month and day carries over month and year ends.
        const chr::year_month_day date{chr::floor<chr::days>(now) + chr::days{offset}};
        char formatted[16];
        std::snprintf(formatted, sizeof formatted, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        text.replace(open, close + 2 - open, formatted);
    }
    return text;
}

// The one now passed in serves every task, so their runs and states fit together. A missing or
// malformed tasks.json throws runtime_error.
Machine load_machine(const fs::path& folder, LocalDateTime now) {
    Json document;
    try {
        document = Json::parse(read_file(folder / "tasks.json"));
    } catch (const Json::exception& failure) {
        throw std::runtime_error("tasks.json der Beispielmaschine ist nicht lesbar: " +
                                 std::string{failure.what()});
    }
    Machine machine;
    machine.now = now;
    machine.log_days = document.value("history_days", 30);
    for (const Json& entry : document.value("tasks", Json::array())) {
        machine.tasks.push_back(read_task(entry, folder, document, now));
    }
    for (const Json& entry : document.value("unreadable_folders", Json::array())) {
        machine.unreadable_folders.push_back(
            {entry.value("path", "\\"), entry.value("error", "")});
    }
    const Json events = document.value("unreadable_events", Json::object());
    machine.unreadable_events = events.value("count", 0);
    machine.unreadable_events_reason = events.value("reason", "");
    return machine;
}

Json task_list(const Machine& machine, bool exclude_microsoft) {
    const auto time_or_null = [](const std::optional<LocalDateTime>& time) {
        return time ? Json(local_o_format(*time)) : Json();
    };
    Json list = Json::array();
    for (const SampleTask& task : machine.tasks) {
        if (exclude_microsoft && util::to_lower(task.path).starts_with("\\microsoft\\")) {
            continue;
        }
        // Tasks whose run information is unreadable report none of it.
        const bool info = task.read_errors.find("Laufinformationen") == std::string::npos;
        // Unreadable values stay in the object as null, so the keys are the same for every task. A
        // result of 0 is a value and stays distinct from null.
        list.push_back(Json{
            {"TaskName", task.name},
            {"TaskPath", task.path},
            {"Xml", task.xml},
            {"State", task.state},
            {"NextRunTime", info ? time_or_null(task.next_run) : Json()},
            {"LastRunTime", info ? time_or_null(task.last_run) : Json()},
            {"LastTaskResult", info && task.last_result ? Json(*task.last_result) : Json()},
            {"NumberOfMissedRuns", info ? Json(task.missed_runs) : Json()},
            {"ReadErrors", task.read_errors},
        });
    }
    // The script lists a folder it cannot read where its tasks would be; the
    // order does not matter to the caller.
    for (const UnreadableFolder& folder : machine.unreadable_folders) {
        if (exclude_microsoft && util::to_lower(folder.path).starts_with("\\microsoft\\")) {
            continue;
        }
        // This object has other keys than a task, and FolderError is how a reader tells the two
        // apart.
        list.push_back(Json{{"FolderError", folder.path}, {"Error", folder.error}});
    }
    return list;
}

std::string local_o_format(LocalDateTime time) {
    const std::int64_t offset = offset_at_local(time);
    // The sign is split off first, so that a negative offset divides cleanly: -12600 seconds
    // become 210 minutes and then -03:30.
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return o_digits(time) + zone;
}

// The offset is local minus UTC, so it is subtracted: 12:00 at +01:00 becomes 11:00Z.
std::string utc_o_format(LocalDateTime time) {
    return o_digits(time - chr::seconds{offset_at_local(time)}) + "Z";
}

}  // namespace planwarte::sample_machine
