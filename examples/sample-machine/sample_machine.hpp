#pragma once

// The simulated office PC behind the stand-in powershell.exe: its tasks as
// described in tasks.json and xml/, and the runs they made in the last
// weeks, all relative to the moment the stand-in runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::sample_machine {

using util::Json;
using util::LocalDateTime;

// One past start of a task and how it went.
struct SampleRun {
    LocalDateTime start;    // when the instance started (or failed to)
    LocalDateTime end;      // completion; unused for failures
    bool running = false;   // started but not finished at "now"
    int failure_event = 0;  // 101, 103, 202 or 203 for a failed run, else 0
    long long result_code = 0;
    // What the action's program returned (event 201) for a run that
    // completed; non-zero for a program that failed although the Task
    // Scheduler ran it to its end.
    long long exit_code = 0;
    std::string instance_id;  // "{xxxxxxxx-...}"
};

struct SampleTask {
    std::string path;  // folder with leading and trailing "\"
    std::string name;
    std::string xml;  // empty when the details are unreadable
    bool enabled = true;
    std::string state;  // fixed state from the data, else derived
    std::string read_errors;
    long long missed_runs = 0;
    std::string user;         // the account the task runs as, for messages
    std::string action_name;  // what Windows logs as the action's name
    std::optional<LocalDateTime> next_run;
    std::optional<LocalDateTime> last_run;
    std::optional<long long> last_result;
    std::vector<SampleRun> runs;  // oldest first, within the log's period
};

// A task folder the Task Scheduler refuses to list, and why.
struct UnreadableFolder {
    std::string path;  // "\Privat\"
    std::string error;
};

struct Machine {
    LocalDateTime now;
    int log_days = 30;  // how far back the simulated operational log reaches
    std::vector<SampleTask> tasks;
    std::vector<UnreadableFolder> unreadable_folders;
    // Records of the period that Get-WinEvent cannot read, and its reason.
    int unreadable_events = 0;
    std::string unreadable_events_reason;
};

// `text` with every "{{DATUM+n}}" and "{{DATUM-n}}" replaced by the date n
// days after or before `now` (YYYY-MM-DD), so that one-time triggers and
// registration dates keep their distance to the present.
std::string with_dates(std::string text, LocalDateTime now);

// Reads tasks.json and the XML files of `folder` and simulates the machine
// as it is at `now`. Throws std::runtime_error with a German text when the
// data cannot be read.
Machine load_machine(const std::filesystem::path& folder, LocalDateTime now);

// The answer of collect_windows_tasks.ps1.
Json task_list(const Machine& machine, bool exclude_microsoft);

// The answer of collect_windows_history.ps1 for the last `history_days` days.
Json event_history(const Machine& machine, int history_days);

// Past starts of one task in [from, until): its computed trigger times,
// session starts for logon and boot triggers, and the extra rules of its
// data entry. Sorted, without duplicates.
std::vector<LocalDateTime> past_starts(const Json& entry, const std::string& xml,
                                       const Json& sessions, LocalDateTime from,
                                       LocalDateTime until);

// The runs that the planned `starts` of a task turned into, following its
// "history" entry (typical seconds, every how many runs one fails, with which
// event and code). A run still going at `now` is marked running.
std::vector<SampleRun> simulate_runs(const std::string& task_name, const Json& behaviour,
                                     const std::vector<LocalDateTime>& starts, LocalDateTime now);

// "2024-05-07T02:00:00.0000000+02:00": the "o" form of a local time with its offset.
std::string local_o_format(LocalDateTime time);
// "2024-05-07T00:00:00.0000000Z": the "o" form of the same instant in UTC.
std::string utc_o_format(LocalDateTime time);

}  // namespace planwarte::sample_machine
