/*
 * Turns one scan result into the report folder: settings copies, page files, tables in their
 * export formats, plans and a manifest. build_report drives it in one fixed order, because each
 * table feeds the next: history gives duration figures, these go into the future runs, and those
 * give forecasts, overlaps and plans. The tables are rows of JSON objects that later steps extend
 * in place, so a row is complete only once all its steps have run. Files are written after the
 * tables are finished, with the export jobs reading them by reference. Failed writes and missing
 * page files are raised as exceptions and end the build.
 */
#include "planwarte/report/report_builder.hpp"

#include <algorithm>
#include <future>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/report/exports.hpp"
#include "planwarte/report/page_data.hpp"
#include "planwarte/report/pending_changes.hpp"
#include "planwarte/report/settings_guard.hpp"
#include "planwarte/report/ui_settings.hpp"
#include "planwarte/analysis/concurrency.hpp"
#include "planwarte/analysis/planner.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/parallel.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::report {

namespace fs = std::filesystem;

// Column names and order for the table's exports. Several columns come from later steps:
// conflict_check from add_exclusion_fields, optimization_rule from optimization_rule_text and
// calls_per_day from add_forecast.
const std::vector<std::string> TASK_FIELDS = {
    "enabled",   "source",         "name",          "status",          "schedule",
    "trigger_type", "next_run",    "last_run",      "last_result",     "calls_per_day",
    "conflict_check", "optimization_rule", "action", "path",           "description",
    "owner",     "task_id"};
// These names must match the members that catalog_row sets.
const std::vector<std::string> WINDOWS_RENAME_FIELDS = {
    "folder",   "name",        "status",      "trigger_type", "schedule",    "next_run",
    "last_run", "last_result", "calls_per_day", "enabled",    "owner",       "created",
    "missed_runs", "action",   "description", "full_name",    "task_id",     "rename_action"};
// The five duration columns are filled by future_rows_of, under other names than the ones the
// duration table uses for the same figures. The list also goes to write_page_rows for the page's
// own copy.
const std::vector<std::string> OCCURRENCE_FIELDS = {
    "start",                    "in_seconds",              "minimum_duration_seconds",
    "maximum_duration_seconds", "average_duration_seconds", "median_duration_seconds",
    "p90_duration_seconds",     "concurrency_count",       "concurrency_at",
    "concurrency_tasks",        "conflict_check",          "source",
    "task_name",                "trigger",                 "action",
    "note",                     "task_id",                 "trigger_index",
    "trigger_id",               "trigger_boundary"};
const std::vector<std::string> HISTORY_FIELDS = {
    "start",          "end",     "duration_seconds", "concurrency_count", "concurrency_at",
    "concurrency_tasks", "conflict_check", "source",  "task_name",         "result",
    "result_code",    "details", "precision",        "task_id"};
// The rows also carry manual_fields and the measured_ figures, which are not columns of this list.
const std::vector<std::string> DURATION_STAT_FIELDS = {
    "source",       "task_name",    "minimum_seconds", "maximum_seconds",
    "mean_seconds", "median_seconds", "p90_seconds",   "sample_count",
    "origin",       "plausibility_warning", "conflict_check", "task_id"};
const std::vector<std::string> CONFLICT_FIELDS = {
    "area", "start", "end", "duration_seconds", "peak_count", "peak_at", "run_count", "sources",
    "tasks", "peak_tasks"};
// make_plans leaves the two zcron_conflict columns out when the scan found no Z-Cron task.
const std::vector<std::string> OPTIMIZATION_FIELDS = {
    "date",          "original_start",        "proposed_start",       "shift_minutes",
    "estimated_duration_seconds", "duration_basis", "original_concurrency",
    "proposed_concurrency",       "zcron_conflict_before", "zcron_conflict_after",
    "priority",      "status",                "source",               "task_name",
    "trigger",       "constraint",            "task_id",              "scenario",
    "trigger_index", "trigger_id",            "trigger_boundary",     "apply_action"};

namespace {

// load_and_store_settings addresses these names by index, alongside its arrays of checks and
// loaded documents, so a new or moved entry has to be carried through all three.
constexpr const char* SETTINGS_FILES[] = {"ui-settings.json", "view-presets.json",
                                          "duration-overrides.json", "conflict-exclusions.json",
                                          "optimization-rules.json"};

constexpr const char* ORIGIN_MEASURED = "Gemessen";
// Doubles as a marker: report_counts recognises manually set tasks by comparing the origin column
// with this text.
constexpr const char* ORIGIN_MANUAL = "Manuell angepasst";

// The name selects the planning method and is the key in the scenario list, the suffix ends the
// export file names, and the label is the text handed to the page.
struct Scenario {
    const char* name;
    const char* suffix;
    const char* label;
};

constexpr Scenario SCENARIO_PEAK{"peak", "spitze", "Spitze minimieren"};
constexpr Scenario SCENARIO_ZCRON{"zcron", "zcron", "Abstand zu Z-Cron maximieren"};
constexpr Scenario SCENARIO_EVEN{"even", "gleichmaessig", "Möglichst gleichmäßig verteilen"};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Turns a failed result into an exception, so that a write error ends the build instead of being
// passed up through each step.
void check(const util::Result<bool>& written) {
    if (!written) {
        fail(written.error().message);
    }
}

// Written directly, not through a temporary file: the website folder is
// rebuilt by every scan.
void store_json(const fs::path& path, const Json& value) { check(write_json(path, value)); }

void copy_keeping_time(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        fail("Datei konnte nicht kopiert werden: " + util::path_to_utf8(from) + " (" +
             error.message() + ")");
    }
    // The time is a nicety: if it cannot be read or set, the copied file simply keeps its new
    // time, while a failed copy throws.
    const auto time = fs::last_write_time(from, error);
    if (!error) {
        fs::last_write_time(to, time, error);
    }
}

// The overload with an error code answers false for a path that cannot be examined, where the
// other one would throw.
bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// A missing member reads as empty text, which callers treat as "no value", for instance for rows
// without a task id.
std::string text_of(const Json& row, const char* key) {
    const auto found = row.find(key);
    return found == row.end() ? std::string{} : util::value_text(*found);
}

