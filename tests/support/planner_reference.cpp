/*
 * Computes an optimization plan for scheduled runs by plain recounting on a grid of five-minute
 * slots. Rows become items, items become slot ranges, and these add up to a load per slot. Movable
 * Windows runs are grouped by task, and every group gets one common offset, searched in up to four
 * passes against the load of all other runs. The plan rows and the summary then compare the
 * untouched load with the final one, so both must stay separate.
 */
#include "support/planner_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <tuple>

#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::test_support {

using util::Json;
using namespace analysis;

namespace {

// 24 hours of 12 five-minute slots each.
constexpr int SLOTS_PER_DAY = 288;

// A missing key and null both read as empty text, so callers need no separate check.
std::string text(const Json& row, const char* key) {
    if (!row.contains(key) || row[key].is_null()) return "";
    if (row[key].is_string()) return row[key].get<std::string>();
    return util::value_text(row[key]);
}

// Unlike text(), this keeps the JSON type and passes null on; only a missing key becomes an empty
// text.
Json copy_or_empty(const Json& row, const char* key) {
    if (!row.contains(key)) return "";
    return row[key];
}

// Reads a number above zero from a number, a boolean or a text. " 12.5 " gives 12.5, while "12s",
// "", 0, negative values and infinity give nothing, so the caller can move on to its next source
// for the duration.
std::optional<double> positive(const Json& row, const char* key) {
    if (!row.contains(key)) return std::nullopt;
    const Json& value = row[key];
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        char* end = nullptr;
        const char* begin = s.c_str();
        while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
        if (*begin == '\0') return std::nullopt;
        number = std::strtod(begin, &end);
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
        // Also catches a text without any number: strtod then leaves `end` at the start, on a
        // character that is not the terminator.
        if (*end != '\0') return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number <= 0) return std::nullopt;
    return number;
}

// Zero, empty texts, empty containers and null count as false. The text "0" is true here, which is
// why fixed_value treats texts on its own.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

// `fixed` as a text says yes or no in words.
bool fixed_value(const Json& value) {
    // Texts are trimmed and lowered first, so " Nein " means no. Any word outside the list means
    // yes.
    if (!value.is_string()) return truthy(value);
    const std::string word = util::to_lower(util::trim_white_space(value.get<std::string>()));
    for (const char* no : {"", "nein", "no", "false", "0"}) {
        if (word == no) return false;
    }
    return true;
}

// A missing priority, or one that is not a number, counts as 3. Lower numbers are planned first
// and pay more for each minute of displacement.
int rule_priority(const Json& rule) {
    return rule.contains("priority") && rule["priority"].is_number() ? rule["priority"].get<int>()
                                                                     : 3;
}

// The result lies in 0 to 720 minutes: 1000 becomes 720, and -5 becomes 0, which leaves offset 0
// as the only candidate. Without a number it is 120.
int rule_max_shift(const Json& rule) {
    const int value = rule.contains("max_shift_minutes") && rule["max_shift_minutes"].is_number()
                          ? rule["max_shift_minutes"].get<int>()
                          : 120;
    return std::clamp(value, 0, 720);
}

// One usable run with everything the planner needs from its row. `duration` is in seconds and
// `basis` names where it came from; `rule` is an empty object when the task has none.
struct Item {
    std::size_t position;
    Json row;
    LocalDateTime start;
    std::string source, task_id, task_name;
    double duration;
    std::string basis;
    Json rule;
};

struct Label {
    const char* name;
    const char* label;
};

}  // namespace

