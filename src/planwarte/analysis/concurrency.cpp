#include "planwarte/analysis/concurrency.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::analysis {

using util::Json;

namespace {

constexpr std::string_view UNKNOWN_TASK = "Unbekannte Aufgabe";
constexpr std::string_view UNKNOWN_SOURCE = "Unbekannt";
constexpr std::string_view LIST_SEPARATOR = "; ";

// Microseconds since the epoch of the local calendar.
using Micros = std::int64_t;

Micros to_micros(util::LocalDateTime value) { return value.time_since_epoch().count(); }

std::string iso_text(Micros value) {
    return util::format_iso(util::LocalDateTime{util::Microseconds{value}});
}

const Micros LATEST_MICROS = to_micros(*util::make_datetime(9999, 12, 31, 23, 59, 59, 999999));

// The distinct texts (sources, task names, task ids) of one call, each held
// once with its lower-cased and case-folded forms and, after rank(), with
// numbers that order them, so that sorting runs compares integers. Few tasks
// give many runs, so all this is done per task rather than per run.
class TextTable {
public:
    struct Entry {
        std::string text;
        std::string lower;
        std::string folded;
        std::uint32_t lower_rank = 0;   // equal for equal lower-cased forms
        std::uint32_t lower_order = 0;  // by lower-cased form, then by the text
        std::uint32_t fold_rank = 0;    // equal for equal case-folded forms
        std::uint32_t text_order = 0;   // by the text itself
    };

    std::uint32_t intern(std::string_view text) {
        const auto found = ids_.find(text);
        if (found != ids_.end()) {
            return found->second;
        }
        const auto id = static_cast<std::uint32_t>(entries_.size());
        Entry entry;
        entry.text = text;
        entry.lower = util::to_lower(text);
        entry.folded = util::case_fold(text);
        entries_.push_back(std::move(entry));
        ids_.emplace(entries_.back().text, id);
        return id;
    }

    // A text field of a row in its text form; `fallback` when the field is
    // missing or false.
    std::uint32_t intern_field(const Json* value, std::string_view fallback) {
        if (value == nullptr || !is_truthy(*value)) {
            return intern(fallback);
        }
        if (value->is_string()) {
            return intern(value->get_ref<const std::string&>());
        }
        return intern(util::value_text(*value));
    }

    const Entry& operator[](std::uint32_t id) const { return entries_[id]; }

    // Sets the order numbers of all entries.
    void rank() {
        std::vector<Entry*> sorted;
        sorted.reserve(entries_.size());
        for (Entry& entry : entries_) {
            sorted.push_back(&entry);
        }
        const auto number = [&sorted](auto less, auto equal, std::uint32_t Entry::*rank) {
            std::sort(sorted.begin(), sorted.end(), less);
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                sorted[i]->*rank =
                    i == 0 ? 0 : sorted[i - 1]->*rank + (equal(*sorted[i - 1], *sorted[i]) ? 0 : 1);
            }
        };
        const auto never = [](const Entry&, const Entry&) { return false; };
        number([](const Entry* a, const Entry* b) { return a->text < b->text; }, never,
               &Entry::text_order);
        number(
            [](const Entry* a, const Entry* b) {
                return std::tie(a->lower, a->text) < std::tie(b->lower, b->text);
            },
            never, &Entry::lower_order);
        number([](const Entry* a, const Entry* b) { return a->lower < b->lower; },
               [](const Entry& a, const Entry& b) { return a.lower == b.lower; },
               &Entry::lower_rank);
        number([](const Entry* a, const Entry* b) { return a->folded < b->folded; },
               [](const Entry& a, const Entry& b) { return a.folded == b.folded; },
               &Entry::fold_rank);
    }

private:
    std::deque<Entry> entries_;  // stable addresses for the views in ids_
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// The half-open interval of one taking part row and the ids of its texts.
struct Interval {
    Micros start = 0;
    Micros end = 0;
    std::uint32_t row = 0;
    std::uint32_t source = 0;
    std::uint32_t name = 0;
    std::uint32_t task_id = 0;
};

// The members of a row that the analysis reads. Each row is scanned once:
// an object's members sit in a list that every lookup would walk again.
struct RowFields {
    const Json* start = nullptr;
    const Json* end = nullptr;
    const Json* duration = nullptr;
    const Json* excluded = nullptr;
    const Json* source = nullptr;
    const Json* name = nullptr;
    const Json* task_id = nullptr;
};

RowFields row_fields(const Json& row, std::string_view duration_field) {
    RowFields fields;
    for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
        const std::string_view name = key;
        if (name == duration_field) {
            fields.duration = &value;
        }
        if (name == "start") {
            fields.start = &value;
        } else if (name == "end") {
            fields.end = &value;
        } else if (name == "conflict_excluded") {
            fields.excluded = &value;
        } else if (name == "source") {
            fields.source = &value;
        } else if (name == "task_name") {
            fields.name = &value;
        } else if (name == "task_id") {
            fields.task_id = &value;
        }
    }
    return fields;
}