// Whether the exclusion fields mark the row: its task id text is a key of
// the loaded exclusions.
void add_exclusion_fields(Json& row, const std::unordered_set<std::string>& excluded) {
    const bool is_excluded = excluded.contains(text_of(row, "task_id"));
    row["conflict_excluded"] = is_excluded;
    row["conflict_check"] = is_excluded ? "Ausgenommen" : "Berücksichtigt";
}

// Python's math.fsum: the correctly rounded sum, whatever the order and
// magnitudes of the terms (Shewchuk's exact partial sums).
double exact_sum(const std::vector<double>& values) {
    // Holds the sum so far as several doubles whose exact total is the true sum, smallest
    // magnitude first. For 1e16, 1, -1e16 plain addition loses the 1 and gives 0; here the list
    // goes from 1e16 to 1, 1e16 and then to 1, 0, and the result is 1.
    std::vector<double> partials;
    for (double x : values) {
        std::size_t used = 0;
        for (double y : partials) {
            // The next two lines recover the rounding error exactly only if x has the larger
            // magnitude.
            if (std::fabs(x) < std::fabs(y)) {
                std::swap(x, y);
            }
            const double high = x + y;
            const double low = y - (high - x);
            if (low != 0.0) {
                // Writing into the list being read is sound here: each step reads one entry and
                // writes at most one, so the write position never passes the read position, and y
                // is a copy.
                partials[used++] = low;
            }
            x = high;
        }
        // Entries beyond used are leftovers that have already been absorbed, and keeping them
        // would count them twice. The final x is the largest part and goes last.
        partials.resize(used);
        partials.push_back(x);
    }
    // Round the partials to one double the way fsum does, including the
    // half-way correction.
    if (partials.empty()) {
        return 0.0;
    }
    std::size_t n = partials.size();
    double high = partials[--n];
    double low = 0.0;
    // Adds from the largest part down and stops at the first addition that leaves a remainder,
    // since the smaller parts below can then matter only for a tie.
    while (n > 0) {
        const double x = high;
        const double y = partials[--n];
        high = x + y;
        const double y_rounded = high - x;
        low = y - y_rounded;
        if (low != 0.0) {
            break;
        }
    }
    // When the remainder is exactly half a unit in the last place, high was rounded to even
    // without regard to the smaller parts. If the next part has the same sign as the remainder,
    // the true sum lies past the half-way point and has to move one step further.
    if (n > 0 && ((low < 0.0 && partials[n - 1] < 0.0) || (low > 0.0 && partials[n - 1] > 0.0))) {
        const double y = low * 2.0;
        const double x = high + y;
        // This holds only if adding twice the remainder was exact, which is the sign that there
        // really was a tie.
        if (y == x - high) {
            high = x;
        }
    }
    return high;
}

// The member as an object; anything else counts as empty.
Json object_member(const Json& envelope, const char* key) {
    const auto found = envelope.find(key);
    // Returns a copy, so the result does not depend on how long the envelope lives.
    return found != envelope.end() && found->is_object() ? *found : Json::object();
}

std::string lower(const Json& row, const char* key) { return util::to_lower(text_of(row, key)); }

// Orders the rows by lower-case source, lower-case task name and then task id, building the keys
// once per row instead of again in each comparison.
void sort_duration_rows(std::vector<Json>& rows) {
    struct Keyed {
        std::string source;
        std::string name;
        std::string id;
        Json row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (Json& row : rows) {
        // Braced initialisers are evaluated from left to right, so the three texts are read before
        // the row is moved away. Placing the row first would leave the keys empty.
        keyed.push_back({lower(row, "source"), lower(row, "task_name"), text_of(row, "task_id"),
                         std::move(row)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.source, a.name, a.id) < std::tie(b.source, b.name, b.id);
    });
    rows.clear();
    for (Keyed& entry : keyed) {
        rows.push_back(std::move(entry.row));
    }
}

Json figure(double value) { return Json(value); }

// Anything but an array gives empty text. The separator depends on the text so far, so empty items
// at the front do not produce a leading separator.
std::string joined(const Json& list, const char* separator) {
    std::string text;
    if (!list.is_array()) {
        return text;
    }
    for (const Json& item : list) {
        if (!text.empty()) {
            text += separator;
        }
        text += util::value_text(item);
    }
    return text;
}

// Only Windows tasks have rules to show. An enabled one without a rule is passed on as an empty
// object, for which rule_summary gives the standard text; Z-Cron tasks are described as fixed
// times and other sources as not optimised.
std::string optimization_rule_text(const TaskRecord& task, const Json& rules) {
    if (task.source == SOURCE_WINDOWS) {
        if (!task.enabled) {
            return "Inaktiv – nicht berücksichtigt";
        }
        const auto found = rules.find(task.task_id);
        return rule_summary(found != rules.end() ? *found : Json::object());
    }
    if (task.source == SOURCE_ZCRON) {
        return task.enabled ? "Fester aktiver Schutztermin" : "Inaktiv – kein Schutzfenster";
    }
    return "Nicht optimiert";
}

// Combines the finished task row with raw members the row does not take over. The row is const,
// where operator[] requires the key to exist, so the forecast columns must be there already:
// add_forecast has to run before this.
Json catalog_row(const Json& task_row, const TaskRecord& task) {
    Json row = Json::object();
    const std::string path = text_of(task_row, "path");
    // A task without a path is listed under the root folder, a single backslash.
    const std::string folder = path.empty() ? "\\" : path;
    row["source"] = task_row["source"];
    row["folder"] = folder;
    for (const char* key : {"name", "status", "trigger_type", "schedule", "next_run", "last_run",
                            "last_result", "calls_per_day", "forecast_occurrences",
                            "forecast_days"}) {
        row[key] = task_row[key];
    }
    const std::string enabled = text_of(task_row, "enabled");
    row["enabled"] = enabled.empty() ? "Nein" : enabled;
    row["owner"] = task_row["owner"];
    const auto created = task.raw.find("created");
    row["created"] = created != task.raw.end() && !created->is_null() ? util::value_text(*created)
                                                                      : std::string{};
    const auto missed = task.raw.find("missed_runs");
    // Keeps the collector's JSON value as it is, so a number stays a number; a missing or null
    // member becomes 0, whereas the text members around it fall back to text.
    row["missed_runs"] = missed != task.raw.end() && !missed->is_null() ? *missed : Json(0);
    row["action"] = task_row["action"];
    row["description"] = task_row["description"];
    const auto full_name = task.raw.find("full_name");
    // The collector's own full name wins; otherwise it is composed from the path as stored, which
    // may be empty, and not from the folder shown in the row.
    row["full_name"] = full_name != task.raw.end() && !full_name->is_null()
                           ? util::value_text(*full_name)
                           : collectors::full_task_name(path, task.name);
    row["task_id"] = task_row["task_id"];
    row["rename_action"] = "Umbenennen …";
    return row;
}

// Without any Z-Cron task the plan says nothing about Z-Cron at all.
void drop_zcron_fields(analysis::OptimizationPlan& plan) {
    // The rows lose the same two members that make_plans leaves out of the plan columns. Both
    // depend on the same condition and must stay in step, or the exports would have columns
    // without values.
    for (Json& row : plan.rows) {
        row.erase("zcron_conflict_before");
        row.erase("zcron_conflict_after");
    }
    if (auto assumptions = plan.summary.find("assumptions"); assumptions != plan.summary.end()) {
        assumptions->erase("zcron_buffer_before_minutes");
        assumptions->erase("zcron_buffer_after_minutes");
    }
    if (auto totals = plan.summary.find("totals"); totals != plan.summary.end()) {
        totals->erase("fixed_zcron_occurrences");
    }
}

}  // namespace