// Throws std::invalid_argument for an unknown scenario before it looks at any row. Without
// `active_task_ids` all tasks count as active; an empty set, in contrast, drops every run.
OptimizationPlan reference_optimization_plan(
    const std::vector<Json>& rows, std::string_view scenario, const Json& rules,
    const std::optional<std::set<std::string>>& active_task_ids) {
    const std::map<std::string, std::string, std::less<>> labels = {
        {"peak", "Spitze minimieren"},
        {"zcron", "Abstand zu Z-Cron maximieren"},
        {"even", "Möglichst gleichmäßig verteilen"},
    };
    const auto label_it = labels.find(scenario);
    if (label_it == labels.end()) throw std::invalid_argument("Unbekanntes Optimierungsszenario");
    const std::string label = label_it->second;

    const auto task_rule = [&](const std::string& task_id) {
        // An entry that is not an object is treated like no rule, so the readers of the rule can
        // rely on an object.
        if (rules.is_object() && rules.contains(task_id) && rules[task_id].is_object())
            return rules[task_id];
        return Json::object();
    };

    // Usable runs: a start, a planned source, an active task.
    std::vector<Item> items;
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const Json& row = rows[position];
        if (!row.contains("start")) continue;
        const auto start = util::parse_datetime(row["start"]);
        if (!start) continue;
        const std::string source = text(row, "source");
        if (source != WINDOWS_SOURCE && source != ZCRON_SOURCE) continue;
        const std::string task_id = text(row, "task_id");
        if (active_task_ids && active_task_ids->count(task_id) == 0) continue;
        // Starts with the fallback of 300 seconds; the P90 value replaces it if usable, otherwise
        // the average does.
        Item item{position, row,          *start,
                  source,   task_id,      text(row, "task_name"),
                  300.0,    "Ersatzwert", task_rule(task_id)};
        if (auto p90 = positive(row, "p90_duration_seconds")) {
            item.duration = *p90;
            item.basis = "P90";
        } else if (auto average = positive(row, "average_duration_seconds")) {
            item.duration = *average;
            item.basis = "Mittelwert";
        }
        items.push_back(item);
    }

    OptimizationPlan plan;
    // A reference into the plan, so everything written to it below is already part of the result.
    Json& summary = plan.summary = Json::object();
    summary["read_only"] = true;
    summary["scenario"] = std::string(scenario);
    summary["scenario_label"] = label;

    // Nothing to plan.
    if (items.empty()) {
        summary["algorithm"] = "Keine berechenbaren aktiven Termine vorhanden.";
        summary["assumptions"] = Json::object();
        summary["assumptions"]["writes_scheduler"] = false;
        summary["assumptions"]["individual_apply_supported"] = true;
        summary["totals"] = Json::object();
        summary["days"] = Json::array();
        // The horizon below starts from items[0], so the empty case has to end here. Its totals
        // and days stay empty.
        return plan;
    }

    // Horizon: whole days plus one spill-over day.
    LocalDateTime earliest = items[0].start;
    LocalDateTime latest = items[0].start;
    for (const auto& item : items) {
        earliest = std::min(earliest, item.start);
        latest = std::max(latest, item.start);
    }
    // `last_day` is the midnight after the latest start and is exclusive. Starts on 1 May and 3
    // May give a day_count of 3 and a slot_count of 288 * 4 = 1152; the extra day takes runs that
    // last past midnight.
    const LocalDateTime first_day = util::start_of_day(earliest);
    const LocalDateTime last_day = util::start_of_day(latest) + std::chrono::days(1);
    const int day_count = static_cast<int>((last_day - first_day) / std::chrono::days(1));
    const int slot_count = SLOTS_PER_DAY * (day_count + 1);

    // Turns a run into a half-open range of slots counted from `first_day`. A Windows run at 07:03
    // on the first day lasting 300 seconds covers 25380 to 25680 seconds, that is 84.6 to 85.6
    // slots, so it occupies slots 84 and 85.
    const auto slots_for = [&](const Item& item, LocalDateTime start) {
        LocalDateTime begin = start;
        double duration = item.duration;
        // Z-Cron runs reserve a protection window instead of their own duration: 900 seconds from
        // five minutes before the start, hence ten minutes after it. Close to midnight on the
        // first day the range can begin at slot -1, so users of a range must check its bounds.
        if (item.source == ZCRON_SOURCE) {
            begin = start - std::chrono::minutes(5);
            duration = 900.0;
        }
        const double s = static_cast<double>((begin - first_day).count()) / 1e6;
        // The clamp keeps the conversion to long long in range even for enormous durations.
        const double first = std::clamp(std::floor(s / 300.0), -1e15, 1e15);
        const double end = std::clamp(std::ceil((s + duration) / 300.0), -1e15, 1e15);
        const auto first_slot = static_cast<long long>(first);
        // Every run takes at least one slot, even when its duration is so small that it vanishes
        // in the floating-point sum.
        return SlotRange{first_slot, std::max(static_cast<long long>(end), first_slot + 1)};
    };

    // Unshifted load, Z-Cron mask, fixed runs and shift groups.
    std::vector<SlotRange> scanned(items.size());
    std::vector<int> unshifted(static_cast<std::size_t>(slot_count), 0);
    std::vector<int> zmask(static_cast<std::size_t>(slot_count), 0);
    std::vector<std::string> fixed_reason(items.size());
    std::vector<std::string> group_keys;
    std::map<std::string, std::vector<std::size_t>> group_runs;
    int fixed_by_user = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        scanned[i] = slots_for(item, item.start);
        // The load counts fixed and movable runs alike.
        const auto counts = count_slots({scanned[i]}, unshifted.size());
        for (std::size_t slot = 0; slot < unshifted.size(); ++slot) unshifted[slot] += counts[slot];
        // The order of the cases decides the reason given: a Z-Cron or event-bound run keeps that
        // reason even if a rule fixes it as well, and is then not counted in `fixed_by_user`.
        if (item.source == ZCRON_SOURCE) {
            fixed_reason[i] = "Fix – Z-Cron";
            for (std::size_t slot = 0; slot < zmask.size(); ++slot) {
                // A flag and not a count, so overlapping protection windows still mark a slot just
                // once.
                if (counts[slot] > 0) zmask[slot] = 1;
            }
        } else if (event_locked(item.row)) {
            fixed_reason[i] = "Fix – ereignisgebundener Windows-Trigger";
        } else if (item.rule.contains("fixed") && fixed_value(item.rule["fixed"])) {
            fixed_reason[i] = "Fix – benutzerdefinierte Regel";
            ++fixed_by_user;
        } else {
            // Runs without a task id are grouped by source and name. The zero byte between them
            // keeps pairs such as "ab" + "c" and "a" + "bc" apart.
            const std::string key = item.task_id.empty()
                                        ? item.source + std::string(1, '\0') + item.task_name
                                        : item.task_id;
            // Remembers the groups in order of first appearance, which the sorted map loses; the
            // stable sort below falls back on it.
            if (group_runs.count(key) == 0) group_keys.push_back(key);
            group_runs[key].push_back(i);
        }
    }

    // Between two groups `working` holds the fixed runs plus every group at its current offset. It
    // starts equal to `unshifted` because all offsets are 0.
    std::vector<int> working = unshifted;
    std::map<std::string, int> offsets;
    for (const auto& key : group_keys) offsets[key] = 0;

    // Group order.
    const auto group_rule = [&](const std::string& key) -> const Json& {
        // The first run can speak for the group, since all its runs share one task id and
        // therefore one rule.
        return items[group_runs.at(key).front()].rule;
    };
    const auto group_impact = [&](const std::string& key) {
        double total = 0;
        for (const std::size_t i : group_runs[key]) total += items[i].duration;
        return total;
    };
    std::vector<std::string> order = group_keys;
    // Lower priority numbers come first, then the larger total duration, then more runs, then the
    // case-folded key. Early groups choose first, while the later ones are still at their old
    // places.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const int pa = rule_priority(group_rule(a));
        const int pb = rule_priority(group_rule(b));
        if (pa != pb) return pa < pb;
        const double ia = group_impact(a);
        const double ib = group_impact(b);
        if (ia != ib) return ia > ib;
        if (group_runs[a].size() != group_runs[b].size())
            return group_runs[a].size() > group_runs[b].size();
        return util::case_fold(a) < util::case_fold(b);
    });

    // Per-day reference values.
    const auto day_slice = [](const std::vector<int>& load, int day) {
        return std::vector<int>(load.begin() + day * SLOTS_PER_DAY,
                                load.begin() + (day + 1) * SLOTS_PER_DAY);
    };
    // Taken from the unshifted load and never updated, so repeated passes cannot slowly raise the
    // limits that the guard checks against.
    std::vector<LoadMetrics> reference(static_cast<std::size_t>(day_count));
    for (int day = 0; day < day_count; ++day)
        reference[static_cast<std::size_t>(day)] = metrics(day_slice(unshifted, day));

    // A group's per-slot counts at an offset, written into `counts` (one
    // buffer for every candidate keeps the sanitizer runs fast).
    const auto contribution = [&](const std::string& key, int offset, std::vector<int>& counts) {
        // The buffer still holds the previous candidate and has to be cleared.
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::size_t i : group_runs[key]) {
            const SlotRange range =
                slots_for(items[i], items[i].start + std::chrono::minutes(offset));
            for (long long slot = range.first; slot < range.second; ++slot) {
                if (slot >= 0 && slot < slot_count) ++counts[static_cast<std::size_t>(slot)];
            }
        }
    };
    // `current` is the group at its present offset, `counts` the group at a candidate offset, and
    // `after` the load of the others plus that candidate.
    std::vector<int> current(static_cast<std::size_t>(slot_count));
    std::vector<int> counts(static_cast<std::size_t>(slot_count));
    std::vector<int> after(static_cast<std::size_t>(slot_count));

    // Improvement passes.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (const std::string& key : order) {
            // Takes the group out of the load first, otherwise it would compete with its own runs.
            contribution(key, offsets[key], current);
            for (int slot = 0; slot < slot_count; ++slot)
                working[static_cast<std::size_t>(slot)] -= current[static_cast<std::size_t>(slot)];
            // The peak of all other runs over the whole grid. Scoring only has to look at the
            // slots a candidate touches and still gets the overall peak.
            const int base_peak = *std::max_element(working.begin(), working.end());
            const Json& rule = group_rule(key);
            const int priority = rule_priority(rule);
            // A limit of 12 minutes gives 0, -5, 5, -10 and 10. Zero is checked like the others
            // and can be ruled out too.
            std::vector<int> candidates{0};
            for (int step = 5; step <= rule_max_shift(rule); step += 5) {
                candidates.push_back(-step);
                candidates.push_back(step);
            }
            std::optional<std::tuple<long long, long long, long long, long long, long long,
                                     long long, long long, long long>>
                best;
            int best_offset = 0;
            for (const int offset : candidates) {
                // One unsuitable run rules the offset out for the whole group, because all its
                // runs move together. A run at 23:50 cannot take +15, as 00:05 belongs to the next
                // day.
                bool valid = true;
                for (const std::size_t i : group_runs[key]) {
                    const LocalDateTime moved = items[i].start + std::chrono::minutes(offset);
                    if (util::start_of_day(moved) != util::start_of_day(items[i].start))
                        valid = false;
                    if (moved < first_day || moved >= last_day) valid = false;
                    if (!rule_allows(moved, rule)) valid = false;
                }
                if (!valid) continue;
                contribution(key, offset, counts);
                for (std::size_t slot = 0; slot < working.size(); ++slot)
                    after[slot] = working[slot] + counts[slot];
                // On each day of the horizon that the candidate touches, neither the peak nor the
                // overlap may exceed the unshifted values. This keeps a gain on one day from being
                // paid for on another.
                bool guard_ok = true;
                for (int day = 0; day < day_count; ++day) {
                    bool touched = false;
                    int peak = 0;
                    long long overlap = 0;
                    for (int i = day * SLOTS_PER_DAY; i < (day + 1) * SLOTS_PER_DAY; ++i) {
                        const auto slot = static_cast<std::size_t>(i);
                        touched = touched || counts[slot] > 0;
                        peak = std::max(peak, after[slot]);
                        // Each run beyond the first adds five minutes per slot, so three runs in
                        // one slot count as 10 minutes.
                        overlap += std::max(0, after[slot] - 1) * 5;
                    }
                    const LoadMetrics& r = reference[static_cast<std::size_t>(day)];
                    if (touched && (peak > r.peak || overlap > r.overlap_minutes)) guard_ok = false;
                }
                if (!guard_ok) continue;
                // Only changes against the load without the group are summed, which is enough to
                // compare candidates. Overlap is counted in slots here, not in minutes as in the
                // guard.
                long long zhits = 0, peak = base_peak, square = 0, overlap = 0;
                for (std::size_t slot = 0; slot < working.size(); ++slot) {
                    if (counts[slot] == 0) continue;
                    const long long b = working[slot];
                    const long long a = after[slot];
                    // Counts runs, so two runs of the group in the same protected slot make two
                    // hits.
                    if (zmask[slot]) zhits += counts[slot];
                    peak = std::max(peak, a);
                    // Filling a slot from 1 to 2 adds 3, from 3 to 4 it adds 7. Squares therefore
                    // favour an even spread.
                    square += a * a - b * b;
                    overlap += std::max(0LL, a - 1) - std::max(0LL, b - 1);
                }
                // Shifting by 10 minutes costs 50 at priority 1 but only 10 at priority 5, so
                // important tasks stay closer to their original time.
                const long long displacement = std::abs(offset) * (6 - priority);
                // Tie breakers after the load figures. Between -10 and 10 the last one decides for
                // -10, the earlier start. Since it differs for every offset, two candidates never
                // score the same.
                const long long tail5 = displacement, tail6 = std::abs(offset),
                                tail7 = offset == 0 ? 0 : 1, tail8 = offset;
                std::tuple<long long, long long, long long, long long, long long, long long,
                           long long, long long>
                    score;
                // Tuples compare from left to right and the smallest wins, so the scenario is just
                // a choice of which load figure leads. The last branch is "even", as unknown names
                // were refused at the start.
                if (scenario == "peak") {
                    score = {peak, overlap, zhits, square, tail5, tail6, tail7, tail8};
                } else if (scenario == "zcron") {
                    score = {zhits, peak, overlap, square, tail5, tail6, tail7, tail8};
                } else {
                    score = {square, peak, overlap, zhits, tail5, tail6, tail7, tail8};
                }
                if (!best || score < *best) {
                    best = score;
                    best_offset = offset;
                }
            }
            // Without a surviving candidate the group goes back where it was.
            if (best) {
                if (best_offset != offsets[key]) changed = true;
                offsets[key] = best_offset;
            }
            // Puts the group back at its old or new offset, so `working` is complete again before
            // the next group is taken out.
            contribution(key, offsets[key], current);
            for (int slot = 0; slot < slot_count; ++slot)
                working[static_cast<std::size_t>(slot)] += current[static_cast<std::size_t>(slot)];
        }
        // A pass without a change would repeat itself exactly, so the search can stop.
        if (!changed) break;
    }

    // Plan rows.
    const auto concurrency_for = [&](const std::vector<int>& load, SlotRange range) {
        // The highest load within the run's own slots. The run itself is included, so a run that
        // meets no other shows 1.
        int highest = 0;
        for (long long slot = range.first; slot < range.second; ++slot) {
            if (slot >= 0 && slot < slot_count)
                highest = std::max(highest, load[static_cast<std::size_t>(slot)]);
        }
        return highest;
    };
    const auto in_mask = [&](SlotRange range) {
        for (long long slot = range.first; slot < range.second; ++slot) {
            if (slot >= 0 && slot < slot_count && zmask[static_cast<std::size_t>(slot)])
                return true;
        }
        return false;
    };
    // The keys must match the status texts letter by letter, because the lookup with at() throws
    // for an unknown one.
    const std::map<std::string, std::string> constraints = {
        {"Fix – Z-Cron",
         "Aktive Z-Cron-Aufgabe mit reserviertem Schutzfenster; wird nie verschoben."},
        {"Fix – benutzerdefinierte Regel",
         "Durch die benutzerdefinierte Optimierungsregel fixiert."},
        {"Fix – ereignisgebundener Windows-Trigger",
         "Ereignisgebundener Windows-Trigger; bleibt unverändert."},
        {"Verschoben",
         "Einheitlicher Versatz unter Berücksichtigung von Priorität, Zeitfenster und Ruhezeit."},
        {"Regelverstoß – nicht verschiebbar",
         "Die Originalzeit liegt außerhalb des Zeitfensters oder in der Ruhezeit der "
         "Optimierungsregel; innerhalb der größten Verschiebung gibt es keine zulässige Zeit."},
        {"Unverändert",
         "Originalzeit ist unter den eingestellten Bedingungen bereits günstig oder nicht "
         "verschiebbar."},
    };
    std::vector<Json> plan_rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        int offset = 0;
        // An empty reason marks a movable run; only those belong to a group and have an offset.
        std::string status = fixed_reason[i];
        if (status.empty()) {
            // Must build the same key as the grouping above. A different key would not fail:
            // offsets[key] would insert a 0 and the run would look unmoved.
            const std::string key = item.task_id.empty()
                                        ? item.source + std::string(1, '\0') + item.task_name
                                        : item.task_id;
            offset = offsets[key];
            // With offset 0 the rule is checked for each run on its own, so runs of one task can
            // differ: one at a permitted time is "Unverändert", another in the quiet time is a
            // "Regelverstoß".
            status = offset != 0                      ? "Verschoben"
                     : rule_allows(item.start, item.rule) ? "Unverändert"
                                                          : "Regelverstoß – nicht verschiebbar";
        }
        const LocalDateTime proposed = item.start + std::chrono::minutes(offset);
        const SlotRange proposed_slots = slots_for(item, proposed);
        const bool windows = item.source == WINDOWS_SOURCE;
        // Missing, null and an empty text all mean no index, while the number 0 is a valid one.
        const bool has_index = item.row.contains("trigger_index") &&
                               !item.row["trigger_index"].is_null() &&
                               item.row["trigger_index"] != Json("");
        Json row = Json::object();
        row["date"] = util::format_iso(item.start).substr(0, 10);
        row["original_start"] = util::format_iso(item.start);
        row["proposed_start"] = util::format_iso(proposed);
        row["shift_minutes"] = static_cast<int>((proposed - item.start) / std::chrono::minutes(1));
        row["estimated_duration_seconds"] = item.duration;
        row["duration_basis"] = item.basis;
        row["original_concurrency"] = concurrency_for(unshifted, scanned[i]);
        row["proposed_concurrency"] = concurrency_for(working, proposed_slots);
        // Only Windows runs can conflict. A Z-Cron run always lies in its own protection window
        // and would otherwise report itself.
        row["zcron_conflict_before"] = windows && in_mask(scanned[i]) ? "Ja" : "Nein";
        row["zcron_conflict_after"] = windows && in_mask(proposed_slots) ? "Ja" : "Nein";
        row["status"] = status;
        row["source"] = copy_or_empty(item.row, "source");
        row["task_name"] = copy_or_empty(item.row, "task_name");
        row["trigger"] = copy_or_empty(item.row, "trigger");
        row["trigger_index"] = copy_or_empty(item.row, "trigger_index");
        row["trigger_id"] = copy_or_empty(item.row, "trigger_id");
        row["trigger_boundary"] = copy_or_empty(item.row, "trigger_boundary");
        row["priority"] = rule_priority(item.rule);
        row["constraint"] = constraints.at(status);
        row["task_id"] = copy_or_empty(item.row, "task_id");
        row["scenario"] = std::string(scenario);
        // Offered only for a shifted Windows run whose trigger can be named by its index.
        row["apply_action"] =
            status == "Verschoben" && windows && has_index ? "In Windows übernehmen …" : "";
        plan_rows.push_back(row);
    }

    // Summary.
    const std::vector<int> before_horizon(unshifted.begin(),
                                          unshifted.begin() + day_count * SLOTS_PER_DAY);
    const std::vector<int> after_horizon(working.begin(),
                                         working.begin() + day_count * SLOTS_PER_DAY);
    const LoadMetrics total_before = metrics(before_horizon);
    const LoadMetrics total_after = metrics(after_horizon);
    int moved_tasks = 0;
    // Counts tasks, one for each group with an offset. The occurrences below count single runs, so
    // a shifted task with three runs gives 1 here and 3 there.
    for (const auto& [key, offset] : offsets) moved_tasks += offset != 0 ? 1 : 0;
    int moved_occurrences = 0, zcron_occurrences = 0, rule_breaking = 0;
    for (const Json& row : plan_rows) {
        if (row["status"] == "Regelverstoß – nicht verschiebbar") ++rule_breaking;
        if (row["source"] == WINDOWS_SOURCE && row["shift_minutes"] != 0) ++moved_occurrences;
        if (row["source"] == ZCRON_SOURCE) ++zcron_occurrences;
    }
    summary["algorithm"] =
        label +
        ": deterministische 5-Minuten-Heuristik mit einheitlichem Versatz je Windows-Aufgabe.";
    // Fixed figures that have to follow the constants used above: 300 seconds as five minutes, and
    // the 900-second Z-Cron window as five minutes before and ten after. The 120 is the default; a
    // task's own rule can allow up to 720.
    summary["assumptions"] = {
        {"step_minutes", 5},
        {"maximum_shift_minutes", 120},
        {"unknown_duration_minutes", 5},
        {"duration_basis", "P90, ersatzweise Mittelwert oder fünf Minuten"},
        {"zcron_buffer_before_minutes", 5},
        {"zcron_buffer_after_minutes", 10},
        {"same_offset_per_windows_task", true},
        {"active_tasks_only", true},
        {"writes_scheduler", false},
        {"individual_apply_supported", true},
    };
    summary["totals"] = {
        {"peak_before", total_before.peak},
        {"peak_after", total_after.peak},
        {"overlap_minutes_before", total_before.overlap_minutes},
        {"overlap_minutes_after", total_after.overlap_minutes},
        {"moved_windows_tasks", moved_tasks},
        {"movable_windows_tasks", static_cast<int>(group_keys.size())},
        {"moved_windows_occurrences", moved_occurrences},
        {"fixed_zcron_occurrences", zcron_occurrences},
        {"fixed_by_user_occurrences", fixed_by_user},
        {"configured_rules", rules.is_object() ? static_cast<int>(rules.size()) : 0},
        {"rule_breaking_occurrences", rule_breaking},
    };
    Json days = Json::array();
    int day = 0;
    // `date` and `day` must advance together: the date text picks the rows and the day number
    // picks the slots.
    for (LocalDateTime date = first_day; date < last_day; date += std::chrono::days(1), ++day) {
        const std::string date_text = util::format_iso(date).substr(0, 10);
        const LoadMetrics day_before = metrics(day_slice(unshifted, day));
        const LoadMetrics day_after = metrics(day_slice(working, day));
        int moved = 0, zcron = 0;
        for (const Json& row : plan_rows) {
            // Rows belong to the day of their original start. A shift never leaves that day, so
            // the proposed start falls on it too.
            if (row["date"] != date_text) continue;
            if (row["source"] == WINDOWS_SOURCE && row["shift_minutes"] != 0) ++moved;
            if (row["source"] == ZCRON_SOURCE) ++zcron;
        }
        Json object = Json::object();
        object["date"] = date_text;
        object["peak_before"] = day_before.peak;
        object["peak_after"] = day_after.peak;
        object["overlap_minutes_before"] = day_before.overlap_minutes;
        object["overlap_minutes_after"] = day_after.overlap_minutes;
        object["moved_windows_occurrences"] = moved;
        object["fixed_zcron_occurrences"] = zcron;
        // The three arrays hold 288 entries each, one per slot of the day.
        object["load_before"] = day_slice(unshifted, day);
        object["load_after"] = day_slice(working, day);
        object["zcron_slots"] = day_slice(zmask, day);
        days.push_back(object);
    }
    summary["days"] = days;

    // Rows by proposed start.
    std::stable_sort(plan_rows.begin(), plan_rows.end(), [](const Json& a, const Json& b) {
        const auto key = [](const Json& row) {
            return std::make_tuple(row["proposed_start"].get<std::string>(),
                                   util::case_fold(text(row, "source")),
                                   util::case_fold(text(row, "task_name")));
        };
        return key(a) < key(b);
    });
    plan.rows = plan_rows;
    return plan;
}

}  // namespace planwarte::test_support
