#pragma once

// Past runs (with exact durations) of SyncBackFree backup profiles, read from
// the program's run history files, and the profiles it schedules itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/collectors/syncback_ini.hpp"
#include "planwarte/models.hpp"

namespace planwarte::collectors {

inline constexpr const char* SYNCBACK_SOURCE = SOURCE_SYNCBACK;

// SyncBackFree's base folder: "2BrightSparks" inside the folder named by
// LOCALAPPDATA (through util::windows_path); relative to the current folder
// when the variable is missing.
std::filesystem::path syncback_base_dir();

// A SyncBack time text: all non-digits removed, the first 14 digits read as
// YYYYMMDDHHMMSS, then `bias_minutes` added. nullopt for fewer than 14
// digits, an impossible date, or a result outside the years 1 to 9999.
OptionalDateTime sync_datetime(std::string_view text, long long bias_minutes = 0);

// True when `name` is exactly 32 hexadecimal digits (either case): the
// section name of one run in a run history file.
bool is_run_section(std::string_view name);

// The profiles of a parsed "SyncBackFreeSchedules.ini" as tasks, by the
// rules of collect_syncback below.
std::vector<TaskRecord> syncback_scheduled_profiles(const IniDocument& document,
                                                    const std::vector<TaskRecord>& existing_tasks);

// The past runs of a parsed run history file of the profile `profile`
// that started at or after `cutoff`, by the rules of collect_syncback below,
// in file order.
std::vector<HistoryRecord> syncback_history_runs(const IniDocument& document,
                                                 const std::string& profile,
                                                 LocalDateTime cutoff);

// Reads SyncBackFree below `base_dir` (default syncback_base_dir()):
//  - each section of "SyncBackFreeSchedules.ini" except "general" becomes a
//    task, unless one of `existing_tasks` has the profile's name or passes
//    it as a whole argument on a command line (split as Windows does,
//    quotes removed), both compared in lower case: then a Windows or Z-Cron
//    task already starts it;
//  - each run section of "SyncBackFree/*_RHistory.ini" that started at or
//    after `now` (default: the current local time) minus
//    max(1, history_days) days becomes a past run; its duration is the
//    run time SyncBackFree recorded, else end minus start, and none when
//    that would be negative.
// Unreadable files become warnings; missing folders give an empty result.
// Never throws for problems of the files.
CollectionResult collect_syncback(
    const std::vector<TaskRecord>& existing_tasks, int history_days,
    std::optional<LocalDateTime> now = std::nullopt,
    const std::optional<std::filesystem::path>& base_dir = std::nullopt);

}  // namespace planwarte::collectors