// The version files are candidates in order of preference; copy_page_files takes the first one
// that exists.
ReportResources ReportResources::defaults() {
    const fs::path root = util::resource_root();
    return {root / "web",
            root / "assets",
            {root / "versionen.txt", util::source_resource_root().parent_path() / "versionen.txt"}};
}

// Groups the usable runs by task and derives the figures of each group. Source and task name come
// from the first usable run of a group, so a task renamed during the period appears under the name
// of whichever run stands first in the history.
std::vector<Json> duration_statistics(const std::vector<HistoryRecord>& history) {
    struct Group {
        const HistoryRecord* first;
        std::vector<double> durations;
    };
    std::vector<Group> groups;
    // Maps a group key to an index, because pointers into groups would break when the vector
    // grows.
    std::unordered_map<std::string, std::size_t> positions;
    for (const HistoryRecord& run : history) {
        // Zero is a valid duration. NaN has to be kept out, since it has no place in the order
        // that the sort below relies on.
        if (!run.duration_seconds || !std::isfinite(*run.duration_seconds) ||
            *run.duration_seconds < 0) {
            continue;
        }
        // Runs without a task id are grouped by source and name. The zero character between them
        // keeps "ab" + "c" apart from "a" + "bc".
        const std::string key =
            run.task_id.empty() ? run.source + std::string(1, '\0') + run.task_name : run.task_id.str();
        auto [found, inserted] = positions.try_emplace(key, groups.size());
        if (inserted) {
            groups.push_back({&run, {}});
        }
        groups[found->second].durations.push_back(*run.duration_seconds);
    }

    std::vector<Json> rows;
    rows.reserve(groups.size());
    for (Group& group : groups) {
        std::vector<double>& values = group.durations;
        // The division is sound because a group is created together with its first duration and so
        // is never empty.
        const double mean = exact_sum(values) / static_cast<double>(values.size());
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        // For 10, 20, 40, 100 this is (20 + 40) / 2 = 30; for five values it is the third.
        const double median =
            n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
        // Takes the nearest rank, so the result is a duration that was really measured and not an
        // interpolated one. Ten values give rank 9 and thus index 8; four values give 3.6, rounded
        // up to rank 4, which is the maximum.
        const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(n)));
        const double p90 = values[std::max<std::size_t>(rank, 1) - 1];

        Json row = Json::object();
        row["source"] = group.first->source;
        row["task_name"] = group.first->task_name;
        row["task_id"] = group.first->task_id;
        row["minimum_seconds"] = figure(values.front());
        row["maximum_seconds"] = figure(values.back());
        row["mean_seconds"] = figure(mean);
        row["median_seconds"] = figure(median);
        row["p90_seconds"] = figure(p90);
        row["sample_count"] = n;
        row["origin"] = ORIGIN_MEASURED;
        row["manual_fields"] = Json::array();
        row["plausibility_warning"] = "";
        // The same figures under a second set of names: apply_duration_overrides replaces the
        // fields above but leaves these, so the measurement stays visible beside a manual value.
        row["measured_minimum_seconds"] = figure(values.front());
        row["measured_maximum_seconds"] = figure(values.back());
        row["measured_mean_seconds"] = figure(mean);
        row["measured_median_seconds"] = figure(median);
        row["measured_p90_seconds"] = figure(p90);
        rows.push_back(std::move(row));
    }
    sort_duration_rows(rows);
    return rows;
}

// Lays the manual figures over the measured ones. A task with a row is overwritten in place, a
// known task without measured runs gets a new row, and an entry for a task that is in neither list
// is skipped.
void apply_duration_overrides(std::vector<Json>& rows, const Json& overrides,
                              const std::vector<TaskRecord>& tasks) {
    const auto entries = overrides.find("tasks");
    if (entries == overrides.end() || !entries->is_object() || entries->empty()) {
        return;
    }
    // Rows without a task id are not entered, so an override cannot reach them. If an id occurred
    // twice, the first row would count.
    std::unordered_map<std::string, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::string id = text_of(rows[i], "task_id"); !id.empty()) {
            row_of.try_emplace(std::move(id), i);
        }
    }
    std::unordered_map<std::string, const TaskRecord*> task_of;
    for (const TaskRecord& task : tasks) {
        if (!task.task_id.empty()) {
            task_of.try_emplace(task.task_id, &task);
        }
    }
    for (const auto& [task_id, entry] : entries->items()) {
        Json normalized;
        try {
            normalized = analysis::normalize_duration_entry(entry);
        } catch (const analysis::ValidationError&) {
            continue;  // stays in the file, but counts for nothing
        }
        std::size_t index = 0;
        if (const auto found = row_of.find(task_id); found != row_of.end()) {
            index = found->second;
        } else {
            const auto task = task_of.find(task_id);
            if (task == task_of.end()) {
                continue;
            }
            Json row = Json::object();
            row["source"] = task->second->source;
            row["task_name"] = task->second->name;
            row["task_id"] = task->second->task_id;
            row["sample_count"] = 0;
            for (const char* key : {"measured_minimum_seconds", "measured_maximum_seconds",
                                    "measured_mean_seconds", "measured_median_seconds",
                                    "measured_p90_seconds"}) {
                // Empty text rather than 0, because 0 would read as a measured duration.
                row[key] = "";
            }
            index = rows.size();
            rows.push_back(std::move(row));
            row_of.emplace(task_id, index);
        }
        // The reference is taken only now, because appending a row above may have moved the
        // others; until then the row is known by its index.
        Json& row = rows[index];
        for (const std::string_view field : analysis::DURATION_FIELDS) {
            // All duration fields are replaced from the normalised entry, including those the user
            // did not set by hand; manual_fields below carries the list that comes with it.
            row[std::string(field)] = normalized["values"][std::string(field)];
        }
        row["origin"] = ORIGIN_MANUAL;
        row["manual_fields"] = normalized["manual_fields"];
        row["plausibility_warning"] = joined(normalized["warnings"], " ");
    }
    // New rows were appended at the end, so the order has to be restored. Indices taken before
    // this point are no longer valid.
    sort_duration_rows(rows);
}