std::optional<Micros> parse_time(const Json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const auto parsed = util::parse_iso_local(value->get_ref<const std::string&>());
    if (!parsed) {
        return std::nullopt;
    }
    return to_micros(*parsed);
}

bool is_excluded(const Json* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->is_string()) {
        return value->get_ref<const std::string&>() == "Ja";
    }
    // true and any number equal to it (1, 1.0).
    return (value->is_boolean() || value->is_number()) && json_to_double(*value) == 1.0;
}

// The end of a row's interval, or nullopt when the row has no usable
// duration.
std::optional<Micros> interval_end(const RowFields& fields, Micros start, bool fallback_to_end) {
    if (fields.duration != nullptr) {
        const auto seconds = json_to_double(*fields.duration);
        if (seconds && std::isfinite(*seconds) && *seconds > 0) {
            const double micros = std::nearbyint(*seconds * 1e6);
            if (micros >= 1 && micros <= static_cast<double>(LATEST_MICROS - start)) {
                return start + static_cast<Micros>(micros);
            }
        }
    }
    if (fallback_to_end) {
        const auto end = parse_time(fields.end);
        if (end && *end > start) {
            return end;
        }
    }
    return std::nullopt;
}

// The intervals of all taking part rows, in row order. Their texts go into
// `texts` while the row is at hand (the task id only when `with_task_id`).
std::vector<Interval> collect_intervals(const std::vector<Json>& rows,
                                        std::string_view duration_field, bool fallback_to_end,
                                        TextTable& texts, bool with_task_id) {
    std::vector<Interval> intervals;
    intervals.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Json& row = rows[index];
        if (!row.is_object()) {
            continue;
        }
        const RowFields fields = row_fields(row, duration_field);
        if (is_excluded(fields.excluded)) {
            continue;
        }
        const auto start = parse_time(fields.start);
        if (!start) {
            continue;
        }
        const auto end = interval_end(fields, *start, fallback_to_end);
        if (!end) {
            continue;
        }
        Interval interval;
        interval.start = *start;
        interval.end = *end;
        interval.row = static_cast<std::uint32_t>(index);
        interval.source = texts.intern_field(fields.source, UNKNOWN_SOURCE);
        interval.name = texts.intern_field(fields.name, UNKNOWN_TASK);
        if (with_task_id) {
            interval.task_id = texts.intern_field(fields.task_id, "");
        }
        intervals.push_back(interval);
    }
    texts.rank();
    return intervals;
}

// A start or an end of an interval. Sorted by time, then ends before starts,
// then by interval index (which follows the row order).
struct Event {
    Micros time;
    std::uint32_t key;  // the kind in the top bit (0 = end, 1 = start), then the index
};
constexpr std::uint32_t START_BIT = 1U << 31;

