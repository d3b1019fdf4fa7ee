#include "planwarte/analysis/planner.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::analysis {

using util::Json;

namespace {

constexpr int SLOTS_PER_DAY = 24 * 60 / OPTIMIZATION_STEP_MINUTES;
constexpr double SLOT_SECONDS = OPTIMIZATION_STEP_MINUTES * 60.0;
constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t MICROS_PER_MINUTE = 60 * MICROS_PER_SECOND;
constexpr std::int64_t MICROS_PER_DAY = 24 * 60 * MICROS_PER_MINUTE;
constexpr double ZCRON_WINDOW_SECONDS =
    (ZCRON_BUFFER_BEFORE_MINUTES + ZCRON_BUFFER_AFTER_MINUTES) * 60.0;
constexpr int MAX_SHIFT_LIMIT = 720;
constexpr int DEFAULT_PRIORITY = 3;
constexpr int PASS_LIMIT = 4;

constexpr const char* STATUS_ZCRON = "Fix – Z-Cron";
constexpr const char* STATUS_EVENT = "Fix – ereignisgebundener Windows-Trigger";
constexpr const char* STATUS_USER = "Fix – benutzerdefinierte Regel";
constexpr const char* STATUS_MOVED = "Verschoben";
constexpr const char* STATUS_UNCHANGED = "Unverändert";
// A movable run whose own time breaks its task's rule and that no admissible
// shift could mend: calling it "already favourable" would hide the breach.
constexpr const char* STATUS_RULE_BROKEN = "Regelverstoß – nicht verschiebbar";

const char* constraint_for(std::string_view status) {
    if (status == STATUS_ZCRON) {
        return "Aktive Z-Cron-Aufgabe mit reserviertem Schutzfenster; wird nie verschoben.";
    }
    if (status == STATUS_USER) return "Durch die benutzerdefinierte Optimierungsregel fixiert.";
    if (status == STATUS_EVENT) return "Ereignisgebundener Windows-Trigger; bleibt unverändert.";
    if (status == STATUS_RULE_BROKEN) {
        return "Die Originalzeit liegt außerhalb des Zeitfensters oder in der Ruhezeit der "
               "Optimierungsregel; innerhalb der größten Verschiebung gibt es keine zulässige "
               "Zeit.";
    }
    if (status == STATUS_MOVED) {
        return "Einheitlicher Versatz unter Berücksichtigung von Priorität, Zeitfenster und "
               "Ruhezeit.";
    }
    return "Originalzeit ist unter den eingestellten Bedingungen bereits günstig oder nicht "
           "verschiebbar.";
}

// The four scenario measures, in the order they are computed.
enum Measure { PEAK = 0, OVERLAP_DELTA = 1, ZCRON_HITS = 2, SQUARE_DELTA = 3 };

struct Scenario {
    std::string_view name;
    const char* label;
    std::array<int, 4> ranking;  // which measure is score element 1 to 4
};

constexpr std::array<Scenario, 3> SCENARIOS = {{
    {"peak", "Spitze minimieren", {PEAK, OVERLAP_DELTA, ZCRON_HITS, SQUARE_DELTA}},
    {"zcron", "Abstand zu Z-Cron maximieren", {ZCRON_HITS, PEAK, OVERLAP_DELTA, SQUARE_DELTA}},
    {"even", "Möglichst gleichmäßig verteilen", {SQUARE_DELTA, PEAK, OVERLAP_DELTA, ZCRON_HITS}},
}};

// ---------------------------------------------------------------- values

// The text of a row member: absent and null give the empty text, other
// values their text form.
std::string text_of(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return util::value_text(*it);
}

// A row member copied into a plan row; an absent one becomes the empty text.
Json copied(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return "";
    return *it;
}


std::optional<long long> parse_integer_text(std::string_view text) {
    text = util::trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// A rule member read as an integer: integers as they are, floats truncated,
// booleans as 0 and 1, texts of an optional sign and digits.
std::optional<long long> integer_of(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        return static_cast<long long>(std::min<unsigned long long>(
            value.get<unsigned long long>(), std::numeric_limits<long long>::max()));
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::fabs(number) > 9e18) return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) return parse_integer_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A duration figure: a finite number above 0, from a number, a boolean or a
// decimal text.
std::optional<double> positive_number(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    double number = 0;
    if (it->is_number()) {
        number = it->get<double>();
    } else if (it->is_boolean()) {
        number = it->get<bool>() ? 1.0 : 0.0;
    } else if (it->is_string()) {
        std::string_view text = util::trim(it->get_ref<const std::string&>());
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        const auto* end = text.data() + text.size();
        const auto [ptr, error] = std::from_chars(text.data(), end, number);
        if (text.empty() || error != std::errc{} || ptr != end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number <= 0) return std::nullopt;
    return number;
}

// ---------------------------------------------------------------- rules

// The parts of an optimisation rule the planner uses, read defensively.
struct RuleView {
    int priority = DEFAULT_PRIORITY;
    int max_shift = OPTIMIZATION_MAX_SHIFT_MINUTES;
    bool fixed = false;
    std::optional<int> earliest, latest, quiet_from, quiet_to;

    bool allows_minute(int minute) const {
        if (earliest && latest && !inside_clock_window(minute, *earliest, *latest)) return false;
        if (quiet_from && quiet_to && inside_clock_window(minute, *quiet_from, *quiet_to)) {
            return false;
        }
        return true;
    }
};

std::optional<int> clock_member(const Json& rule, const char* key) {
    const auto it = rule.find(key);
    if (it == rule.end()) return std::nullopt;
    return clock_minutes(*it);
}

RuleView read_rule(const Json& rule) {
    RuleView view;
    if (!rule.is_object()) return view;
    if (const auto it = rule.find("priority"); it != rule.end()) {
        if (const auto value = integer_of(*it)) {
            view.priority = static_cast<int>(std::clamp<long long>(*value, -1'000'000, 1'000'000));
        }
    }
    if (const auto it = rule.find("max_shift_minutes"); it != rule.end()) {
        if (const auto value = integer_of(*it)) {
            view.max_shift = static_cast<int>(std::clamp<long long>(*value, 0, MAX_SHIFT_LIMIT));
        }
    }
    if (const auto it = rule.find("fixed"); it != rule.end()) view.fixed = is_fixed(*it);
    view.earliest = clock_member(rule, "earliest");
    view.latest = clock_member(rule, "latest");
    view.quiet_from = clock_member(rule, "quiet_from");
    view.quiet_to = clock_member(rule, "quiet_to");
    return view;
}

// ---------------------------------------------------------------- slots

// The slots an interval touches: from the slot holding its beginning up to
// the slot holding its end, at least one. `begin_us` counts from the first
// day's midnight.
SlotRange slot_range(std::int64_t begin_us, double duration_seconds) {
    const double begin = static_cast<double>(begin_us) / 1e6;
    constexpr double LIMIT = 1e15;  // keeps absurd durations from overflowing
    const double first = std::clamp(std::floor(begin / SLOT_SECONDS), -LIMIT, LIMIT);
    const double end =
        std::clamp(std::ceil((begin + duration_seconds) / SLOT_SECONDS), -LIMIT, LIMIT);
    const auto first_slot = static_cast<long long>(first);
    return {first_slot, std::max(static_cast<long long>(end), first_slot + 1)};
}

struct Run {
    const Json* row = nullptr;
    LocalDateTime start{};
    std::int64_t start_us = 0;  // from the first day's midnight
    std::int64_t time_of_day_us = 0;
    int day = 0;  // day index of the scanned start
    double duration = 0;
    const char* basis = "";
    bool zcron = false;
    const char* fixed_status = nullptr;  // nullptr for a movable run
    int priority = DEFAULT_PRIORITY;
    int group = -1;
    std::string source, task_name, task_id;
};

// Z-Cron runs reserve their protective window, Windows runs their duration.
SlotRange run_slots(const Run& run, std::int64_t start_us) {
    if (run.zcron) {
        return slot_range(start_us - ZCRON_BUFFER_BEFORE_MINUTES * MICROS_PER_MINUTE,
                          ZCRON_WINDOW_SECONDS);
    }
    return slot_range(start_us, run.duration);
}

struct Group {
    std::string key;
    std::vector<std::size_t> runs;
    RuleView rule;
    double impact = 0;
    int offset = 0;
    // Whole-second starts with whole-second durations move slot for slot with
    // the offset (a 5-minute step is exactly one slot), so their ranges at
    // offset 0 are shifted instead of recomputed. Other runs are recomputed
    // per offset with the same formula.
    std::vector<SlotRange> base;
    std::vector<char> exact;
    bool all_exact = true;
    // No two runs of the group share a slot at offset 0; with a uniform shift
    // that holds for every offset, so every candidate slot counts 1.
    bool disjoint = false;
    std::int64_t min_time_of_day = 0, max_time_of_day = 0;
    std::vector<int> minutes;  // distinct minutes of day of the scanned starts
    std::vector<int> offsets;  // candidate offsets in the order they are tried
    // The order in which a candidate's runs are measured. Sums and maxima do
    // not depend on it, but a run that made the last candidate fail the day
    // guard or fall behind the best score tends to do so again, so it moves
    // to the front and later candidates are given up sooner.
    std::vector<std::size_t> visit_order;
};

// ---------------------------------------------------------------- loads

// The working load with what candidate scoring needs kept current: the
// global peak and, per horizon day, peak and overlap. Histograms of load
// values make the peaks follow removals without rescanning a day.
class LoadState {
public:
    LoadState(const std::vector<int>& initial, int days)
        : load_(initial),
          days_(days),
          day_max_(static_cast<std::size_t>(days), 0),
          day_overlap_(static_cast<std::size_t>(days), 0),
          day_hist_(static_cast<std::size_t>(days)) {
        int top = 0;
        for (const int value : load_) top = std::max(top, value);
        global_hist_.assign(static_cast<std::size_t>(top) + 1, 0);
        for (auto& hist : day_hist_) hist.assign(static_cast<std::size_t>(top) + 1, 0);
        for (std::size_t slot = 0; slot < load_.size(); ++slot) {
            const int value = load_[slot];
            ++global_hist_[static_cast<std::size_t>(value)];
            const auto day = static_cast<int>(slot / SLOTS_PER_DAY);
            if (day < days_) {
                ++day_hist_[static_cast<std::size_t>(day)][static_cast<std::size_t>(value)];
                day_max_[static_cast<std::size_t>(day)] =
                    std::max(day_max_[static_cast<std::size_t>(day)], value);
                day_overlap_[static_cast<std::size_t>(day)] += std::max(0, value - 1);
            }
        }
        global_max_ = top;
    }

    const std::vector<int>& load() const { return load_; }
    int global_peak() const { return global_max_; }
    int day_peak(std::size_t day) const { return day_max_[day]; }
    long long day_overlap(std::size_t day) const { return day_overlap_[day]; }

    void change(std::size_t slot, int delta) {
        const int before = load_[slot];
        const int after = before + delta;
        load_[slot] = after;
        move_in(global_hist_, global_max_, before, after);
        const auto day = static_cast<int>(slot / SLOTS_PER_DAY);
        if (day < days_) {
            const auto d = static_cast<std::size_t>(day);
            move_in(day_hist_[d], day_max_[d], before, after);
            day_overlap_[d] += std::max(0, after - 1) - std::max(0, before - 1);
        }
    }

private:
    static void move_in(std::vector<int>& hist, int& top, int before, int after) {
        if (static_cast<std::size_t>(after) >= hist.size()) {
            hist.resize(static_cast<std::size_t>(after) + 1, 0);
        }
        --hist[static_cast<std::size_t>(before)];
        ++hist[static_cast<std::size_t>(after)];
        if (after > top) {
            top = after;
        } else {
            while (top > 0 && hist[static_cast<std::size_t>(top)] == 0) --top;
        }
    }

    std::vector<int> load_;
    int days_;
    std::vector<int> global_hist_;
    int global_max_ = 0;
    std::vector<int> day_max_;
    std::vector<long long> day_overlap_;
    std::vector<std::vector<int>> day_hist_;
};

using Score = std::array<long long, 8>;

// Scores the candidate offsets of one group against the working load. A
// candidate is measured over its own slots only: adding load can only raise a
// day's peak and overlap, so both follow from the day's current values and
// the candidate's slots. Every measure only grows while slots are added, which
// lets a candidate stop as soon as it fails the day guard or can no longer
// beat the best score so far.
class CandidateScorer {
public:
    CandidateScorer(const LoadState& state, const std::vector<std::uint8_t>& zcron_mask,
                    const std::vector<int>& reference_peak,
                    const std::vector<long long>& reference_overlap, const Scenario& scenario)
        : state_(state),
          mask_(zcron_mask),
          reference_peak_(reference_peak),
          reference_overlap_(reference_overlap),
          scenario_(scenario),
          slot_count_(static_cast<long long>(zcron_mask.size())),
          days_(static_cast<long long>(reference_peak.size())),
          counts_(zcron_mask.size(), 0),
          day_stamp_(reference_peak.size(), 0),
          day_after_peak_(reference_peak.size(), 0),
          day_overlap_delta_(reference_peak.size(), 0) {}

    // Starts the scoring of one group; `base_peak` is the working peak with
    // the group removed.
    void begin_group(int base_peak, int priority) {
        base_peak_ = base_peak;
        priority_ = priority;
        has_best_ = false;
    }

    // Measures `offset` with its slot ranges; keeps it when it passes the day
    // guard and scores strictly better than the best so far. Returns false
    // when the candidate was given up before its last range.
    template <class Ranges>
    bool consider(int offset, const Ranges& for_each_range, bool disjoint) {
        const long long magnitude = std::abs(offset);
        tail_ = {magnitude * (6 - priority_), magnitude, offset != 0 ? 1 : 0, offset};
        measures_ = {base_peak_, 0, 0, 0};
        if (has_best_ && dominated()) return true;
        ++stamp_;
        bool alive = true;
        if (disjoint) {
            for_each_range([&](long long first, long long end) {
                alive = add_single_range(first, end) && !(has_best_ && dominated());
                return alive;
            });
            if (!alive) return false;
        } else {
            touched_.clear();
            for_each_range([&](long long first, long long end) {
                for (long long slot = std::max(first, 0LL); slot < std::min(end, slot_count_);
                     ++slot) {
                    if (counts_[static_cast<std::size_t>(slot)]++ == 0) touched_.push_back(slot);
                }
                return true;
            });
            for (const long long slot : touched_) {
                if (alive) {
                    alive = add_slot(slot, counts_[static_cast<std::size_t>(slot)]) &&
                            !(has_best_ && dominated());
                }
                counts_[static_cast<std::size_t>(slot)] = 0;
            }
        }
        if (!alive) return true;
        const Score score = full_score();
        if (!has_best_ || score < best_) {
            best_ = score;
            best_offset_ = offset;
            has_best_ = true;
        }
        return true;
    }

    std::optional<int> best_offset() const {
        return has_best_ ? std::optional<int>(best_offset_) : std::nullopt;
    }

private:
    // Adds one run to every slot of [first, end), a day at a time; false when
    // a day fails the guard. With a count of 1 the measures reduce to sums of
    // the working load: overlap grows where the slot was busy, squares by
    // 2 x load + 1.
    bool add_single_range(long long first, long long end) {
        first = std::max(first, 0LL);
        end = std::min(end, slot_count_);
        const int* load = state_.load().data();
        const std::uint8_t* mask = mask_.data();
        while (first < end) {
            const long long day = first / SLOTS_PER_DAY;
            const long long stop = std::min(end, (day + 1) * SLOTS_PER_DAY);
            int top = 0;
            long long busy = 0, square = 0, hits = 0;
            for (long long slot = first; slot < stop; ++slot) {
                const int before = load[slot];
                top = std::max(top, before);
                busy += before >= 1 ? 1 : 0;
                square += 2LL * before + 1;
                hits += mask[slot];
            }
            const int after_top = top + 1;
            measures_[PEAK] = std::max<long long>(measures_[PEAK], after_top);
            measures_[OVERLAP_DELTA] += busy;
            measures_[ZCRON_HITS] += hits;
            measures_[SQUARE_DELTA] += square;
            if (day < days_ && !day_passes(static_cast<std::size_t>(day), after_top, busy))
                return false;
            first = stop;
        }
        return true;
    }

    // Adds a day's share of the candidate and tests the day guard: the day's
    // peak and overlap with the candidate may not exceed the unshifted ones.
    bool day_passes(std::size_t d, int after_peak, long long overlap_step) {
        if (day_stamp_[d] != stamp_) {
            day_stamp_[d] = stamp_;
            day_after_peak_[d] = 0;
            day_overlap_delta_[d] = 0;
        }
        day_after_peak_[d] = std::max(day_after_peak_[d], after_peak);
        day_overlap_delta_[d] += overlap_step;
        return std::max(state_.day_peak(d), day_after_peak_[d]) <= reference_peak_[d] &&
               state_.day_overlap(d) + day_overlap_delta_[d] <= reference_overlap_[d];
    }

    bool add_slot(long long slot, int count) {
        const auto index = static_cast<std::size_t>(slot);
        const int before = state_.load()[index];
        const int after = before + count;
        const long long overlap_step = std::max(0, after - 1) - std::max(0, before - 1);
        measures_[PEAK] = std::max<long long>(measures_[PEAK], after);
        measures_[OVERLAP_DELTA] += overlap_step;
        measures_[ZCRON_HITS] += mask_[index] ? count : 0;
        measures_[SQUARE_DELTA] +=
            static_cast<long long>(after) * after - static_cast<long long>(before) * before;
        const long long day = slot / SLOTS_PER_DAY;
        return day >= days_ || day_passes(static_cast<std::size_t>(day), after, overlap_step);
    }

    Score full_score() const {
        Score score{};
        for (std::size_t i = 0; i < 4; ++i) {
            score[i] = measures_[static_cast<std::size_t>(scenario_.ranking[i])];
        }
        for (std::size_t i = 0; i < 4; ++i) score[4 + i] = tail_[i];
        return score;
    }

    // True when the measures so far already make this candidate lose to the
    // best: they are lower bounds of the final measures, so a candidate that
    // is no better in any of the four and worse overall can only stay worse.
    bool dominated() const {
        bool worse = false;  // lexicographically, decided at the first difference
        bool decided = false;
        for (std::size_t i = 0; i < 4; ++i) {
            const long long value = measures_[static_cast<std::size_t>(scenario_.ranking[i])];
            if (value < best_[i]) return false;
            if (!decided && value != best_[i]) {
                worse = true;
                decided = true;
            }
        }
        if (decided) return worse;
        for (std::size_t i = 0; i < 4; ++i) {
            if (tail_[i] != best_[4 + i]) return tail_[i] > best_[4 + i];
        }
        return false;
    }

    const LoadState& state_;
    const std::vector<std::uint8_t>& mask_;
    const std::vector<int>& reference_peak_;
    const std::vector<long long>& reference_overlap_;
    const Scenario& scenario_;
    long long slot_count_;
    long long days_;
    std::vector<int> counts_;
    std::vector<long long> touched_;
    std::vector<unsigned> day_stamp_;
    std::vector<int> day_after_peak_;
    std::vector<long long> day_overlap_delta_;
    unsigned stamp_ = 0;
    int base_peak_ = 0;
    int priority_ = DEFAULT_PRIORITY;
    std::array<long long, 4> measures_{};
    std::array<long long, 4> tail_{};
    bool has_best_ = false;
    Score best_{};
    int best_offset_ = 0;
};

bool event_bound_trigger(std::string_view trigger) {
    static constexpr std::array<std::string_view, 5> MARKERS = {
        "systemstart", "anmeldung", "ereignis", "leerlauf", "arbeitsstation"};
    const std::string folded = util::case_fold(trigger);
    return std::any_of(MARKERS.begin(), MARKERS.end(), [&](std::string_view marker) {
        return folded.find(marker) != std::string::npos;
    });
}

// Remembers what was worked out for a text: trigger texts, task ids and names
// repeat for every run of a task.
template <class Value>
class TextCache {
public:
    template <class Compute>
    const Value& get(const std::string& key, Compute compute) {
        auto it = values_.find(key);
        if (it == values_.end()) it = values_.emplace(key, compute(key)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, Value> values_;
};

// ---------------------------------------------------------------- output

void put(Json& object, const char* key, Json value) {
    // The keys of a plan row are distinct by construction; appending skips
    // the duplicate search of an ordered object.
    object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

Json slot_array(const std::vector<int>& values, std::size_t first) {
    Json::array_t items;
    items.reserve(SLOTS_PER_DAY);
    for (std::size_t i = 0; i < SLOTS_PER_DAY; ++i) items.emplace_back(values[first + i]);
    return Json(std::move(items));
}

int highest_over(const std::vector<int>& load, SlotRange range) {
    const auto count = static_cast<long long>(load.size());
    int peak = 0;
    for (long long slot = std::max(range.first, 0LL); slot < std::min(range.second, count);
         ++slot) {
        peak = std::max(peak, load[static_cast<std::size_t>(slot)]);
    }
    return peak;
}

bool touches_mask(const std::vector<std::uint8_t>& mask, SlotRange range) {
    const auto count = static_cast<long long>(mask.size());
    for (long long slot = std::max(range.first, 0LL); slot < std::min(range.second, count);
         ++slot) {
        if (mask[static_cast<std::size_t>(slot)]) return true;
    }
    return false;
}

LoadMetrics day_metrics(const std::vector<int>& load, std::size_t day) {
    const auto first = load.begin() + static_cast<std::ptrdiff_t>(day * SLOTS_PER_DAY);
    return metrics(std::vector<int>(first, first + SLOTS_PER_DAY));
}

Json assumptions() {
    Json value = Json::object();
    value["step_minutes"] = OPTIMIZATION_STEP_MINUTES;
    value["maximum_shift_minutes"] = OPTIMIZATION_MAX_SHIFT_MINUTES;
    value["unknown_duration_minutes"] = UNKNOWN_DURATION_SECONDS / 60;
    value["duration_basis"] = "P90, ersatzweise Mittelwert oder fünf Minuten";
    value["zcron_buffer_before_minutes"] = ZCRON_BUFFER_BEFORE_MINUTES;
    value["zcron_buffer_after_minutes"] = ZCRON_BUFFER_AFTER_MINUTES;
    value["same_offset_per_windows_task"] = true;
    value["active_tasks_only"] = true;
    value["writes_scheduler"] = false;
    value["individual_apply_supported"] = true;
    return value;
}

std::vector<int> offsets_for(int max_shift) {
    std::vector<int> offsets{0};
    for (int step = OPTIMIZATION_STEP_MINUTES; step <= max_shift;
         step += OPTIMIZATION_STEP_MINUTES) {
        offsets.push_back(-step);
        offsets.push_back(step);
    }
    return offsets;
}

}  // namespace

// ---------------------------------------------------------------- building blocks

bool event_locked(const Json& row) { return event_bound_trigger(text_of(row, "trigger")); }

std::vector<int> count_slots(const std::vector<SlotRange>& ranges, std::size_t length) {
    std::vector<int> counts(length, 0);
    const auto size = static_cast<long long>(length);
    for (const auto& [first, end] : ranges) {
        for (long long slot = std::max(first, 0LL); slot < std::min(end, size); ++slot) {
            ++counts[static_cast<std::size_t>(slot)];
        }
    }
    return counts;
}

LoadMetrics metrics(const std::vector<int>& counts) {
    LoadMetrics result;
    for (const int count : counts) {
        result.peak = std::max(result.peak, count);
        result.overlap_minutes += std::max(0, count - 1);
    }
    result.overlap_minutes *= OPTIMIZATION_STEP_MINUTES;
    return result;
}

std::optional<int> clock_minutes(const Json& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : util::value_text(value);
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto hour = parse_integer_text(std::string_view(text).substr(0, colon));
    const auto minute = parse_integer_text(std::string_view(text).substr(colon + 1));
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
        return std::nullopt;
    }
    return static_cast<int>(*hour * 60 + *minute);
}

bool inside_clock_window(int minute, int start, int end) {
    if (start <= end) return start <= minute && minute <= end;
    return minute >= start || minute <= end;
}

bool rule_allows(LocalDateTime when, const Json& rule) {
    const auto fields = util::civil_fields(when);
    return read_rule(rule).allows_minute(fields.hour * 60 + fields.minute);
}


// ---------------------------------------------------------------- planner steps

namespace {

const Scenario& scenario_named(std::string_view name) {
    const auto it = std::find_if(SCENARIOS.begin(), SCENARIOS.end(),
                                 [&](const Scenario& s) { return s.name == name; });
    if (it == SCENARIOS.end()) {
        throw std::invalid_argument("Unbekanntes Optimierungsszenario");
    }
    return *it;
}

// The rules by task id, each read once: an ordered object finds keys by
// linear search, and every run of a task asks for the same rule.
class RuleBook {
public:
    explicit RuleBook(const Json& rules) {
        if (rules.is_object()) {
            for (const auto& [task_id, rule] : rules.items()) {
                if (rule.is_object()) rule_of_.emplace(task_id, &rule);
            }
        }
    }

    // The rule of a task; a task without one gets the defaults.
    const RuleView& rule_for(const std::string& task_id) {
        static const Json EMPTY_RULE = Json::object();
        return views_.get(task_id, [&](const std::string& key) {
            const auto it = rule_of_.find(key);
            return read_rule(it == rule_of_.end() ? EMPTY_RULE : *it->second);
        });
    }

private:
    std::unordered_map<std::string, const Json*> rule_of_;
    TextCache<RuleView> views_;
};

// Case-folded texts for sorting; the references stay valid as long as the
// cache lives.
class FoldCache {
public:
    const std::string& operator()(const std::string& text) {
        return folded_.get(text, [](const std::string& key) { return util::case_fold(key); });
    }

private:
    TextCache<std::string> folded_;
};

// The runs the planner can place, in input order: object rows with a
// readable start, from Windows or Z-Cron, of an active task when a set of
// them is given. Each gets the duration it is planned with: P90, else the
// average, else the assumed figure.
std::vector<Run> usable_runs(const std::vector<Json>& rows,
                             const std::optional<std::set<std::string>>& active_task_ids) {
    std::vector<Run> runs;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const auto start_it = row.find("start");
        if (start_it == row.end()) continue;
        const auto start = util::parse_datetime(*start_it);
        if (!start) continue;
        Run run;
        run.source = text_of(row, "source");
        if (run.source != WINDOWS_SOURCE && run.source != ZCRON_SOURCE) continue;
        run.task_id = text_of(row, "task_id");
        if (active_task_ids && !active_task_ids->contains(run.task_id)) continue;
        run.row = &row;
        run.start = *start;
        run.zcron = run.source == ZCRON_SOURCE;
        run.task_name = text_of(row, "task_name");
        if (const auto p90 = positive_number(row, "p90_duration_seconds")) {
            run.duration = *p90;
            run.basis = "P90";
        } else if (const auto average = positive_number(row, "average_duration_seconds")) {
            run.duration = *average;
            run.basis = "Mittelwert";
        } else {
            run.duration = UNKNOWN_DURATION_SECONDS;
            run.basis = "Ersatzwert";
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

// The summary of a plan without a single usable run.
Json empty_summary(const Scenario& scenario) {
    Json summary = Json::object();
    summary["read_only"] = true;
    summary["scenario"] = std::string(scenario.name);
    summary["scenario_label"] = std::string(scenario.label);
    summary["algorithm"] = "Keine berechenbaren aktiven Termine vorhanden.";
    summary["assumptions"] = {{"writes_scheduler", false}, {"individual_apply_supported", true}};
    summary["totals"] = Json::object();
    summary["days"] = Json::array();
    return summary;
}

// The days the plan covers.
struct Horizon {
    LocalDateTime first_day{};
    int days = 1;
    std::size_t slot_count = 0;  // the days and one spill-over day
};

// Whole days from the earliest start's midnight, plus one spill-over day for
// runs that last past the last midnight. `runs` is not empty.
Horizon horizon_of(const std::vector<Run>& runs) {
    LocalDateTime earliest = runs.front().start;
    LocalDateTime latest = runs.front().start;
    for (const Run& run : runs) {
        earliest = std::min(earliest, run.start);
        latest = std::max(latest, run.start);
    }
    Horizon horizon;
    horizon.first_day = util::start_of_day(earliest);
    const LocalDateTime last_day = util::start_of_day(latest) + std::chrono::days(1);
    horizon.days = std::max(
        1,
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::days>(last_day - horizon.first_day).count()));
    horizon.slot_count =
        static_cast<std::size_t>(SLOTS_PER_DAY) * static_cast<std::size_t>(horizon.days + 1);
    return horizon;
}

// Adds `delta` to the slots of `range` that lie inside `load`.
void add_to_slots(std::vector<int>& load, SlotRange range, int delta) {
    for (long long slot = std::max(range.first, 0LL);
         slot < std::min(range.second, static_cast<long long>(load.size())); ++slot) {
        load[static_cast<std::size_t>(slot)] += delta;
    }
}

// Every run at its scanned start, and what may move.
struct ScannedLoad {
    std::vector<int> unshifted;            // runs per slot
    std::vector<std::uint8_t> zcron_mask;  // 1 in the Z-Cron protective slots
    std::vector<Group> groups;             // the movable runs, one group per Windows task
    long long fixed_by_user = 0;           // runs a rule keeps in place
};

// Places every run at its scanned start and sorts it: Z-Cron runs and runs
// of event-bound triggers or fixed rules stay where they are, the others
// join the group of their task.
ScannedLoad place_runs(std::vector<Run>& runs, const Horizon& horizon, RuleBook& rules) {
    ScannedLoad scanned;
    scanned.unshifted.assign(horizon.slot_count, 0);
    scanned.zcron_mask.assign(horizon.slot_count, 0);
    std::unordered_map<std::string, int> group_of;
    TextCache<bool> event_bound;
    for (Run& run : runs) {
        run.start_us = (run.start - horizon.first_day).count();
        run.time_of_day_us = (run.start - util::start_of_day(run.start)).count();
        run.day = static_cast<int>(run.start_us / MICROS_PER_DAY);
        const SlotRange slots = run_slots(run, run.start_us);
        add_to_slots(scanned.unshifted, slots, 1);
        const RuleView& view = rules.rule_for(run.task_id);
        run.priority = view.priority;
        if (run.zcron) {
            run.fixed_status = STATUS_ZCRON;
            for (long long slot = std::max(slots.first, 0LL);
                 slot < std::min(slots.second, static_cast<long long>(horizon.slot_count));
                 ++slot) {
                scanned.zcron_mask[static_cast<std::size_t>(slot)] = 1;
            }
        } else if (event_bound.get(text_of(*run.row, "trigger"), [](const std::string& trigger) {
                       return event_bound_trigger(trigger);
                   })) {
            run.fixed_status = STATUS_EVENT;
        } else if (view.fixed) {
            run.fixed_status = STATUS_USER;
            ++scanned.fixed_by_user;
        } else {
            std::string key = run.task_id.empty() ? run.source + '\0' + run.task_name : run.task_id;
            auto [it, inserted] = group_of.emplace(key, static_cast<int>(scanned.groups.size()));
            if (inserted) {
                Group group;
                group.key = std::move(key);
                group.rule = view;
                scanned.groups.push_back(std::move(group));
            }
            run.group = it->second;
            scanned.groups[static_cast<std::size_t>(run.group)].runs.push_back(
                static_cast<std::size_t>(&run - runs.data()));
        }
    }
    return scanned;
}

// The order in which the groups are placed: priority first, then the
// heaviest and largest groups, then the key; equal keys keep their first
// appearance. Sets each group's impact on the way.
std::vector<std::size_t> placing_order(std::vector<Group>& groups, const std::vector<Run>& runs,
                                       FoldCache& fold) {
    std::vector<std::string> folded_keys;
    for (Group& group : groups) {
        for (const std::size_t index : group.runs) group.impact += runs[index].duration;
        folded_keys.push_back(fold(group.key));
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Group& ga = groups[a];
        const Group& gb = groups[b];
        if (ga.rule.priority != gb.rule.priority) return ga.rule.priority < gb.rule.priority;
        if (ga.impact != gb.impact) return ga.impact > gb.impact;
        if (ga.runs.size() != gb.runs.size()) return ga.runs.size() > gb.runs.size();
        return folded_keys[a] < folded_keys[b];
    });
    return order;
}

// What the candidate loop needs of a group, computed once: the range of its
// times of day, its distinct minutes, its slot ranges at offset 0 and which
// of them move slot for slot, its candidate offsets.
void prepare_candidates(Group& group, const std::vector<Run>& runs) {
    group.min_time_of_day = MICROS_PER_DAY;
    group.max_time_of_day = 0;
    for (const std::size_t index : group.runs) {
        const Run& run = runs[index];
        group.min_time_of_day = std::min(group.min_time_of_day, run.time_of_day_us);
        group.max_time_of_day = std::max(group.max_time_of_day, run.time_of_day_us);
        group.minutes.push_back(static_cast<int>(run.time_of_day_us / MICROS_PER_MINUTE));
        group.base.push_back(run_slots(run, run.start_us));
        const bool exact = run.start_us % MICROS_PER_SECOND == 0 &&
                           std::fabs(static_cast<double>(run.start_us)) < 1e15 &&
                           run.duration == std::floor(run.duration) && run.duration < 1e12;
        group.exact.push_back(exact ? 1 : 0);
        group.all_exact = group.all_exact && exact;
    }
    group.offsets = offsets_for(group.rule.max_shift);
    group.visit_order.resize(group.runs.size());
    for (std::size_t i = 0; i < group.runs.size(); ++i) group.visit_order[i] = i;
    std::sort(group.minutes.begin(), group.minutes.end());
    group.minutes.erase(std::unique(group.minutes.begin(), group.minutes.end()),
                        group.minutes.end());
    if (group.all_exact) {
        std::vector<SlotRange> sorted = group.base;
        std::sort(sorted.begin(), sorted.end());
        group.disjoint = true;
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i].first < sorted[i - 1].second) group.disjoint = false;
        }
    }
}

// Per horizon day, the peak and overlap of the unshifted load: the day guard
// lets no day end up worse than that.
struct DayReference {
    std::vector<int> peak;
    std::vector<long long> overlap;
};

DayReference day_reference(const std::vector<int>& unshifted, int days) {
    DayReference reference{std::vector<int>(static_cast<std::size_t>(days)),
                           std::vector<long long>(static_cast<std::size_t>(days))};
    for (std::size_t day = 0; day < static_cast<std::size_t>(days); ++day) {
        int peak = 0;
        long long overlap = 0;
        for (std::size_t i = 0; i < SLOTS_PER_DAY; ++i) {
            const int value = unshifted[day * SLOTS_PER_DAY + i];
            peak = std::max(peak, value);
            overlap += std::max(0, value - 1);
        }
        reference.peak[day] = peak;
        reference.overlap[day] = overlap;
    }
    return reference;
}

// Adds (`delta` +1) or removes (-1) the runs of a group at `offset` minutes
// in the working load.
void apply_offset(LoadState& state, const Group& group, const std::vector<Run>& runs, int offset,
                  int delta) {
    const auto slot_count = static_cast<long long>(state.load().size());
    const std::int64_t shift = offset * MICROS_PER_MINUTE;
    const long long slot_shift = offset / OPTIMIZATION_STEP_MINUTES;
    for (std::size_t i = 0; i < group.runs.size(); ++i) {
        const Run& run = runs[group.runs[i]];
        SlotRange range = group.exact[i] ? SlotRange{group.base[i].first + slot_shift,
                                                     group.base[i].second + slot_shift}
                                         : run_slots(run, run.start_us + shift);
        for (long long slot = std::max(range.first, 0LL); slot < std::min(range.second, slot_count);
             ++slot) {
            state.change(static_cast<std::size_t>(slot), delta);
        }
    }
}

// Lets the scorer measure every candidate offset of a group that keeps each
// run on its calendar date (and so inside the horizon) and starts it at a
// minute its rule allows.
void score_candidates(CandidateScorer& scorer, Group& group, const std::vector<Run>& runs) {
    for (const int offset : group.offsets) {
        const std::int64_t shift = offset * MICROS_PER_MINUTE;
        if (group.min_time_of_day + shift < 0 || group.max_time_of_day + shift >= MICROS_PER_DAY) {
            continue;
        }
        const bool allowed =
            std::all_of(group.minutes.begin(), group.minutes.end(),
                        [&](int minute) { return group.rule.allows_minute(minute + offset); });
        if (!allowed) continue;
        const long long slot_shift = offset / OPTIMIZATION_STEP_MINUTES;
        std::size_t stopped_at = 0;
        const auto ranges = [&](auto&& visit) {
            for (std::size_t k = 0; k < group.visit_order.size(); ++k) {
                const std::size_t i = group.visit_order[k];
                SlotRange range{group.base[i].first + slot_shift,
                                group.base[i].second + slot_shift};
                if (!group.exact[i]) {
                    const Run& run = runs[group.runs[i]];
                    range = run_slots(run, run.start_us + shift);
                }
                if (!visit(range.first, range.second)) {
                    stopped_at = k;
                    return;
                }
            }
        };
        if (!scorer.consider(offset, ranges, group.disjoint) && stopped_at > 0) {
            std::swap(group.visit_order[0], group.visit_order[stopped_at]);
        }
    }
}

// Moves one group after the other, in placing order, to its best offset
// against the load of all others, until a pass changes nothing or the pass
// limit is reached.
void choose_offsets(std::vector<Group>& groups, const std::vector<std::size_t>& order,
                    const std::vector<Run>& runs, LoadState& state, CandidateScorer& scorer) {
    for (int pass = 0; pass < PASS_LIMIT; ++pass) {
        bool changed = false;
        for (const std::size_t group_index : order) {
            Group& group = groups[group_index];
            apply_offset(state, group, runs, group.offset, -1);
            scorer.begin_group(state.global_peak(), group.rule.priority);
            score_candidates(scorer, group, runs);
            if (const auto best = scorer.best_offset(); best && *best != group.offset) {
                group.offset = *best;
                changed = true;
            }
            apply_offset(state, group, runs, group.offset, +1);
        }
        if (!changed) break;
    }
}

// The finished placement the plan's rows and summary are written from.
struct Placement {
    const Scenario& scenario;
    const Horizon& horizon;
    const ScannedLoad& scanned;
    const std::vector<int>& final_load;
};

// What the plan rows count, in total and per horizon day.
struct RowCounts {
    std::vector<long long> moved_per_day;
    std::vector<long long> zcron_per_day;
    long long moved = 0;
    long long zcron = 0;
    long long rule_broken = 0;
};

// The status of a run at its group's final offset. A run left in place is
// only "unchanged" when its own time is one its rule allows.
const char* status_of(const Run& run, const Group* group, int offset) {
    if (run.fixed_status) return run.fixed_status;
    if (offset != 0) return STATUS_MOVED;
    if (group != nullptr) {
        const auto fields = util::civil_fields(run.start);
        if (!group->rule.allows_minute(fields.hour * 60 + fields.minute)) {
            return STATUS_RULE_BROKEN;
        }
    }
    return STATUS_UNCHANGED;
}

// The plan row of one run.
Json plan_row(const Run& run, int offset, const char* status, const std::string& proposed,
              const Placement& placed) {
    const Json& row = *run.row;
    const SlotRange scanned_slots = run_slots(run, run.start_us);
    const SlotRange proposed_slots = run_slots(run, run.start_us + offset * MICROS_PER_MINUTE);
    const bool windows = run.source == WINDOWS_SOURCE;
    const auto index_it = row.find("trigger_index");
    const bool has_index =
        index_it != row.end() && !index_it->is_null() &&
        !(index_it->is_string() && index_it->get_ref<const std::string&>().empty());
    const std::vector<std::uint8_t>& zcron_mask = placed.scanned.zcron_mask;

    const std::string original = util::format_iso(run.start);
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(22);  // the number of plan row keys
    put(out, "date", original.substr(0, 10));
    put(out, "original_start", original);
    put(out, "proposed_start", proposed);
    put(out, "shift_minutes", offset);
    put(out, "estimated_duration_seconds", run.duration);
    put(out, "duration_basis", run.basis);
    put(out, "original_concurrency", highest_over(placed.scanned.unshifted, scanned_slots));
    put(out, "proposed_concurrency", highest_over(placed.final_load, proposed_slots));
    put(out, "zcron_conflict_before",
        windows && touches_mask(zcron_mask, scanned_slots) ? "Ja" : "Nein");
    put(out, "zcron_conflict_after",
        windows && touches_mask(zcron_mask, proposed_slots) ? "Ja" : "Nein");
    put(out, "status", status);
    put(out, "source", copied(row, "source"));
    put(out, "task_name", copied(row, "task_name"));
    put(out, "trigger", copied(row, "trigger"));
    put(out, "trigger_index", copied(row, "trigger_index"));
    put(out, "trigger_id", copied(row, "trigger_id"));
    put(out, "trigger_boundary", copied(row, "trigger_boundary"));
    put(out, "priority", run.priority);
    put(out, "constraint", constraint_for(status));
    put(out, "task_id", copied(row, "task_id"));
    put(out, "scenario", std::string(placed.scenario.name));
    put(out, "apply_action",
        status == std::string_view(STATUS_MOVED) && windows && has_index ? "In Windows übernehmen …"
                                                                         : "");
    return out;
}

// One plan row per run, sorted by proposed start, then source and task name
// case-folded; equal keys keep the input order. Counts the moved Windows
// runs and the Z-Cron runs into `counts`.
std::vector<Json> plan_rows(const std::vector<Run>& runs, const Placement& placed, FoldCache& fold,
                            RowCounts& counts) {
    struct Entry {
        Json row;
        std::string proposed;
        const std::string* source_key;
        const std::string* name_key;
    };
    std::vector<Entry> entries;
    entries.reserve(runs.size());
    const auto days = static_cast<std::size_t>(placed.horizon.days);
    counts.moved_per_day.assign(days, 0);
    counts.zcron_per_day.assign(days, 0);
    for (const Run& run : runs) {
        const Group* group =
            run.group >= 0 ? &placed.scanned.groups[static_cast<std::size_t>(run.group)] : nullptr;
        const int offset = group != nullptr ? group->offset : 0;
        const char* status = status_of(run, group, offset);
        Entry entry;
        entry.proposed = util::format_iso(run.start + std::chrono::minutes(offset));
        entry.source_key = &fold(run.source);
        entry.name_key = &fold(run.task_name);
        entry.row = plan_row(run, offset, status, entry.proposed, placed);
        entries.push_back(std::move(entry));

        const auto day = static_cast<std::size_t>(run.day);
        if (run.source == WINDOWS_SOURCE && offset != 0) {
            ++counts.moved;
            ++counts.moved_per_day[day];
        }
        if (run.zcron) {
            ++counts.zcron;
            ++counts.zcron_per_day[day];
        }
        if (status == STATUS_RULE_BROKEN) ++counts.rule_broken;
    }
    std::vector<std::size_t> row_order(entries.size());
    for (std::size_t i = 0; i < row_order.size(); ++i) row_order[i] = i;
    std::stable_sort(row_order.begin(), row_order.end(), [&](std::size_t a, std::size_t b) {
        const Entry& ea = entries[a];
        const Entry& eb = entries[b];
        if (ea.proposed != eb.proposed) return ea.proposed < eb.proposed;
        if (*ea.source_key != *eb.source_key) return *ea.source_key < *eb.source_key;
        return *ea.name_key < *eb.name_key;
    });
    std::vector<Json> rows;
    rows.reserve(entries.size());
    for (const std::size_t i : row_order) rows.push_back(std::move(entries[i].row));
    return rows;
}

// The plan's totals over the whole horizon.
Json plan_totals(const Placement& placed, const RowCounts& counts, const Json& rules) {
    const std::vector<int>& unshifted = placed.scanned.unshifted;
    const std::vector<int>& final_load = placed.final_load;
    const std::size_t horizon_slots = static_cast<std::size_t>(placed.horizon.days) * SLOTS_PER_DAY;
    const LoadMetrics before = metrics(std::vector<int>(
        unshifted.begin(), unshifted.begin() + static_cast<std::ptrdiff_t>(horizon_slots)));
    const LoadMetrics after = metrics(std::vector<int>(
        final_load.begin(), final_load.begin() + static_cast<std::ptrdiff_t>(horizon_slots)));
    long long moved_groups = 0;
    for (const Group& group : placed.scanned.groups) moved_groups += group.offset != 0 ? 1 : 0;

    Json totals = Json::object();
    totals["peak_before"] = before.peak;
    totals["peak_after"] = after.peak;
    totals["overlap_minutes_before"] = before.overlap_minutes;
    totals["overlap_minutes_after"] = after.overlap_minutes;
    totals["moved_windows_tasks"] = moved_groups;
    totals["movable_windows_tasks"] = static_cast<long long>(placed.scanned.groups.size());
    totals["moved_windows_occurrences"] = counts.moved;
    totals["fixed_zcron_occurrences"] = counts.zcron;
    totals["fixed_by_user_occurrences"] = placed.scanned.fixed_by_user;
    totals["configured_rules"] = static_cast<long long>(rules.is_object() ? rules.size() : 0);
    totals["rule_breaking_occurrences"] = counts.rule_broken;
    return totals;
}

// Per horizon day: peaks, overlap and load curves before and after, and the
// Z-Cron protective slots.
Json::array_t day_summaries(const Placement& placed, const RowCounts& counts) {
    const std::vector<int>& unshifted = placed.scanned.unshifted;
    const std::vector<int>& final_load = placed.final_load;
    const std::vector<std::uint8_t>& zcron_mask = placed.scanned.zcron_mask;
    Json::array_t day_objects;
    day_objects.reserve(static_cast<std::size_t>(placed.horizon.days));
    for (std::size_t day = 0; day < static_cast<std::size_t>(placed.horizon.days); ++day) {
        const LoadMetrics day_before = day_metrics(unshifted, day);
        const LoadMetrics day_after = day_metrics(final_load, day);
        Json object = Json::object();
        put(object, "date",
            util::format_iso(placed.horizon.first_day + std::chrono::days(day)).substr(0, 10));
        put(object, "peak_before", day_before.peak);
        put(object, "peak_after", day_after.peak);
        put(object, "overlap_minutes_before", day_before.overlap_minutes);
        put(object, "overlap_minutes_after", day_after.overlap_minutes);
        put(object, "moved_windows_occurrences", counts.moved_per_day[day]);
        put(object, "fixed_zcron_occurrences", counts.zcron_per_day[day]);
        put(object, "load_before", slot_array(unshifted, day * SLOTS_PER_DAY));
        put(object, "load_after", slot_array(final_load, day * SLOTS_PER_DAY));
        Json::array_t mask;
        mask.reserve(SLOTS_PER_DAY);
        for (std::size_t i = 0; i < SLOTS_PER_DAY; ++i)
            mask.emplace_back(int{zcron_mask[day * SLOTS_PER_DAY + i]});
        put(object, "zcron_slots", Json(std::move(mask)));
        day_objects.push_back(std::move(object));
    }
    return day_objects;
}

Json plan_summary(const Placement& placed, const RowCounts& counts, const Json& rules) {
    const std::string label = placed.scenario.label;
    Json summary = Json::object();
    summary["read_only"] = true;
    summary["scenario"] = std::string(placed.scenario.name);
    summary["scenario_label"] = label;
    summary["algorithm"] =
        label +
        ": deterministische 5-Minuten-Heuristik mit einheitlichem Versatz je Windows-Aufgabe.";
    summary["assumptions"] = assumptions();
    summary["totals"] = plan_totals(placed, counts, rules);
    summary["days"] = Json(day_summaries(placed, counts));
    return summary;
}

}  // namespace

