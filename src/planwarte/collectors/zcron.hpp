#pragma once

// The Z-Cron collector: Z-Cron's jobs from zcronjob.ini with their coming
// starts, and their past starts from Z-Cron's log files. Z-Cron logs no job
// end, so its runs never have a duration.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/collectors/zcron_ini.hpp"
#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/models.hpp"

namespace planwarte::collectors {

inline constexpr const char* ZCRON_SOURCE = SOURCE_ZCRON;

// Z-Cron's fixed folder C:\ProgramData\Z-Manufaktur\Z-Cron as this system
// sees it (below the Wine prefix on systems other than Windows).
std::filesystem::path default_zcron_dir();

// True when the folder holds zcronjob.ini as a regular file.
bool is_zcron_available(const std::filesystem::path& data_dir = default_zcron_dir());

// Reads every job of zcronjob.ini as a task, its starts from `now` to now +
// max(1, future_days) days as future runs, and the logged starts of the
// last max(1, history_days) days as past runs, plus an "Info" and a
// "Hinweis" message. Without the job file the result is empty; an
// unreadable job file gives one "Fehler" message and nothing else.
CollectionResult collect_zcron(LocalDateTime now, int future_days, int history_days,
                               const std::filesystem::path& data_dir = default_zcron_dir());

// What the job file tells: every job as a task, its starts with
// now <= start <= end as future runs, and what the history needs to name
// the logged starts of each job, keyed by job number.
struct ZcronJobs {
    std::vector<TaskRecord> tasks;
    std::vector<OccurrenceRecord> occurrences;
    std::map<std::string, ZcronJobRef> refs;
};

// The jobs of zcronjob.ini's bytes (decode_zcron_text, parse_zcron_ini):
// sections named by digits only, in file order.
ZcronJobs read_zcron_jobs(std::string_view job_file_bytes, LocalDateTime now, LocalDateTime end);

// Whether the job is due on the day of `day`: weekly by DayOfWeek (Monday
// first), monthly by DayOfMonth and MonthOfYear (no month selected means
// every month); any other frequency is never due.
bool zcron_due_on(const ZcronIniSection& job, LocalDateTime day);

// The start times of TimeOfDay in minutes after midnight, ascending (five
// minutes per character; may reach 24:00 and beyond).
std::vector<int> zcron_start_minutes(const ZcronIniSection& job);

// The job's starts with now <= start <= end, in time order. With OnlyOne
// only the first start minute of a day counts, even when it has passed.
std::vector<LocalDateTime> zcron_future_starts(const ZcronIniSection& job, LocalDateTime now,
                                               LocalDateTime end);

// German schedule text, e.g. "Mo, Mi, Fr; höchstens einmal täglich um
// 08:00, 12:30". Slots from 24:00 on are no time of day and left out;
// without any other slot the text ends in "; keine Uhrzeit".
std::string zcron_schedule_text(const ZcronIniSection& job);

// The command (BatchToRun, else ProgramToRun) and its parameters
// (prgParameter, else BatchParameter), each trimmed, empty ones left out,
// joined with one blank.
std::string zcron_command_text(const ZcronIniSection& job);

// LastRun ("%d.%m.%Y") at midnight; nullopt when it does not fit or its
// year is 1900 or earlier (Z-Cron writes 30.12.1899 for "never").
OptionalDateTime zcron_last_run(const ZcronIniSection& job);

}  // namespace planwarte::collectors