std::vector<Event> sorted_events(const std::vector<Interval>& intervals) {
    std::vector<Event> events;
    events.reserve(intervals.size() * 2);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        events.push_back({intervals[i].start, index | START_BIT});
        events.push_back({intervals[i].end, index});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time < b.time : a.key < b.key;
    });
    return events;
}

// Walks the distinct event times in ascending order. At each time every
// interval that ends there leaves the active set and every interval that
// starts there joins it; then `segment(time, next, active)` sees the set that
// holds from `time` up to the next event time (nullopt at the last time,
// which opens no segment). `active` holds interval indices ordered by
// `before`, a strict total order. Intervals are never empty, so the set after
// a time does not depend on the order of its events.
template <class Before, class Segment>
void walk(const std::vector<Event>& events, Before before, Segment segment) {
    // Few runs overlap at once, so a sorted vector beats any tree here.
    std::vector<std::uint32_t> active;
    std::size_t i = 0;
    while (i < events.size()) {
        const Micros time = events[i].time;
        for (; i < events.size() && events[i].time == time; ++i) {
            const std::uint32_t index = events[i].key & ~START_BIT;
            const auto position = std::lower_bound(active.begin(), active.end(), index, before);
            if ((events[i].key & START_BIT) != 0) {
                active.insert(position, index);
            } else {
                active.erase(position);
            }
        }
        const std::optional<Micros> next =
            i < events.size() ? std::optional<Micros>{events[i].time} : std::nullopt;
        segment(time, next, active);
    }
}

const std::string COUNT_KEY = "concurrency_count";
const std::string AT_KEY = "concurrency_at";
const std::string TASKS_KEY = "concurrency_tasks";

// Sets the three concurrency members of a row, each replaced in place when
// present and appended otherwise. The members of a JSON object sit in a
// vector whose keys are const, so a growing vector would deep-copy every
// value; room is made first by moving the values into a larger vector.
void set_concurrency(Json& row, Json count, Json at, Json tasks) {
    auto& members = row.get_ref<Json::object_t&>();
    const std::string* keys[3] = {&COUNT_KEY, &AT_KEY, &TASKS_KEY};
    Json values[3] = {std::move(count), std::move(at), std::move(tasks)};
    bool present[3] = {false, false, false};
    std::size_t missing = 3;
    for (auto& [key, value] : members) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!present[i] && key == *keys[i]) {
                value = std::move(values[i]);
                present[i] = true;
                --missing;
                break;
            }
        }
    }
    if (missing == 0) {
        return;
    }
    if (members.capacity() < members.size() + missing) {
        Json::object_t larger;
        larger.reserve(members.size() + missing);
        for (auto& [key, value] : members) {
            larger.emplace_back(key, std::move(value));
        }
        members.swap(larger);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!present[i]) {
            members.emplace_back(*keys[i], std::move(values[i]));
        }
    }
}

// A count with dots between groups of three digits, as German texts write it.
std::string grouped_count(std::size_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t place = digits.size(); place > 3; place -= 3) {
        digits.insert(place - 3, 1, '.');
    }
    return digits;
}

constexpr std::string_view REST_START = "… und ";
constexpr std::string_view REST_END = " weitere";

// The end of a cut list: "… und N weitere".
std::string rest_text(std::size_t rest) {
    std::string text(REST_START);
    text += grouped_count(rest);
    text += REST_END;
    return text;
}

// Its length, counted without building it: checked for every name of a list.
std::size_t rest_text_size(std::size_t rest) {
    std::size_t digits = 1;
    for (std::size_t value = rest; value >= 10; value /= 10) {
        ++digits;
    }
    return REST_START.size() + digits + (digits - 1) / 3 + REST_END.size();
}