// Builds the short text shown for a rule. With priority 1, a shift of 30 and a window from 22:00
// to 04:00 it reads "Priorität 1 · ±30 Min. · Start 22:00–04:00".
std::string rule_summary(const Json& rule) {
    if (!rule.is_object() || rule.empty()) {
        // Repeats the fallback values 3 and 120 used below, so a change to one place needs the
        // same change in the other.
        return "Standard (Priorität 3, ±120 Min.)";
    }
    const auto value_or = [&](const char* key, const char* fallback) {
        const auto found = rule.find(key);
        return found == rule.end() ? std::string(fallback) : util::value_text(*found);
    };
    // Treats a null time like a missing one, so a cleared field does not show up in the text.
    const auto clock = [&](const char* key) {
        const auto found = rule.find(key);
        return found == rule.end() || found->is_null() ? std::string{} : util::value_text(*found);
    };
    std::vector<std::string> parts = {"Priorität " + value_or("priority", "3"),
                                      "±" + value_or("max_shift_minutes", "120") + " Min."};
    if (const auto fixed = rule.find("fixed"); fixed != rule.end() && analysis::is_fixed(*fixed)) {
        parts.emplace_back("fix");
    }
    // A window is shown only with both ends; a lone start or end is left out, and the same goes
    // for the quiet period below.
    if (!clock("earliest").empty() && !clock("latest").empty()) {
        parts.push_back("Start " + clock("earliest") + "–" + clock("latest"));
    }
    if (!clock("quiet_from").empty() && !clock("quiet_to").empty()) {
        parts.push_back("Ruhe " + clock("quiet_from") + "–" + clock("quiet_to"));
    }
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += " · ";
        }
        text += part;
    }
    return text;
}

// Rounds halves up: 5 runs in 2 days are 2.5 and give 3, while 1 run in 7 days gives 0. So 0 can
// mean a rare task as well as an idle one, which is why add_forecast also stores the plain count.
// Negative counts are taken as 0, and fewer than one day as one day.
long long rounded_calls_per_day(long long count, int days) {
    return static_cast<long long>(
        std::floor(static_cast<double>(std::max(0LL, count)) / std::max(1, days) + 0.5));
}

namespace {

// Where a report goes: the website folder, its data and assets folders, and
// the data folder above it, which holds the settings files.
struct ReportFolders {
    fs::path website;
    fs::path data;
    fs::path assets;
    fs::path settings;
};

ReportFolders create_folders(const fs::path& website_dir) {
    // The settings folder is the parent of the website folder. The path must come without a
    // trailing separator, because parent_path would then give the website folder itself.
    const ReportFolders folders{website_dir, website_dir / "data", website_dir / "assets",
                                website_dir.parent_path()};
    // A folder that exists already is no error here, so a repeated scan reuses the folders of the
    // one before.
    for (const fs::path& folder :
         {folders.website, folders.data, folders.assets, folders.data / PAGE_DATA_FOLDER}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            fail("Ordner konnte nicht angelegt werden: " + util::path_to_utf8(folder) + " (" +
                 error.message() + ")");
        }
    }
    return folders;
}

// The five settings files as loaded, and the warnings about damaged ones.
struct LoadedSettings {
    Json ui;
    Json presets;
    Json overrides;
    Json exclusions;
    Json rules;
    std::vector<CollectorMessage> messages;
};

// Loads the settings files tolerantly and writes them back in loaded form to
// the data folder and beside the page. Both copies are replaced atomically:
// the server may read or write them at the same time. A damaged data-folder
// copy is kept before it is replaced; one that cannot be opened stays as it
// is. Each warning goes to `notify` at once.
LoadedSettings load_and_store_settings(const ReportFolders& folders, LocalDateTime now,
                                       const ReportNotify& notify) {
    const fs::path& settings_dir = folders.settings;
    // One check per file, at the index of its name; each loader fills in the check that
    // guard_settings_file judges further down.
    analysis::SettingsFileCheck checks[std::size(SETTINGS_FILES)];
    LoadedSettings settings;
    settings.ui = load_ui_settings_checked(settings_dir / SETTINGS_FILES[0], checks[0]);
    settings.presets = load_view_presets_checked(settings_dir / SETTINGS_FILES[1], checks[1]);
    settings.overrides =
        analysis::load_duration_overrides_checked(settings_dir / SETTINGS_FILES[2], checks[2]);
    settings.exclusions =
        analysis::load_conflict_exclusions_checked(settings_dir / SETTINGS_FILES[3], checks[3]);
    settings.rules =
        analysis::load_optimization_rules_checked(settings_dir / SETTINGS_FILES[4], checks[4]);
    // Must follow the order of SETTINGS_FILES, since the loop pairs name, check and document by
    // index. A swapped entry would write one document under another file's name.
    const Json* loaded[] = {&settings.ui, &settings.presets, &settings.overrides,
                            &settings.exclusions, &settings.rules};
    for (std::size_t i = 0; i < std::size(SETTINGS_FILES); ++i) {
        const std::string text = util::to_json_file_text(*loaded[i]);
        // Has to come before the write below, while the old file is still in place.
        const SettingsGuard guard =
            guard_settings_file(settings_dir / SETTINGS_FILES[i], checks[i], now,
                                "diese Erfassung verwendet die Standardwerte");
        if (!guard.warning.empty()) {
            CollectorMessage message{SETTINGS_MESSAGE_SOURCE, LEVEL_WARNING, guard.warning};
            // The callback may be empty. It gets the message before it is moved into the list,
            // which later goes into the manifest.
            if (notify) {
                notify(message);
            }
            settings.messages.push_back(std::move(message));
        }
        // If the guard forbids it, the data-folder copy is left untouched, but the copy beside the
        // page is still written, so the page finds the values this scan used.
        if (guard.may_replace) {
            check(util::write_file_atomic(settings_dir / SETTINGS_FILES[i], text));
        }
        check(util::write_file_atomic(folders.data / SETTINGS_FILES[i], text));
    }
    return settings;
}

