#include "planwarte/collectors/syncback.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "planwarte/collectors/syncback_ini.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/util/command_line.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/windows_schedule/windows_schedule.hpp"

namespace planwarte::collectors {
namespace {

namespace fs = std::filesystem;
namespace sw = windows_schedule;
using std::chrono::duration;
using std::chrono::minutes;

constexpr std::string_view HISTORY_SUFFIX = "_RHistory.ini";
const char* const SCHEDULE_FILE = "SyncBackFreeSchedules.ini";
const char* const PROFILE_FOLDER = "SyncBackFree";

// Simple lower-casing is enough for the ASCII suffix.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return util::to_lower(text.substr(text.size() - suffix.size())) == util::to_lower(suffix);
}

bool is_history_file_name(std::string_view name) {
    // Windows compares file names without regard to letter case; other
    // systems compare them exactly, and so does a glob there.
    if (platform::is_windows()) return ends_with_ignoring_case(name, HISTORY_SUFFIX);
    return name.size() >= HISTORY_SUFFIX.size() &&
           name.substr(name.size() - HISTORY_SUFFIX.size()) == HISTORY_SUFFIX;
}

// A whole-text integer with optional sign; nullopt for anything else.
std::optional<long long> parse_integer(std::string_view text) {
    text = util::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A whole-text finite real number ("742.5", "1e3"); nullopt for anything else.
std::optional<double> parse_real(std::string_view text) {
    text = util::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

CollectorMessage message(const char* level, std::string text) {
    return CollectorMessage{SOURCE_SYNCBACK, level, std::move(text)};
}

// The arguments a task starts its programs with. A Windows task's own
// action list names program and arguments apart; for any other task (and a
// Windows task without readable XML) the action text is its command line.
std::vector<std::string> task_arguments(const TaskRecord& task) {
    const auto xml = task.raw.find("xml");
    if (xml != task.raw.end() && xml->is_string()) {
        if (const sw::TaskXml document = sw::parse_xml(xml->get_ref<const std::string&>())) {
            std::vector<std::string> arguments;
            for (const pugi::xml_node exec : sw::descendants(document.root(), "Exec")) {
                // The program path may hold blanks without quotes: it is one
                // argument whatever it holds.
                std::string program = sw::child_text(exec, "Command");
                std::erase(program, '"');
                arguments.push_back(std::move(program));
                for (std::string& argument :
                     util::split_arguments(sw::child_text(exec, "Arguments"))) {
                    arguments.push_back(std::move(argument));
                }
            }
            return arguments;
        }
    }
    return util::split_command_line(task.action);
}

// What names a profile as started by an existing task, in lower case: the
// task's name (a task of the profile's name) and every whole argument of
// its command lines. A name merely inside an argument does not count, or a
// profile "C" would hide behind every "C:\" path.
std::unordered_set<std::string> starting_words(const std::vector<TaskRecord>& tasks) {
    std::unordered_set<std::string> words;
    for (const TaskRecord& task : tasks) {
        if (!task.name.empty()) words.insert(util::to_lower(task.name));
        for (const std::string& argument : task_arguments(task)) {
            if (!argument.empty()) words.insert(util::to_lower(argument));
        }
    }
    return words;
}

// "Z" stands for UTC; a time with an offset ends up as local time, one
// without is local already. Only ISO text counts: it starts with the year.
OptionalDateTime next_run_time(std::string text) {
    for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) {
        text.replace(at, 1, "+00:00");
    }
    const std::string_view trimmed = util::trim(text);
    if (trimmed.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
    }
    return util::parse_datetime(trimmed);
}

void add_scheduled_profiles(const fs::path& schedule_file,
                            const std::vector<TaskRecord>& existing_tasks,
                            CollectionResult& result) {
    const auto document = read_ini_file(schedule_file);
    if (!document.ok()) {
        result.messages.push_back(
            message(LEVEL_WARNING, "Zeitplandatei nicht lesbar: " + document.error().message));
        return;
    }
    for (TaskRecord& task : syncback_scheduled_profiles(*document, existing_tasks)) {
        result.tasks.push_back(std::move(task));
    }
}

// Values SyncBackFree itself never writes are read so that one odd run
// costs at most its own accuracy, never the file or the scan:
//  - an empty value counts as a missing one (its default applies);
//  - a TZBias that is no integer counts as 0: the times stay as written,
//    which is SyncBackFree's local clock;
//  - an AbortReason that is no integer counts as an abort, since a code
//    that cannot be read proves no success;
//  - a run time that is no number, or a negative one, is absent, so the
//    duration comes from start and end;
//  - an end before the start gives no duration: a negative one would
//    count as measured and pull down every figure of the profile.
std::optional<HistoryRecord> run_from_section(const IniDocument& document,
                                              const IniDocument::Section& section,
                                              const std::string& profile, LocalDateTime cutoff) {
    const auto text = [&](const char* key) {
        return std::string(util::trim(document.value(section, key).value_or("")));
    };
    const std::string bias_text = text("TZBias");
    const long long bias = bias_text.empty() ? 0 : parse_integer(bias_text).value_or(0);

    std::string start_text = text("ProfileStart");
    if (start_text.empty()) start_text = text("ThreadStart");
    const OptionalDateTime start = sync_datetime(start_text, bias);
    if (!start || *start < cutoff) return std::nullopt;

    HistoryRecord run;
    run.start = *start;
    run.end = sync_datetime(text("Stat_ProfileEnd"), bias);
    const auto run_time = parse_real(text("Stat_ProfileRunTimeSecs"));
    if (run_time && *run_time >= 0) {
        run.duration_seconds = run_time;
    } else if (run.end && *run.end >= *start) {
        run.duration_seconds = duration<double>(*run.end - *start).count();
    }
    const std::string error_message = text("ErrMsg");
    const std::string abort_text = text("AbortReason");
    const bool aborted = !abort_text.empty() && parse_integer(abort_text).value_or(1) != 0;
    run.result = error_message.empty() && !aborted ? "Erfolgreich" : "Fehlgeschlagen";
    run.task_id = "syncback:" + util::to_lower(profile);
    run.source = SOURCE_SYNCBACK;
    run.task_name = profile;
    run.result_code = text("RunResult");
    run.details = error_message.empty() ? "SyncBackFree-Laufhistorie" : error_message;
    run.precision = "Exakt aus SyncBackFree-Laufhistorie";
    return run;
}

void add_history(const fs::path& profile_dir, LocalDateTime cutoff, CollectionResult& result) {
    std::error_code error;
    fs::directory_iterator entries(profile_dir, error);
    // A folder that exists but cannot be listed hides every run history:
    // the user must learn that the history is incomplete, not empty.
    const auto unreadable = [&] {
        result.messages.push_back(
            message(LEVEL_WARNING, "Ordner der Laufhistorien nicht lesbar: " + error.message()));
    };
    if (error) return unreadable();
    for (; entries != fs::directory_iterator{}; entries.increment(error)) {
        if (error) return unreadable();
        const std::string file_name = util::path_to_utf8(entries->path().filename());
        if (!is_history_file_name(file_name)) continue;
        const std::string profile = file_name.substr(0, file_name.size() - HISTORY_SUFFIX.size());
        const auto document = read_ini_file(entries->path());
        if (!document.ok()) {
            result.messages.push_back(
                message(LEVEL_WARNING, file_name + " nicht lesbar: " + document.error().message));
            continue;
        }
        for (HistoryRecord& run : syncback_history_runs(*document, profile, cutoff)) {
            result.history.push_back(std::move(run));
        }
    }
}

}  // namespace

std::vector<TaskRecord> syncback_scheduled_profiles(const IniDocument& document,
                                                    const std::vector<TaskRecord>& existing_tasks) {
    std::vector<TaskRecord> tasks;
    const std::unordered_set<std::string> started = starting_words(existing_tasks);
    for (const auto& section : document.sections) {
        if (util::to_lower(section.name) == "general") continue;
        const std::string name = document.value(section, "Name").value_or(section.name);
        const std::string lower_name = util::to_lower(name);
        if (started.contains(lower_name)) continue;
        TaskRecord task;
        task.task_id = "syncback:" + lower_name;
        task.source = SOURCE_SYNCBACK;
        task.name = name;
        task.enabled = true;
        task.status = "Geplant";
        task.schedule = "SyncBackFree-interner Zeitplan";
        task.trigger_type = "SyncBackFree";
        const auto next_run = document.value(section, "NextRun");
        if (next_run && !next_run->empty()) task.next_run = next_run_time(*next_run);
        task.action = "SyncBackFree-Profil " + name;
        task.description = "Nur ergänzt, weil kein gleichnamiger Windows-Auftrag gefunden wurde.";
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::vector<HistoryRecord> syncback_history_runs(const IniDocument& document,
                                                 const std::string& profile,
                                                 LocalDateTime cutoff) {
    std::vector<HistoryRecord> runs;
    for (const auto& section : document.sections) {
        if (!is_run_section(section.name)) continue;
        if (auto run = run_from_section(document, section, profile, cutoff)) {
            runs.push_back(std::move(*run));
        }
    }
    return runs;
}

fs::path syncback_base_dir() {
    const auto local_app_data = platform::environment_variable("LOCALAPPDATA");
    const fs::path root = local_app_data ? util::windows_path(*local_app_data) : fs::path{};
    return root / "2BrightSparks";
}

OptionalDateTime sync_datetime(std::string_view text, long long bias_minutes) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() < 14) return std::nullopt;
    const auto field = [&](std::size_t from, std::size_t length) {
        return std::stoi(digits.substr(from, length));
    };
    const auto base = util::make_datetime(field(0, 4), field(4, 2), field(6, 2), field(8, 2),
                                          field(10, 2), field(12, 2));
    // The bound keeps the arithmetic far from overflow; the range check
    // after it keeps the result a date the rest of the program can show.
    constexpr long long MAX_BIAS = 10'000LL * 366 * 24 * 60;
    if (!base || bias_minutes > MAX_BIAS || bias_minutes < -MAX_BIAS) return std::nullopt;
    const LocalDateTime moved = *base + minutes(bias_minutes);
    if (moved < *util::make_datetime(1, 1, 1) ||
        moved > *util::make_datetime(9999, 12, 31, 23, 59, 59)) {
        return std::nullopt;
    }
    return moved;
}

bool is_run_section(std::string_view name) {
    if (name.size() != 32) return false;
    for (char c : name) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

CollectionResult collect_syncback(const std::vector<TaskRecord>& existing_tasks, int history_days,
                                  std::optional<LocalDateTime> now,
                                  const std::optional<fs::path>& base_dir) {
    CollectionResult result;
    const fs::path base = base_dir ? *base_dir : syncback_base_dir();
    const fs::path profile_dir = base / PROFILE_FOLDER;
    const fs::path schedule_file = base / SCHEDULE_FILE;
    std::error_code error;
    const bool has_profiles = fs::exists(profile_dir, error);
    const bool has_schedule = fs::exists(schedule_file, error);
    if (!has_profiles && !has_schedule) return result;

    if (has_schedule) add_scheduled_profiles(schedule_file, existing_tasks, result);

    // The period counts back from this moment, not from the scan's start.
    const LocalDateTime cutoff =
        now.value_or(util::now_local()) - std::chrono::days(std::max(1, history_days));
    if (has_profiles) add_history(profile_dir, cutoff, result);

    if (!result.history.empty()) {
        const auto timed = static_cast<std::size_t>(
            std::count_if(result.history.begin(), result.history.end(),
                          [](const HistoryRecord& run) { return run.has_duration(); }));
        const std::string count = std::to_string(result.history.size());
        result.messages.push_back(message(
            LEVEL_INFO, timed == result.history.size()
                            ? count + " Laufdatensätze mit Dauer gelesen."
                            : count + " Laufdatensätze gelesen, davon " + std::to_string(timed) +
                                  " mit Dauer."));
    }
    return result;
}

}  // namespace planwarte::collectors