// Texts joined by "; ", cut after a whole text when the list would grow past
// MAX_LIST_BYTES; the cut list ends with "; … und N weitere" and stays within
// the limit itself.
template <class Range, class TextOf>
std::string join(const Range& items, TextOf text_of) {
    const std::size_t count = static_cast<std::size_t>(std::distance(items.begin(), items.end()));
    std::string joined;
    std::size_t taken = 0;
    for (const auto& item : items) {
        const std::string_view text = text_of(item);
        const std::size_t grown =
            joined.size() + (taken > 0 ? LIST_SEPARATOR.size() : 0) + text.size();
        // Room for the end text must stay unless this is the last item.
        const std::size_t reserve = taken + 1 < count
                                        ? LIST_SEPARATOR.size() + rest_text_size(count - taken - 1)
                                        : 0;
        if (grown + reserve > MAX_LIST_BYTES) {
            if (taken > 0) {
                joined += LIST_SEPARATOR;
            }
            joined += rest_text(count - taken);
            return joined;
        }
        if (taken > 0) {
            joined += LIST_SEPARATOR;
        }
        joined += text;
        ++taken;
    }
    return joined;
}

// The distinct texts of `ids`, sorted by their lower-cased form (the texts
// themselves decide between equal forms), joined.
std::string join_distinct(std::vector<std::uint32_t> ids, const TextTable& texts) {
    std::sort(ids.begin(), ids.end(), [&texts](std::uint32_t a, std::uint32_t b) {
        return texts[a].lower_order < texts[b].lower_order;
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return join(ids, [&texts](std::uint32_t id) -> const std::string& { return texts[id].text; });
}

// One conflict window while the walk extends it.
struct OpenWindow {
    Micros start = 0;
    Micros end = 0;
    Micros peak_at = 0;
    std::size_t peak_count = 0;
    std::vector<std::uint32_t> peak;  // interval indices in row order
    std::vector<std::uint32_t> runs;  // distinct interval indices
};

Json window_row(const OpenWindow& window, const std::vector<Interval>& intervals,
                const TextTable& texts, std::string_view area) {
    struct Item {
        std::uint32_t task_id;
        std::uint32_t name;
        std::uint32_t source;
        bool operator==(const Item&) const = default;
    };
    std::vector<std::uint32_t> sources;
    std::vector<std::uint32_t> names;
    std::vector<Item> items;
    for (const std::uint32_t index : window.runs) {
        const Interval& run = intervals[index];
        sources.push_back(run.source);
        names.push_back(run.name);
        items.push_back({run.task_id, run.name, run.source});
    }
    // By source, then task name, both case-folded, then task id; the exact
    // texts only decide between items that differ in letter case alone.
    const auto key = [&texts](const Item& item) {
        return std::make_tuple(texts[item.source].fold_rank, texts[item.name].fold_rank,
                               texts[item.task_id].text_order, texts[item.source].text_order,
                               texts[item.name].text_order);
    };
    std::sort(items.begin(), items.end(),
              [&key](const Item& a, const Item& b) { return key(a) < key(b); });
    items.erase(std::unique(items.begin(), items.end()), items.end());

    Json task_items = Json::array();
    task_items.get_ref<Json::array_t&>().reserve(items.size());
    for (const Item& item : items) {
        Json entry = Json::object();
        entry.get_ref<Json::object_t&>().reserve(3);
        entry["task_id"] = texts[item.task_id].text;
        entry["task_name"] = texts[item.name].text;
        entry["source"] = texts[item.source].text;
        task_items.push_back(std::move(entry));
    }

    // Members are reserved up front: a growing member vector copies every
    // value, its keys being const.
    Json row = Json::object();
    row.get_ref<Json::object_t&>().reserve(11);
    row["area"] = area;
    row["peak_count"] = window.peak_count;
    row["duration_seconds"] = std::max<Micros>(0, (window.end - window.start) / 1'000'000);
    row["start"] = iso_text(window.start);
    row["end"] = iso_text(window.end);
    row["peak_at"] = iso_text(window.peak_at);
    row["run_count"] = window.runs.size();
    row["sources"] = join_distinct(std::move(sources), texts);
    row["tasks"] = join_distinct(std::move(names), texts);
    row["peak_tasks"] = join(window.peak, [&](std::uint32_t index) -> const std::string& {
        return texts[intervals[index].name].text;
    });
    row["task_items"] = std::move(task_items);
    return row;
}

// The listing order of active runs: start, source and task name
// lower-cased, row. Returns each interval's place in it, computed once for
// all segments.
std::vector<std::uint32_t> listing_ranks(const std::vector<Interval>& intervals,
                                         const TextTable& texts) {
    struct ListingKey {
        Micros start;
        std::uint32_t source;
        std::uint32_t name;
        std::uint32_t index;
        auto operator<=>(const ListingKey&) const = default;
    };
    std::vector<ListingKey> by_listing;
    by_listing.reserve(intervals.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const Interval& run = intervals[i];
        by_listing.push_back({run.start, texts[run.source].lower_rank, texts[run.name].lower_rank,
                              static_cast<std::uint32_t>(i)});
    }
    std::sort(by_listing.begin(), by_listing.end());
    std::vector<std::uint32_t> listing_rank(intervals.size());
    for (std::size_t i = 0; i < by_listing.size(); ++i) {
        listing_rank[by_listing[i].index] = static_cast<std::uint32_t>(i);
    }
    return listing_rank;
}

// Orders interval indices by their listing rank.
struct ListingOrder {
    const std::vector<std::uint32_t>& rank;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return rank[a] < rank[b]; }
};

// Each run's largest count of runs at once and the first moment of it.
struct RunPeaks {
    std::vector<std::size_t> count;
    std::vector<Micros> at;
};

// First walk: only a strictly higher count replaces an earlier one.
RunPeaks run_peaks(const std::vector<Event>& events, const ListingOrder& before,
                   std::size_t interval_count) {
    RunPeaks peaks{std::vector<std::size_t>(interval_count, 0),
                   std::vector<Micros>(interval_count, 0)};
    walk(events, before,
         [&](Micros time, std::optional<Micros> next, const std::vector<std::uint32_t>& active) {
             if (!next) {
                 return;
             }
             for (const std::uint32_t index : active) {
                 if (peaks.count[index] < active.size()) {
                     peaks.count[index] = active.size();
                     peaks.at[index] = time;
                 }
             }
         });
    return peaks;
}

// The task lists of the peak moments and, per run, which list is its own.
struct PeakLists {
    std::vector<std::string> lists;
    std::vector<std::uint32_t> list_of;
};

// Second walk: a task list is built only at the moments that some run keeps,
// not at every intermediate rise.
PeakLists peak_lists(const std::vector<Event>& events, const ListingOrder& before,
                     const std::vector<Interval>& intervals, const TextTable& texts,
                     const RunPeaks& peaks) {
    PeakLists result{{}, std::vector<std::uint32_t>(intervals.size(), 0)};
    walk(events, before,
         [&](Micros time, std::optional<Micros> next, const std::vector<std::uint32_t>& active) {
             if (!next) {
                 return;
             }
             bool listed = false;
             for (const std::uint32_t index : active) {
                 if (peaks.at[index] == time) {
                     if (!listed) {
                         result.lists.push_back(
                             join(active, [&](std::uint32_t i) -> const std::string& {
                                 return texts[intervals[i].name].text;
                             }));
                         listed = true;
                     }
                     result.list_of[index] = static_cast<std::uint32_t>(result.lists.size() - 1);
                 }
             }
         });
    return result;
}

// Sets the concurrency members of every object row; rows without an interval
// get empty texts. With `beside`, the name lists go there and the rows keep
// an empty text in their place. Only now are the rows changed: the intervals
// point into them.
void write_concurrency(std::vector<Json>& rows, const std::vector<Interval>& intervals,
                       const RunPeaks& peaks, PeakLists& lists, NameLists* beside) {
    constexpr std::uint32_t NO_INTERVAL = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> interval_of_row(rows.size(), NO_INTERVAL);
    // Each list goes to its last row by move: on a crowded machine the lists
    // are most of the memory, and held twice they would double it.
    std::vector<std::uint32_t> users(lists.lists.size(), 0);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        interval_of_row[intervals[i].row] = static_cast<std::uint32_t>(i);
        ++users[lists.list_of[i]];
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].is_object()) {
            continue;
        }
        const std::uint32_t i = interval_of_row[r];
        if (i == NO_INTERVAL) {
            set_concurrency(rows[r], "", "", "");
            continue;
        }
        const std::uint32_t list = lists.list_of[i];
        if (beside != nullptr) {
            set_concurrency(rows[r], peaks.count[i], iso_text(peaks.at[i]), "");
            continue;
        }
        Json tasks = --users[list] == 0 ? Json(std::move(lists.lists[list])) : Json(lists.lists[list]);
        set_concurrency(rows[r], peaks.count[i], iso_text(peaks.at[i]), std::move(tasks));
    }
    if (beside != nullptr) {
        beside->list_of_row.assign(rows.size(), NameLists::NONE);
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            beside->list_of_row[intervals[i].row] = lists.list_of[i];
        }
        beside->lists = std::move(lists.lists);
    }
}

}  // namespace

