#include "planwarte/analysis/concurrency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/parallel.hpp"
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

// At most this many threads share out one step (steps of the two areas and
// of one area's windows and rows run side by side, so a report has up to
// about three times as many at once). On a 15-core machine more
// made the first call no faster, and fifteen made it slower: first touches of
// fresh pages are what these steps mostly cost, and many threads making them
// at once hold each other up.
constexpr std::size_t MAX_SLICES = 4;

// What one thread takes at least, so that a small table stays on the
// calling thread: a millisecond or more of work, against a tenth of one to
// start a thread.
constexpr std::size_t ROWS_PER_SLICE = 5000;
constexpr std::size_t EVENTS_PER_SLICE = 10000;
constexpr std::size_t WINDOWS_PER_SLICE = 250;
constexpr std::size_t LISTS_PER_SLICE = 1000;

// The number of slices for `count` items of which a thread takes at least
// `least`.
std::size_t slice_count(std::size_t count, std::size_t least) {
    static const std::size_t cores = util::processor_threads();
    return std::clamp<std::size_t>(count / least, 1, std::min(cores, MAX_SLICES));
}

// Runs `work(slice, begin, end)` for `slices` consecutive slices of
// [0, count), each on its own thread but the first, which the calling thread
// takes. For the steps that read every row or fill much fresh memory with
// small texts: the first touch of each page is what the latter mostly cost,
// and each thread meets it in its own allocator arena.
template <class Work>
void in_slices(std::size_t count, std::size_t slices, const Work& work) {
    slices = std::max<std::size_t>(slices, 1);
    const auto bound = [&](std::size_t slice) { return count * slice / slices; };
    // The futures wait for their threads when destroyed, so that an exception
    // on this thread leaves no slice running on the caller's data; a slice
    // that got no thread runs in get() below.
    std::vector<std::future<void>> others;
    others.reserve(slices - 1);
    for (std::size_t slice = 1; slice < slices; ++slice) {
        others.push_back(util::start_beside(
            [&work, slice, from = bound(slice), to = bound(slice + 1)] { work(slice, from, to); }));
    }
    work(std::size_t{0}, std::size_t{0}, bound(1));
    for (std::future<void>& other : others) {
        other.get();
    }
}

// The half-open interval of one taking part row and the ids of its texts.
// Without default values: the storage of all intervals is left unwritten
// until the slice that reads their rows fills it.
struct Interval {
    Micros start;
    Micros end;
    std::uint32_t row;
    std::uint32_t source;
    std::uint32_t name;
    std::uint32_t task_id;  // 0 unless the task ids are read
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

// The texts of one slice of rows, numbered within the slice. The rows'
// texts are viewed in place: the rows do not change while they are read.
class SliceTexts {
public:
    std::uint32_t intern_field(const Json* value, std::string_view fallback) {
        if (value == nullptr || !is_truthy(*value)) {
            return intern(fallback);
        }
        if (value->is_string()) {
            return intern(value->get_ref<const std::string&>());
        }
        owned_.push_back(util::value_text(*value));
        const std::size_t known = texts_.size();
        const std::uint32_t id = intern(owned_.back());
        if (texts_.size() == known) {
            owned_.pop_back();
        }
        return id;
    }

    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    std::uint32_t intern(std::string_view text) {
        const auto [found, added] =
            ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
        if (added) {
            texts_.push_back(text);
        }
        return found->second;
    }