// The page files, which must all be there, then logo, icon and version
// history, where the program has them.
void copy_page_files(const ReportFolders& folders, const ReportResources& resources) {
    // A missing page file ends the build, whereas the assets and the version history below are
    // skipped when absent.
    for (const char* name : WEB_FILES) {
        const fs::path from = resources.web_dir / name;
        if (!is_file(from)) {
            fail("Datei der Berichtsseite fehlt: " + util::path_to_utf8(from));
        }
        copy_keeping_time(from, folders.website / name);
    }
    for (const char* name : ASSET_FILES) {
        if (const fs::path from = resources.assets_dir / name; is_file(from)) {
            copy_keeping_time(from, folders.assets / name);
        }
    }
    for (const fs::path& from : resources.version_files) {
        if (is_file(from)) {
            copy_keeping_time(from, folders.website / "versionen.txt");
            break;
        }
    }
}

// What the tables are checked against: the tasks left out of the overlap
// analysis, the optimisation rules and the tasks that are active.
struct TableChecks {
    // Kept beside the set of its keys: the set serves the lookup for each row, while report_counts
    // takes the number of exclusions from here.
    Json excluded_map;
    std::unordered_set<std::string> excluded;
    Json rule_map;
    std::set<std::string> active_ids;
};

TableChecks table_checks(const CollectionResult& result, const LoadedSettings& settings) {
    TableChecks checks;
    checks.excluded_map = object_member(settings.exclusions, "tasks");
    for (const auto& item : checks.excluded_map.items()) {
        checks.excluded.insert(item.key());
    }
    checks.rule_map = object_member(settings.rules, "tasks");
    for (const TaskRecord& task : result.tasks) {
        // Tasks without an id are left out, so the empty id never counts as active. future_rows_of
        // relies on this.
        if (task.enabled && !task.task_id.empty()) {
            checks.active_ids.insert(task.task_id);
        }
    }
    return checks;
}