void annotate_concurrency(std::vector<Json>& rows, std::string_view duration_field,
                          bool fallback_to_end, std::vector<std::optional<RowInterval>>* out,
                          NameLists* beside) {
    TextTable texts;
    const std::vector<Interval> intervals =
        collect_intervals(rows, duration_field, fallback_to_end, texts, false);
    const std::vector<std::uint32_t> listing_rank = listing_ranks(intervals, texts);
    const ListingOrder before{listing_rank};
    const std::vector<Event> events = sorted_events(intervals);
    const RunPeaks peaks = run_peaks(events, before, intervals.size());
    PeakLists lists = peak_lists(events, before, intervals, texts, peaks);
    write_concurrency(rows, intervals, peaks, lists, beside);
    if (out != nullptr) {
        out->assign(rows.size(), std::nullopt);
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            (*out)[intervals[i].row] =
                RowInterval{intervals[i].start, intervals[i].end, peaks.at[i], listing_rank[i]};
        }
    }
}

std::vector<Json> build_conflict_windows(const std::vector<Json>& rows,
                                         std::string_view duration_field, std::string_view area,
                                         bool fallback_to_end) {
    TextTable texts;
    const std::vector<Interval> intervals =
        collect_intervals(rows, duration_field, fallback_to_end, texts, true);
    std::vector<Json> windows;
    std::optional<OpenWindow> open;
    // The window each run was last added to, so a run joins each window once.
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> joined_window(intervals.size(), NONE);

    walk(sorted_events(intervals), std::less<std::uint32_t>{},
         [&](Micros time, std::optional<Micros> next, const std::vector<std::uint32_t>& active) {
             if (!next || active.size() < 2) {
                 if (open) {
                     windows.push_back(window_row(*open, intervals, texts, area));
                     open.reset();
                 }
                 return;
             }
             const std::size_t window_number = windows.size();
             if (!open) {
                 open.emplace();
                 open->start = time;
                 open->peak_at = time;
                 open->peak_count = active.size();
                 open->peak = active;
             } else if (active.size() > open->peak_count) {
                 open->peak_at = time;
                 open->peak_count = active.size();
                 open->peak = active;
             }
             open->end = *next;
             for (const std::uint32_t index : active) {
                 if (joined_window[index] != window_number) {
                     joined_window[index] = window_number;
                     open->runs.push_back(index);
                 }
             }
         });
    return windows;
}

}  // namespace planwarte::analysis