    std::unordered_map<std::string_view, std::uint32_t> ids_;
    std::vector<std::string_view> texts_;
    std::deque<std::string> owned_;  // the text forms of values that are no text
};

// Writes the intervals of rows [from, to), in row order, with the ids of
// `texts`, to `out` on; returns their number.
std::size_t slice_intervals(const std::vector<Json>& rows, std::size_t from, std::size_t to,
                            std::string_view duration_field, bool fallback_to_end,
                            SliceTexts& texts, bool with_task_id, Interval* out) {
    std::size_t count = 0;
    for (std::size_t index = from; index < to; ++index) {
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
        const std::uint32_t source = texts.intern_field(fields.source, UNKNOWN_SOURCE);
        const std::uint32_t name = texts.intern_field(fields.name, UNKNOWN_TASK);
        const std::uint32_t task_id = with_task_id ? texts.intern_field(fields.task_id, "") : 0;
        out[count++] =
            Interval{*start, *end, static_cast<std::uint32_t>(index), source, name, task_id};
    }
    return count;
}

// The intervals of all taking part rows, in row order.
struct Intervals {
    std::unique_ptr<Interval[]> store;
    std::span<const Interval> list;
};

// Reads the rows in slices side by side. Each slice writes its intervals
// where its rows begin in one shared store, so that the store's pages are
// first touched by several threads; they are moved together afterwards.
// Their texts go into `texts` (the task id only when `with_task_id`).
Intervals collect_intervals(const std::vector<Json>& rows, std::string_view duration_field,
                            bool fallback_to_end, TextTable& texts, bool with_task_id) {
    struct Slice {
        SliceTexts texts;
        std::size_t from = 0;
        std::size_t count = 0;
    };
    Intervals intervals{std::make_unique_for_overwrite<Interval[]>(rows.size()), {}};
    Interval* const store = intervals.store.get();
    std::vector<Slice> slices(slice_count(rows.size(), ROWS_PER_SLICE));
    in_slices(rows.size(), slices.size(), [&](std::size_t slice, std::size_t from, std::size_t to) {
        slices[slice].from = from;
        slices[slice].count = slice_intervals(rows, from, to, duration_field, fallback_to_end,
                                              slices[slice].texts, with_task_id, store + from);
    });
    std::size_t total = 0;
    std::vector<std::uint32_t> global;
    for (const Slice& slice : slices) {
        // Few tasks give many runs: each slice has few distinct texts.
        global.clear();
        for (const std::string_view text : slice.texts.texts()) {
            global.push_back(texts.intern(text));
        }
        for (std::size_t i = 0; i < slice.count; ++i) {
            Interval interval = store[slice.from + i];
            interval.source = global[interval.source];
            interval.name = global[interval.name];
            if (with_task_id) {
                interval.task_id = global[interval.task_id];
            }
            store[total++] = interval;
        }
    }
    intervals.list = std::span<const Interval>(store, total);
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

bool event_before(const Event& a, const Event& b) {
    return a.time != b.time ? a.time < b.time : a.key < b.key;
}

// The events of all intervals in the walk's order.
struct Events {
    std::unique_ptr<Event[]> store;
    std::span<const Event> list;
};

// Sorted in slices side by side, which are then merged. No two events are
// equal (an interval has one start and one end), so this is the one order
// any sort would give.
Events sorted_events(std::span<const Interval> intervals) {
    const std::size_t count = intervals.size() * 2;
    auto store = std::make_unique_for_overwrite<Event[]>(count);
    // Slice bounds: bounds[k] up to bounds[k + 1].
    std::vector<std::size_t> bounds;
    const std::size_t slices = slice_count(count, EVENTS_PER_SLICE);
    for (std::size_t slice = 0; slice <= slices; ++slice) {
        bounds.push_back(count * slice / slices / 2 * 2);
    }
    Event* const events = store.get();
    in_slices(count, slices, [&](std::size_t slice, std::size_t, std::size_t) {
        for (std::size_t e = bounds[slice]; e < bounds[slice + 1]; e += 2) {
            const auto index = static_cast<std::uint32_t>(e / 2);
            events[e] = {intervals[index].start, index | START_BIT};
            events[e + 1] = {intervals[index].end, index};
        }
        std::sort(events + bounds[slice], events + bounds[slice + 1], event_before);
    });
    if (slices == 1) {
        return {std::move(store), std::span<const Event>(events, count)};
    }
    // Pairs of neighbouring sorted runs merged into the other store, side by
    // side, until one run is left.
    auto other = std::make_unique_for_overwrite<Event[]>(count);
    while (bounds.size() > 2) {
        const std::size_t merges = (bounds.size() - 1) / 2;
        std::vector<std::size_t> merged_bounds;
        for (std::size_t k = 0; k < bounds.size(); k += 2) {
            merged_bounds.push_back(bounds[k]);
        }
        if (merged_bounds.back() != count) {
            merged_bounds.push_back(count);
        }
        const Event* const from = store.get();
        Event* const to = other.get();
        in_slices(merges, merges, [&](std::size_t pair, std::size_t, std::size_t) {
            const std::size_t first = bounds[2 * pair];
            const std::size_t middle = bounds[2 * pair + 1];
            const std::size_t last = bounds[2 * pair + 2];
            std::merge(from + first, from + middle, from + middle, from + last, to + first,
                       event_before);
        });
        // A run without a partner is carried over as it is.
        if ((bounds.size() - 1) % 2 == 1) {
            std::copy(from + bounds[bounds.size() - 2], from + count,
                      to + bounds[bounds.size() - 2]);
        }
        store.swap(other);
        bounds = std::move(merged_bounds);
    }
    const Event* const sorted = store.get();
    return {std::move(store), std::span<const Event>(sorted, count)};
}

// The listing order of active runs: start, source and task name
// lower-cased, row. Returns each interval's place in it, computed once for
// all segments.
std::vector<std::uint32_t> listing_ranks(std::span<const Interval> intervals,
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

// What the sweeps read: the taking part intervals of the rows, their texts,
// their events in time order and (for the annotation) their listing ranks.
// Held apart from the rows, so that the rows may change while the windows
// are built from it.
struct Prepared {
    TextTable texts;
    Intervals intervals;
    Events events;
    std::vector<std::uint32_t> listing_rank;
};

Prepared prepare(const std::vector<Json>& rows, std::string_view duration_field,
                 bool fallback_to_end, bool with_task_id, bool with_listing) {
    Prepared prepared;
    prepared.intervals =
        collect_intervals(rows, duration_field, fallback_to_end, prepared.texts, with_task_id);
    if (!with_listing) {
        prepared.events = sorted_events(prepared.intervals.list);
        return prepared;
    }
    // Two sorts of the same intervals, side by side.
    auto events = util::start_beside([&prepared] { return sorted_events(prepared.intervals.list); });
    prepared.listing_rank = listing_ranks(prepared.intervals.list, prepared.texts);
    prepared.events = events.get();
    return prepared;
}

// Walks the distinct event times in ascending order. At each time every
// interval that ends there leaves the active set and every interval that
// starts there joins it; then `segment(time, next, active)` sees the set that
// holds from `time` up to the next event time (nullopt at the last time,
// which opens no segment). `active` holds interval indices ordered by
// `before`, a strict total order. Intervals are never empty, so the set after
// a time does not depend on the order of its events.
template <class Before, class Segment>
void walk(std::span<const Event> events, Before before, Segment segment) {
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
// the limit itself. The length is worked out first, so that the text is
// allocated once and at its size: hundreds of thousands of these are kept.
template <class Range, class TextOf>
std::string join(const Range& items, TextOf text_of) {
    const std::size_t count = static_cast<std::size_t>(std::distance(items.begin(), items.end()));
    std::size_t size = 0;
    std::size_t taken = 0;
    bool cut = false;
    for (const auto& item : items) {
        const std::size_t grown =
            size + (taken > 0 ? LIST_SEPARATOR.size() : 0) + text_of(item).size();
        // Room for the end text must stay unless this is the last item.
        const std::size_t reserve =
            taken + 1 < count ? LIST_SEPARATOR.size() + rest_text_size(count - taken - 1) : 0;
        if (grown + reserve > MAX_LIST_BYTES) {
            cut = true;
            size += (taken > 0 ? LIST_SEPARATOR.size() : 0) + rest_text_size(count - taken);
            break;
        }
        size = grown;
        ++taken;
    }
    std::string joined;
    joined.reserve(size);
    auto item = items.begin();
    for (std::size_t i = 0; i < taken; ++i, ++item) {
        if (i > 0) {
            joined += LIST_SEPARATOR;
        }
        joined += text_of(*item);
    }
    if (cut) {
        if (taken > 0) {
            joined += LIST_SEPARATOR;
        }
        joined += rest_text(count - taken);
    }
    return joined;
}

// The distinct texts of `ids`, sorted by their lower-cased form (the texts
// themselves decide between equal forms), joined. Sorts `ids` in place.
std::string join_distinct(std::vector<std::uint32_t>& ids, const TextTable& texts) {
    std::sort(ids.begin(), ids.end(), [&texts](std::uint32_t a, std::uint32_t b) {
        return texts[a].lower_order < texts[b].lower_order;
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return join(ids, [&texts](std::uint32_t id) -> const std::string& { return texts[id].text; });
}

// One conflict window: found by the walk, made a row afterwards.
struct OpenWindow {
    Micros start = 0;
    Micros end = 0;
    Micros peak_at = 0;
    std::size_t peak_count = 0;
    std::vector<std::uint32_t> peak;  // interval indices in row order
    std::vector<std::uint32_t> runs;  // distinct interval indices
};

// Appends a member to an object whose keys are known to be new, without the
// lookup that operator[] makes.
void append(Json::object_t& members, const char* key, Json value) {
    members.emplace_back(key, std::move(value));
}

// A task of a window, with the figures that order the task list: source,
// then task name, both case-folded, then task id; the exact texts only
// decide between tasks that differ in letter case alone.
struct WindowTask {
    std::array<std::uint32_t, 5> order;
    std::uint32_t task_id;
    std::uint32_t name;
    std::uint32_t source;
};

// The lists one thread reuses from window to window.
struct WindowScratch {
    std::vector<std::uint32_t> sources;
    std::vector<std::uint32_t> names;
    std::vector<WindowTask> items;
};

Json window_row(const OpenWindow& window, std::span<const Interval> intervals,
                const TextTable& texts, std::string_view area, WindowScratch& scratch) {
    std::vector<std::uint32_t>& sources = scratch.sources;
    std::vector<std::uint32_t>& names = scratch.names;
    std::vector<WindowTask>& items = scratch.items;
    sources.clear();
    names.clear();
    items.clear();
    for (const std::uint32_t index : window.runs) {
        const Interval& run = intervals[index];
        sources.push_back(run.source);
        names.push_back(run.name);
        const TextTable::Entry& source = texts[run.source];
        const TextTable::Entry& name = texts[run.name];
        items.push_back({{source.fold_rank, name.fold_rank, texts[run.task_id].text_order,
                          source.text_order, name.text_order},
                         run.task_id,
                         run.name,
                         run.source});
    }
    // Equal orders mean equal texts: every text has an order of its own.
    std::sort(items.begin(), items.end(),
              [](const WindowTask& a, const WindowTask& b) { return a.order < b.order; });
    items.erase(
        std::unique(items.begin(), items.end(),
                    [](const WindowTask& a, const WindowTask& b) { return a.order == b.order; }),
        items.end());

    Json task_items = Json::array();
    auto& item_rows = task_items.get_ref<Json::array_t&>();
    item_rows.reserve(items.size());
    for (const WindowTask& item : items) {
        Json entry = Json::object();
        auto& members = entry.get_ref<Json::object_t&>();
        members.reserve(3);
        append(members, "task_id", texts[item.task_id].text);
        append(members, "task_name", texts[item.name].text);
        append(members, "source", texts[item.source].text);
        item_rows.push_back(std::move(entry));
    }

    // Members are reserved up front: a growing member vector copies every
    // value, its keys being const.
    Json row = Json::object();
    auto& members = row.get_ref<Json::object_t&>();
    members.reserve(11);
    append(members, "area", area);
    append(members, "peak_count", window.peak_count);
    append(members, "duration_seconds",
           std::max<Micros>(0, (window.end - window.start) / 1'000'000));
    append(members, "start", iso_text(window.start));
    append(members, "end", iso_text(window.end));
    append(members, "peak_at", iso_text(window.peak_at));
    append(members, "run_count", window.runs.size());
    append(members, "sources", join_distinct(sources, texts));
    append(members, "tasks", join_distinct(names, texts));
    append(members, "peak_tasks", join(window.peak, [&](std::uint32_t index) -> const std::string& {
               return texts[intervals[index].name].text;
           }));
    append(members, "task_items", std::move(task_items));
    return row;
}

// The conflict windows: one walk finds them, then their rows are made side by
// side (they are most of the memory the analysis fills).
std::vector<Json> conflict_windows(const Prepared& prepared, std::string_view area) {
    const std::span<const Interval> intervals = prepared.intervals.list;
    std::vector<OpenWindow> found;
    std::optional<OpenWindow> open;
    // The window each run was last added to, so a run joins each window once.
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> joined_window(intervals.size(), NONE);
    walk(prepared.events.list, std::less<std::uint32_t>{},
         [&](Micros time, std::optional<Micros> next, const std::vector<std::uint32_t>& active) {
             if (!next || active.size() < 2) {
                 if (open) {
                     found.push_back(std::move(*open));
                     open.reset();
                 }
                 return;
             }
             const std::size_t window_number = found.size();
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

    std::vector<Json> windows(found.size());
    in_slices(found.size(), slice_count(found.size(), WINDOWS_PER_SLICE),
              [&](std::size_t, std::size_t from, std::size_t to) {
                  WindowScratch scratch;
                  for (std::size_t w = from; w < to; ++w) {
                      windows[w] = window_row(found[w], intervals, prepared.texts, area, scratch);
                  }
              });
    return windows;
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
RunPeaks run_peaks(std::span<const Event> events, const ListingOrder& before,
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
// not at every intermediate rise. The walk notes who is active then; the
// lists are joined afterwards, side by side.
PeakLists peak_lists(std::span<const Event> events, const ListingOrder& before,
                     std::span<const Interval> intervals, const TextTable& texts,
                     const RunPeaks& peaks) {
    PeakLists result{{}, std::vector<std::uint32_t>(intervals.size(), 0)};
    // The active runs of list k are members[first[k]] up to members[first[k + 1]].
    std::vector<std::uint32_t> members;
    std::vector<std::size_t> first;
    walk(events, before,
         [&](Micros time, std::optional<Micros> next, const std::vector<std::uint32_t>& active) {
             if (!next) {
                 return;
             }
             bool listed = false;
             for (const std::uint32_t index : active) {
                 if (peaks.at[index] == time) {
                     if (!listed) {
                         first.push_back(members.size());
                         members.insert(members.end(), active.begin(), active.end());
                         listed = true;
                     }
                     result.list_of[index] = static_cast<std::uint32_t>(first.size() - 1);
                 }
             }
         });
    first.push_back(members.size());
    result.lists.resize(first.size() - 1);
    in_slices(result.lists.size(), slice_count(result.lists.size(), LISTS_PER_SLICE),
              [&](std::size_t, std::size_t from, std::size_t to) {
                  for (std::size_t k = from; k < to; ++k) {
                      const auto begin = members.begin() + static_cast<std::ptrdiff_t>(first[k]);
                      const auto end = members.begin() + static_cast<std::ptrdiff_t>(first[k + 1]);
                      result.lists[k] = join(std::ranges::subrange(begin, end),
                                             [&](std::uint32_t i) -> const std::string& {
                                                 return texts[intervals[i].name].text;
                                             });
                  }
              });
    return result;
}

// Sets the concurrency members of every object row; rows without an interval
// get empty texts. With `beside`, the name lists go there and the rows keep
// an empty text in their place; the rows are then written side by side.
void write_concurrency(std::vector<Json>& rows, std::span<const Interval> intervals,
                       const RunPeaks& peaks, PeakLists& lists, NameLists* beside) {
    constexpr std::uint32_t NO_INTERVAL = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> interval_of_row(rows.size(), NO_INTERVAL);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        interval_of_row[intervals[i].row] = static_cast<std::uint32_t>(i);
    }
    if (beside != nullptr) {
        in_slices(rows.size(), slice_count(rows.size(), ROWS_PER_SLICE),
                  [&](std::size_t, std::size_t from, std::size_t to) {
                      for (std::size_t r = from; r < to; ++r) {
                          if (!rows[r].is_object()) {
                              continue;
                          }
                          const std::uint32_t i = interval_of_row[r];
                          if (i == NO_INTERVAL) {
                              set_concurrency(rows[r], "", "", "");
                          } else {
                              set_concurrency(rows[r], peaks.count[i], iso_text(peaks.at[i]), "");
                          }
                      }
                  });
        beside->list_of_row.assign(rows.size(), NameLists::NONE);
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            beside->list_of_row[intervals[i].row] = lists.list_of[i];
        }
        beside->lists = std::move(lists.lists);
        return;
    }
    // Each list goes to its last row by move: on a crowded machine the lists
    // are most of the memory, and held twice they would double it.
    std::vector<std::uint32_t> users(lists.lists.size(), 0);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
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
        Json tasks =
            --users[list] == 0 ? Json(std::move(lists.lists[list])) : Json(lists.lists[list]);
        set_concurrency(rows[r], peaks.count[i], iso_text(peaks.at[i]), std::move(tasks));
    }
}

// The annotation from prepared intervals: writes the rows, fills `out` and
// `beside` when given.
void annotate_prepared(std::vector<Json>& rows, const Prepared& prepared,
                       std::vector<std::optional<RowInterval>>* out, NameLists* beside) {
    const std::span<const Interval> intervals = prepared.intervals.list;
    const ListingOrder before{prepared.listing_rank};
    const RunPeaks peaks = run_peaks(prepared.events.list, before, intervals.size());
    // The intervals for the caller are independent of the rest.
    std::future<void> filled;
    if (out != nullptr) {
        filled = util::start_beside([&] {
            out->assign(rows.size(), std::nullopt);
            for (std::size_t i = 0; i < intervals.size(); ++i) {
                (*out)[intervals[i].row] = RowInterval{intervals[i].start, intervals[i].end,
                                                       peaks.at[i], prepared.listing_rank[i]};
            }
        });
    }
    PeakLists lists = peak_lists(prepared.events.list, before, intervals, prepared.texts, peaks);
    write_concurrency(rows, intervals, peaks, lists, beside);
    if (filled.valid()) {
        filled.get();
    }
}

}  // namespace

void annotate_concurrency(std::vector<Json>& rows, std::string_view duration_field,
                          bool fallback_to_end, std::vector<std::optional<RowInterval>>* out,
                          NameLists* beside) {
    const Prepared prepared = prepare(rows, duration_field, fallback_to_end, false, true);
    annotate_prepared(rows, prepared, out, beside);
}

std::vector<Json> build_conflict_windows(const std::vector<Json>& rows,
                                         std::string_view duration_field, std::string_view area,
                                         bool fallback_to_end) {
    return conflict_windows(prepare(rows, duration_field, fallback_to_end, true, false), area);
}

ConcurrencyAnalysis analyse_concurrency(std::vector<Json>& rows, std::string_view duration_field,
                                        std::string_view area, bool fallback_to_end) {
    // The prepared intervals hold their own copies of the texts, so the
    // windows are built from them while the other thread writes the rows.
    const Prepared prepared = prepare(rows, duration_field, fallback_to_end, true, true);
    ConcurrencyAnalysis result;
    auto windows = util::start_beside([&prepared, area] { return conflict_windows(prepared, area); });
    annotate_prepared(rows, prepared, &result.intervals, &result.lists);
    result.windows = windows.get();
    return result;
}

}  // namespace planwarte::analysis