// Gives exactly one row per task in the order of result.tasks. rename_catalog pairs both lists by
// index, so rows must not be dropped or sorted here.
std::vector<Json> task_rows_of(const CollectionResult& result, const TableChecks& checks) {
    std::vector<Json> rows;
    rows.reserve(result.tasks.size());
    for (const TaskRecord& task : result.tasks) {
        Json row = task.as_row();
        add_exclusion_fields(row, checks.excluded);
        row["optimization_rule"] = optimization_rule_text(task, checks.rule_map);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Past runs, newest first as the scan keeps them.
std::vector<Json> history_rows_of(const CollectionResult& result, const TableChecks& checks) {
    std::vector<Json> rows;
    rows.reserve(result.history.size());
    for (const HistoryRecord& run : result.history) {
        Json row = run.as_row();
        add_exclusion_fields(row, checks.excluded);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Duration figures per task, measured or set by hand.
std::vector<Json> duration_rows_of(const CollectionResult& result, const Json& overrides,
                                   const TableChecks& checks) {
    // Measured figures first, because the overrides replace fields of these rows and add rows for
    // tasks without any.
    std::vector<Json> rows = duration_statistics(result.history);
    apply_duration_overrides(rows, overrides, result.tasks);
    for (Json& row : rows) {
        add_exclusion_fields(row, checks.excluded);
    }
    return rows;
}

// Future runs with their task's duration figures; runs of disabled Windows
// and Z-Cron tasks never happen and are left out.
std::vector<Json> future_rows_of(const CollectionResult& result, LocalDateTime now,
                                 const std::vector<Json>& duration_rows,
                                 const TableChecks& checks) {
    // Pairs the column name of the run table with the name of the same figure in the duration
    // table.
    static constexpr std::pair<const char*, const char*> FIGURES[] = {
        {"minimum_duration_seconds", "minimum_seconds"},
        {"maximum_duration_seconds", "maximum_seconds"},
        {"average_duration_seconds", "mean_seconds"},
        {"median_duration_seconds", "median_seconds"},
        {"p90_duration_seconds", "p90_seconds"},
    };
    // Points into duration_rows, which must therefore stay unchanged while this map is in use.
    std::unordered_map<std::string, const Json*> duration_of;
    for (const Json& row : duration_rows) {
        if (std::string id = text_of(row, "task_id"); !id.empty()) {
            duration_of.try_emplace(std::move(id), &row);
        }
    }
    const std::vector<OccurrenceRecord> occurrences = result.all_occurrences();
    std::vector<Json> rows;
    rows.reserve(occurrences.size());
    for (const OccurrenceRecord& run : occurrences) {
        // Runs from other sources stay regardless of whether their task is active. A Windows or
        // Z-Cron run without a task id is dropped, since active_ids never contains the empty id.
        if ((run.source == SOURCE_ZCRON || run.source == SOURCE_WINDOWS) &&
            !checks.active_ids.contains(run.task_id)) {
            continue;
        }
        Json row = run.as_row(now);
        // A run without an id, or of a task without figures, ends up at end(), and its five
        // duration columns are set to empty text.
        const auto duration =
            run.task_id.empty() ? duration_of.end() : duration_of.find(run.task_id);
        for (const auto& [key, figure_key] : FIGURES) {
            row[key] = duration != duration_of.end() ? (*duration->second)[figure_key] : Json("");
        }
        add_exclusion_fields(row, checks.excluded);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The forecast of each task: its coming runs and their number per day.
void add_forecast(std::vector<Json>& task_rows, const std::vector<Json>& future_rows,
                  int future_days) {
    // Counts the runs that future_rows_of kept, so a disabled Windows or Z-Cron task comes out at
    // 0. With 14 runs in 7 days a task gets 2 calls per day.
    const int days = std::max(1, future_days);
    std::unordered_map<std::string, long long> runs_of;
    for (const Json& row : future_rows) {
        if (std::string id = text_of(row, "task_id"); !id.empty()) {
            ++runs_of[id];
        }
    }
    for (Json& row : task_rows) {
        const auto found = runs_of.find(text_of(row, "task_id"));
        const long long count = found == runs_of.end() ? 0 : found->second;
        row["calls_per_day"] = rounded_calls_per_day(count, days);
        row["forecast_occurrences"] = count;
        row["forecast_days"] = days;
    }
}

// The conflict windows of future and past runs, ordered by start, and each
// run's interval for the page's own copies of the run tables.
struct ConflictWindows {
    std::vector<Json> rows;
    // The number of future windows before both areas were merged; once rows is sorted, the two can
    // no longer be told apart by position.
    std::size_t future_count = 0;
    // Both interval lists go to write_page_rows, which expects one entry per row, so the run
    // tables must not be reordered or shortened after the analysis.
    std::vector<std::optional<analysis::RowInterval>> future_intervals;
    std::vector<std::optional<analysis::RowInterval>> history_intervals;
    // The runs' name lists, kept beside the rows until they are written.
    analysis::NameLists future_lists;
    analysis::NameLists history_lists;
};

// Annotates the runs with their concurrency and finds the conflict windows.
// Future and past runs are independent: the two areas are analysed side by
// side.
ConflictWindows analyse_overlaps(std::vector<Json>& future_rows, std::vector<Json>& history_rows) {
    ConflictWindows windows;
    // The other thread works on history_rows by reference, so nothing here may touch that table
    // until past.get() has returned.
    auto past = util::start_beside([&] {
        return analysis::analyse_concurrency(history_rows, "duration_seconds", "Vergangenheit",
                                             true);
    });
    // A future run has no real length yet, so its 90th percentile stands in for it; past runs are
    // measured by their own duration.
    analysis::ConcurrencyAnalysis future =
        analysis::analyse_concurrency(future_rows, "p90_duration_seconds", "Zukunft");
    analysis::ConcurrencyAnalysis history = past.get();
    windows.rows = std::move(future.windows);
    windows.future_intervals = std::move(future.intervals);
    windows.future_lists = std::move(future.lists);
    windows.history_intervals = std::move(history.intervals);
    windows.history_lists = std::move(history.lists);
    std::vector<Json>& past_windows = history.windows;
    // Must be taken before the past windows are appended, because report_counts derives their
    // number by subtraction.
    windows.future_count = windows.rows.size();
    windows.rows.insert(windows.rows.end(), std::make_move_iterator(past_windows.begin()),
                        std::make_move_iterator(past_windows.end()));
    // Compares the start as text and would throw if it were not a string. Being stable, the sort
    // puts a future window before a past one with the same start.
    std::stable_sort(windows.rows.begin(), windows.rows.end(), [](const Json& a, const Json& b) {
        return a["start"].get_ref<const std::string&>() < b["start"].get_ref<const std::string&>();
    });
    return windows;
}

// The optimisation plans: the plan columns, the scenario list for the page
// and every scenario's plan, the default one first.
struct Plans {
    std::vector<std::string> columns;
    Json scenario_entries = Json::object();
    std::vector<std::pair<std::string, analysis::OptimizationPlan>> by_export;  // by export name

    // Relies on make_plans putting the peak scenario first; on an empty list the call would be
    // invalid.
    const analysis::OptimizationPlan& peak() const { return by_export.front().second; }
};

// Plans every scenario that applies (the Z-Cron one only with an enabled
// Z-Cron task).
Plans make_plans(const CollectionResult& result, const std::vector<Json>& future_rows,
                 const TableChecks& checks) {
    // The two questions differ when all Z-Cron tasks are disabled: the Z-Cron columns then stay in
    // the plans, but the Z-Cron scenario is not planned.
    const bool any_zcron =
        std::any_of(result.tasks.begin(), result.tasks.end(),
                    [](const TaskRecord& task) { return task.source == SOURCE_ZCRON; });
    const bool enabled_zcron = std::any_of(
        result.tasks.begin(), result.tasks.end(),
        [](const TaskRecord& task) { return task.source == SOURCE_ZCRON && task.enabled; });
    Plans plans;
    for (const std::string& column : OPTIMIZATION_FIELDS) {
        if (any_zcron || (column != "zcron_conflict_before" && column != "zcron_conflict_after")) {
            plans.columns.push_back(column);
        }
    }
    // The peak scenario has to stay first, since Plans::peak() and the default plan's files are
    // taken from the front.
    std::vector<Scenario> scenarios = {SCENARIO_PEAK};
    if (enabled_zcron) {
        scenarios.push_back(SCENARIO_ZCRON);
    }
    scenarios.push_back(SCENARIO_EVEN);
    // The scenarios only read the runs: each is planned on its own thread.
    std::vector<std::future<analysis::OptimizationPlan>> planned;
    for (const Scenario& scenario : scenarios) {
        // The name is copied as a pointer to a literal, while the rows, rules and active ids are
        // shared by reference and must not change until all results have been fetched.
        planned.push_back(util::start_beside([&, name = scenario.name] {
            return analysis::build_optimization_plan(future_rows, name, checks.rule_map,
                                                     checks.active_ids);
        }));
    }
    // Collects the plans in the order of the list, whichever finishes first, so the order of files
    // and entries does not vary between scans.
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const Scenario& scenario = scenarios[i];
        analysis::OptimizationPlan plan = planned[i].get();
        if (!any_zcron) {
            drop_zcron_fields(plan);
        }
        // Gives "optimierungsplan-spitze" for the peak scenario. store_tables builds its file
        // names from the same text, so the two names entered below must keep matching what it
        // writes.
        const std::string export_name = std::string("optimierungsplan-") + scenario.suffix;
        Json entry = Json::object();
        entry["label"] = scenario.label;
        entry["rows_file"] = export_name + ".json";
        entry["summary_file"] = export_name + "-summary.json";
        entry["export_name"] = export_name;
        plans.scenario_entries[scenario.name] = std::move(entry);
        plans.by_export.emplace_back(export_name, std::move(plan));
    }
    return plans;
}

// The Windows task catalog for renaming, by folder and name.
std::vector<Json> rename_catalog(const CollectionResult& result,
                                 const std::vector<Json>& task_rows) {
    std::vector<std::pair<std::pair<std::string, std::string>, Json>> catalog;
    for (std::size_t i = 0; i < result.tasks.size(); ++i) {
        if (result.tasks[i].source != SOURCE_WINDOWS) {
            continue;
        }
        // The index refers to the full task list, not to the catalog, because skipped tasks still
        // take up a position in both lists.
        Json row = catalog_row(task_rows[i], result.tasks[i]);
        // Case-folded keys let "Backup" and "backup" sort together. Both texts are copied out
        // before the row is moved in the next statement.
        auto key = std::make_pair(util::case_fold(text_of(row, "folder")),
                                  util::case_fold(text_of(row, "name")));
        catalog.emplace_back(std::move(key), std::move(row));
    }
    std::stable_sort(catalog.begin(), catalog.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Json> rows;
    rows.reserve(catalog.size());
    for (auto& entry : catalog) {
        rows.push_back(std::move(entry.second));
    }
    return rows;
}

// The tables of a report.
struct ReportTables {
    std::vector<Json> tasks;
    std::vector<Json> catalog;
    std::vector<Json> future;
    std::vector<Json> history;
    std::vector<Json> durations;
    // Holds the merged conflict windows together with the intervals and name lists, whose entries
    // belong to the rows of future and history by index.
    ConflictWindows windows;
};

// The file name of the default plan, which is the peak scenario's plan
// under a name of its own.
constexpr std::string_view DEFAULT_PLAN = "optimierungsplan";
// The default plan's files that do not name their table inside; the others
// (XML root, ODS sheet) are written anew.
constexpr std::string_view SAME_AS_PEAK_PLAN[] = {".json", ".csv", ".txt", ".xls"};
// An export extension has to be in one of these two lists; one that is in neither would leave the
// default plan without that format.
constexpr std::string_view NAMED_INSIDE[] = {".xml", ".ods"};

// The jobs run later and read the rows through a view, so the table passed in must stay alive and
// unchanged until run_export_jobs has returned.
void add_jobs(std::vector<ExportJob>& jobs, const fs::path& data_dir, std::string_view name,
              ExportRows rows, const std::vector<std::string>& columns,
              std::span<const std::string_view> extensions = EXPORT_EXTENSIONS) {
    // The files of a set are written together, piece by piece on all
    // threads, so their order within the set does not matter.
    std::vector<ExportJob> set = export_jobs(data_dir, name, rows, columns, extensions);
    jobs.insert(jobs.end(), std::make_move_iterator(set.begin()),
                std::make_move_iterator(set.end()));
}

// The tables as export sets and the page's copies, written side by side on
// every core; then the default plan, the summaries and the scenario list.
void store_tables(const fs::path& data_dir, const ReportTables& tables, const Plans& plans) {
    std::vector<ExportJob> jobs;
    // The export rows hold a pointer to this object, so it has to live until the jobs are done. It
    // supplies the names of a row on request, since they are kept in the name lists and not in the
    // row.
    const SideColumn future_lists{"concurrency_tasks", [&](std::size_t row) {
                                      return tables.windows.future_lists.of_row(row);
                                  }};
    const SideColumn history_lists{"concurrency_tasks", [&](std::size_t row) {
                                       return tables.windows.history_lists.of_row(row);
                                   }};
    // The page reads the run tables in a compact form of its own. Each of
    // these files is one thread's work, so they start first; the export
    // sets, which all threads share, fill the time around them.
    const fs::path page_dir = data_dir / PAGE_DATA_FOLDER;
    // The job refers to the tables and to page_dir by reference. concurrency_tasks is the derived
    // column here: the file carries the intervals in its place.
    jobs.push_back({page_dir / "zeitplan.json", [&] {
                        return write_page_rows(page_dir / "zeitplan.json", tables.future,
                                               OCCURRENCE_FIELDS, "concurrency_tasks",
                                               tables.windows.future_intervals);
                    }});
    jobs.push_back({page_dir / "verlauf.json", [&] {
                        return write_page_rows(page_dir / "verlauf.json", tables.history,
                                               HISTORY_FIELDS, "concurrency_tasks",
                                               tables.windows.history_intervals);
                    }});
    // The largest tables first, so that no long file starts last.
    add_jobs(jobs, data_dir, "zeitplan", ExportRows(tables.future, &future_lists),
             OCCURRENCE_FIELDS);
    add_jobs(jobs, data_dir, "verlauf", ExportRows(tables.history, &history_lists),
             HISTORY_FIELDS);
    for (const auto& [name, plan] : plans.by_export) {
        add_jobs(jobs, data_dir, name, plan.rows, plans.columns);
    }
    // Written from the peak plan's rows under the default name, for the two formats that cannot
    // simply be taken over from the peak files.
    add_jobs(jobs, data_dir, DEFAULT_PLAN, plans.peak().rows, plans.columns, NAMED_INSIDE);
    add_jobs(jobs, data_dir, "konfliktzeitraeume", tables.windows.rows, CONFLICT_FIELDS);
    add_jobs(jobs, data_dir, "aufgaben", tables.tasks, TASK_FIELDS);
    add_jobs(jobs, data_dir, "windows-aufgaben-umbenennen", tables.catalog, WINDOWS_RENAME_FIELDS);
    add_jobs(jobs, data_dir, "dauerstatistik", tables.durations, DURATION_STAT_FIELDS);
    // All jobs have to be finished at this point, because the lines below link or copy files that
    // they produce.
    check(run_export_jobs(std::move(jobs), util::processor_threads()));

    const std::string peak_name = plans.by_export.front().first;
    for (const std::string_view extension : SAME_AS_PEAK_PLAN) {
        check(link_or_copy(export_path(data_dir, peak_name, extension),
                           export_path(data_dir, DEFAULT_PLAN, extension)));
    }
    // The names must agree with the summary_file entries that make_plans put into the scenario
    // list.
    for (const auto& [name, plan] : plans.by_export) {
        store_json(data_dir / (name + "-summary.json"), plan.summary);
    }
    store_json(data_dir / "optimierungsplan-summary.json", plans.peak().summary);

    Json scenario_file = Json::object();
    scenario_file["version"] = 1;
    // Has to be a key of the scenarios object, so it must equal the name in SCENARIO_PEAK.
    scenario_file["default"] = "peak";
    scenario_file["scenarios"] = plans.scenario_entries;
    store_json(data_dir / "optimierungsszenarien.json", scenario_file);
}

Json report_counts(const CollectionResult& result, const ReportTables& tables, const Plans& plans,
                   const TableChecks& checks) {
    const std::vector<Json>& windows = tables.windows.rows;
    // Stays 0 when there are no conflict windows.
    long long peak_conflicts = 0;
    for (const Json& window : windows) {
        peak_conflicts = std::max(peak_conflicts, window["peak_count"].get<long long>());
    }
    const auto count_if = [](const auto& list, auto predicate) {
        return static_cast<long long>(std::count_if(list.begin(), list.end(), predicate));
    };
    Json counts = Json::object();
    counts["tasks"] = tables.tasks.size();
    counts["enabled_tasks"] =
        count_if(result.tasks, [](const TaskRecord& task) { return task.enabled; });
    counts["occurrences"] = tables.future.size();
    counts["history"] = tables.history.size();
    // Counts runs that have a duration, while duration_tasks counts rows of the duration table,
    // including tasks that have nothing but manual figures.
    counts["durations"] =
        count_if(result.history, [](const HistoryRecord& run) { return run.has_duration(); });
    counts["duration_tasks"] = tables.durations.size();
    counts["conflict_windows"] = windows.size();
    counts["future_conflict_windows"] = tables.windows.future_count;
    // Whatever is not a future window comes from the past, since the merged list consists of just
    // these two groups.
    counts["history_conflict_windows"] = windows.size() - tables.windows.future_count;
    counts["peak_conflict_count"] = peak_conflicts;
    counts["optimized_occurrences"] = plans.peak().rows.size();
    // Counts the entries of the settings file, so an exclusion for a task that the scan no longer
    // found is included. The number of optimisation rules is counted the same way.
    counts["conflict_excluded_tasks"] = checks.excluded_map.size();
    counts["manual_duration_tasks"] =
        count_if(tables.durations, [](const Json& row) { return row["origin"] == ORIGIN_MANUAL; });
    counts["optimization_rules"] = checks.rule_map.size();
    counts["windows_rename_tasks"] = tables.catalog.size();
    return counts;
}

// The manifest: what the scan found and where the page finds it. Its
// messages are the result's, then the builder's own.
Json report_manifest(const CollectionResult& result, Json counts, const Plans& plans,
                     const std::vector<CollectorMessage>& own_messages, LocalDateTime now,
                     int future_days, int history_days) {
    Json sources = Json::object();
    for (const TaskRecord& task : result.tasks) {
        // The iterator refers to the stored number, so the assignment updates the count in place;
        // the first task of a source starts it at 1.
        if (auto found = sources.find(task.source); found != sources.end()) {
            *found = found->get<long long>() + 1;
        } else {
            sources[task.source] = 1;
        }
    }
    Json messages = Json::array();
    for (const CollectorMessage& message : result.messages) {
        messages.push_back(message.as_row());
    }
    for (const CollectorMessage& message : own_messages) {
        messages.push_back(message.as_row());
    }
    Json status = Json::object();
    const auto history_flag = result.metadata.find(METADATA_WINDOWS_HISTORY);
    // Null keeps "not known" apart from a false value when the scan left no such entry.
    status["windows_task_history_enabled"] =
        history_flag != result.metadata.end() ? *history_flag : Json(nullptr);

    Json manifest = Json::object();
    // Cuts off fractions of a second, so the time appears in whole seconds.
    manifest["generated"] = util::format_iso(std::chrono::floor<std::chrono::seconds>(now));
    manifest["future_days"] = future_days;
    manifest["history_days"] = history_days;
    manifest["counts"] = std::move(counts);
    manifest["sources"] = std::move(sources);
    manifest["optimization_scenarios"] = plans.scenario_entries;
    manifest["messages"] = std::move(messages);
    manifest["status"] = std::move(status);
    return manifest;
}

}  // namespace

// Builds the whole report and returns the folder it was given. An exception from one of the steps
// leaves the files written so far in place; since the manifest comes last, it is then still
// missing or that of an earlier scan.
fs::path build_report(const CollectionResult& result, const fs::path& website_dir,
                      LocalDateTime now, int future_days, int history_days,
                      const ReportResources& resources, const ReportNotify& notify) {
    const ReportFolders folders = create_folders(website_dir);
    // Comes before the tables, because exclusions, rules and overrides shape them, and its
    // warnings end up in the manifest.
    const LoadedSettings settings = load_and_store_settings(folders, now, notify);
    copy_page_files(folders, resources);

    const TableChecks checks = table_checks(result, settings);
    ReportTables tables;
    tables.tasks = task_rows_of(result, checks);
    tables.history = history_rows_of(result, checks);
    tables.durations = duration_rows_of(result, settings.overrides, checks);
    // Needs the duration rows with the overrides already applied, so that a manual value also
    // reaches the overlaps and the plans.
    tables.future = future_rows_of(result, now, tables.durations, checks);
    add_forecast(tables.tasks, tables.future, future_days);
    // Adds the concurrency members to both run tables in place, and the plans are then made from
    // the annotated future runs.
    tables.windows = analyse_overlaps(tables.future, tables.history);
    const Plans plans = make_plans(result, tables.future, checks);
    // Runs after add_forecast, as the catalog copies the forecast columns from the task rows.
    tables.catalog = rename_catalog(result, tables.tasks);

    // The tables, then the files that point at them, the manifest last.
    store_tables(folders.data, tables, plans);
    // What this report applied, so the server can tell which later saves it lacks.
    store_json(folders.data / std::string(APPLIED_SETTINGS_FILE),
               applied_settings_record(settings.overrides, settings.exclusions, settings.rules));
    store_json(folders.data / "manifest.json",
               report_manifest(result, report_counts(result, tables, plans, checks), plans,
                               settings.messages, now, future_days, history_days));
    return website_dir;
}

}  // namespace planwarte::report