// ---------------------------------------------------------------- planner

OptimizationPlan build_optimization_plan(
    const std::vector<Json>& rows, std::string_view scenario_name, const Json& rules,
    const std::optional<std::set<std::string>>& active_task_ids) {
    const Scenario& scenario = scenario_named(scenario_name);
    std::vector<Run> runs = usable_runs(rows, active_task_ids);
    OptimizationPlan plan;
    if (runs.empty()) {
        plan.summary = empty_summary(scenario);
        return plan;
    }

    const Horizon horizon = horizon_of(runs);
    RuleBook rule_book(rules);
    ScannedLoad scanned = place_runs(runs, horizon, rule_book);
    FoldCache fold;
    const std::vector<std::size_t> order = placing_order(scanned.groups, runs, fold);
    for (Group& group : scanned.groups) prepare_candidates(group, runs);

    const DayReference reference = day_reference(scanned.unshifted, horizon.days);
    LoadState state(scanned.unshifted, horizon.days);
    CandidateScorer scorer(state, scanned.zcron_mask, reference.peak, reference.overlap, scenario);
    choose_offsets(scanned.groups, order, runs, state, scorer);

    const Placement placed{scenario, horizon, scanned, state.load()};
    RowCounts counts;
    plan.rows = plan_rows(runs, placed, fold, counts);
    plan.summary = plan_summary(placed, counts, rules);
    return plan;
}

}  // namespace planwarte::analysis
