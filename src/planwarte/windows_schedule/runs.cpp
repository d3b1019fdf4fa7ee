// Every start of a task inside a run window, from its calendar and one-time
// triggers and their repetition patterns.
//
// Implementation note: a scan computes millions of runs, so the per-run path
// is a push of (start, trigger reference) into one vector. Everything textual
// about a trigger is read once, before its runs are computed, and kept once in
// ComputedRuns::triggers. A trigger's base runs are produced in ascending
// order (at most one per calendar day, all at the boundary's time of day), so
// they are handed to the repetition step as they come, without a list.
//
// Times: calendar steps are taken on the trigger's wall clock (civil days),
// everything after that on the UTC time line: base runs become instants,
// repetitions add elapsed time, the window and the end boundary are compared
// as instants, and only the finished runs turn into local wall-clock times.

#include <algorithm>
#include <array>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/windows_schedule/detail.hpp"
#include "planwarte/util/datetime_parse.hpp"

namespace planwarte::windows_schedule {

namespace {

namespace chr = std::chrono;
using chr::microseconds;

// A single base run repeating every second for a whole window must not flood
// the scan; the scan cuts the total separately.
constexpr int MAX_TIMES_PER_BASE_RUN = 50000;

// Nor may a whole task: repetitions whose duration outlasts the gap to the
// next base run overlap, and with a duration of centuries every base run
// since the boundary reaches into the window, so a definition of a few
// hundred bytes would ask for billions of times. Far beyond any real task
// (a repetition every minute for two weeks is 20,160 times), and about
// 16 MB of run list.
constexpr std::size_t MAX_TIMES_PER_TASK = 1000000;

enum class Schedule { none, by_day, by_week, by_month, by_month_day_of_week };

// The calendar pattern of a CalendarTrigger, reduced to bit sets so that a
// day is checked without touching the XML or allocating.
//
// Windows writes the month's last day as <Day>Last</Day> and the last such
// weekday of the month as <Week>Last</Week>; they mean the same as
// RunOnLastDayOfMonth and the LastWeek element (or week number 5).
struct CalendarRule {
    Schedule kind = Schedule::none;
    long long every = 1;           // days (by_day) or weeks (by_week), at least 1
    std::uint8_t weekdays = 0;     // bit 0 Monday ... bit 6 Sunday
    std::uint16_t months = 0;      // bit 0 January ... bit 11 December; 0: every month
    std::uint32_t month_days = 0;  // bit d for day d of the month (1 ... 31)
    bool last_day_of_month = false;
    std::uint8_t week_ordinals = 0;  // bit o for week o of the month (1 ... 5)
    bool last_week = false;
};

constexpr std::array<std::string_view, 4> WEEK_ORDINAL_NAMES{"FirstWeek", "SecondWeek", "ThirdWeek",
                                                             "FourthWeek"};
constexpr std::array<std::string_view, 5> WEEK_NUMBER_NAMES{"Week1", "Week2", "Week3", "Week4",
                                                            "Week5"};

void read_month_days(pugi::xml_node by_month, CalendarRule& rule) {
    const pugi::xml_node list = child(by_month, "DaysOfMonth");
    for (pugi::xml_node day = list.first_child(); day; day = day.next_sibling()) {
        if (day.type() != pugi::node_element) {
            continue;
        }
        const std::string text = detail::own_text(day);
        if (text == detail::LAST_TEXT) {
            rule.last_day_of_month = true;
            continue;
        }
        if (!detail::is_digits(text)) {
            continue;
        }
        // Day numbers no month has (0, 32, ...) can never match.
        const long long value = detail::digits_value(text);
        if (value >= 1 && value <= 31) {
            rule.month_days |= 1U << value;
        }
    }
    if (bool_text(child_text(by_month, "RunOnLastDayOfMonth"), false)) {
        rule.last_day_of_month = true;
    }
}

void read_weeks(pugi::xml_node by_month_day_of_week, CalendarRule& rule) {
    const pugi::xml_node weeks = child(by_month_day_of_week, "Weeks");
    for (pugi::xml_node week = weeks.first_child(); week; week = week.next_sibling()) {
        if (week.type() != pugi::node_element) {
            continue;
        }
        const std::string_view name = local_name(week);
        for (std::size_t i = 0; i < WEEK_ORDINAL_NAMES.size(); ++i) {
            if (name == WEEK_ORDINAL_NAMES[i]) {
                rule.week_ordinals |= static_cast<std::uint8_t>(1U << (i + 1));
            }
        }
        for (std::size_t i = 0; i < WEEK_NUMBER_NAMES.size(); ++i) {
            if (name == WEEK_NUMBER_NAMES[i]) {
                rule.week_ordinals |= static_cast<std::uint8_t>(1U << (i + 1));
            }
        }
        if (name == "LastWeek") {
            rule.last_week = true;
        }
        if (name == "Week") {
            const std::string text = detail::own_text(week);
            if (text == detail::LAST_TEXT) {
                rule.last_week = true;
                continue;
            }
            if (!detail::is_digits(text)) {
                continue;
            }
            const long long value = detail::digits_value(text);
            if (value >= 1 && value <= 5) {
                rule.week_ordinals |= static_cast<std::uint8_t>(1U << value);
            }
            // Week 5 also stands for the last such weekday, which in a short
            // month is the fourth.
            if (value == 5) {
                rule.last_week = true;
            }
        }
    }
}

CalendarRule read_calendar(pugi::xml_node trigger) {
    CalendarRule rule;
    if (const pugi::xml_node by_day = child(trigger, "ScheduleByDay")) {
        rule.kind = Schedule::by_day;
        rule.every = std::max(1LL, detail::interval_count(child_text(by_day, "DaysInterval")));
    } else if (const pugi::xml_node by_week = child(trigger, "ScheduleByWeek")) {
        rule.kind = Schedule::by_week;
        rule.every = std::max(1LL, detail::interval_count(child_text(by_week, "WeeksInterval")));
        rule.weekdays = detail::weekday_mask(child(by_week, "DaysOfWeek"));
    } else if (const pugi::xml_node by_month = child(trigger, "ScheduleByMonth")) {
        rule.kind = Schedule::by_month;
        rule.months = detail::month_mask(child(by_month, "Months"));
        read_month_days(by_month, rule);
    } else if (const pugi::xml_node by_dow = child(trigger, "ScheduleByMonthDayOfWeek")) {
        rule.kind = Schedule::by_month_day_of_week;
        rule.months = detail::month_mask(child(by_dow, "Months"));
        rule.weekdays = detail::weekday_mask(child(by_dow, "DaysOfWeek"));
        read_weeks(by_dow, rule);
    }
    return rule;
}

// A civil date that moves forward one day at a time with a few additions,
// instead of converting a day count to year, month and day on every step.
class DayCursor {
public:
    explicit DayCursor(chr::local_days start) {
        const chr::year_month_day date{start};
        year_ = static_cast<int>(date.year());
        month_ = static_cast<unsigned>(date.month());
        day_ = static_cast<unsigned>(date.day());
        weekday_ = chr::weekday{start}.iso_encoding() - 1;
        update_month_length();
    }

    void advance() {
        ++days_since_start_;
        if (++weekday_ == 7) {
            weekday_ = 0;
            ++weeks_since_start_;
        }
        if (++day_ > month_length_) {
            day_ = 1;
            if (++month_ > 12) {
                month_ = 1;
                ++year_;
            }
            update_month_length();
        }
    }

    unsigned month() const { return month_; }
    unsigned day() const { return day_; }
    unsigned weekday() const { return weekday_; }  // Monday 0
    unsigned month_length() const { return month_length_; }
    long long days_since_start() const { return days_since_start_; }
    // Mondays passed since the start day: whole weeks between the Monday of
    // the start's week and the Monday of the current week.
    long long weeks_since_start() const { return weeks_since_start_; }

private:
    void update_month_length() {
        const chr::year_month_day_last last{chr::year{year_} / chr::month{month_} / chr::last};
        month_length_ = static_cast<unsigned>(last.day());
    }

    int year_ = 1970;
    unsigned month_ = 1;
    unsigned day_ = 1;
    unsigned weekday_ = 0;
    unsigned month_length_ = 31;
    long long days_since_start_ = 0;
    long long weeks_since_start_ = 0;
};

bool matches(const CalendarRule& rule, const DayCursor& day) {
    const auto month_selected = [&] {
        return rule.months == 0 || (rule.months & (1U << (day.month() - 1))) != 0;
    };
    const bool weekday_selected = (rule.weekdays & (1U << day.weekday())) != 0;
    switch (rule.kind) {
        case Schedule::by_day:
            return day.days_since_start() % rule.every == 0;
        case Schedule::by_week:
            return weekday_selected && day.weeks_since_start() % rule.every == 0;
        case Schedule::by_month:
            return month_selected() &&
                   ((rule.month_days & (1U << day.day())) != 0 ||
                    (rule.last_day_of_month && day.day() == day.month_length()));
        case Schedule::by_month_day_of_week: {
            if (!month_selected() || !weekday_selected) {
                return false;
            }
            const unsigned ordinal = (day.day() - 1) / 7 + 1;
            const bool last_of_month = day.day() + 7 > day.month_length();
            return (rule.week_ordinals & (1U << ordinal)) != 0 || (rule.last_week && last_of_month);
        }
        case Schedule::none:
            break;
    }
    return false;
}

// value + step, or nullopt when the sum leaves the range of the time type.
template <typename Time>
std::optional<Time> checked_add(Time value, microseconds step) {
    constexpr auto top = Time::max().time_since_epoch().count();
    if (step.count() > 0 && value.time_since_epoch().count() > top - step.count()) {
        return std::nullopt;
    }
    return value + step;
}

using Instant = util::Instant;
// While a task's runs are computed, the run list holds each start as its
// wall-clock time in UTC, which orders like the instant itself; once all are
// there they turn into local time in place. So a task's runs need one list,
// not a list of instants and another of local times.
using RunList = std::vector<std::pair<LocalDateTime, std::uint32_t>>;

LocalDateTime on_utc_clock(Instant instant) { return LocalDateTime{instant.time_since_epoch()}; }

// The clock a trigger's calendar runs on. A boundary with an offset names an
// absolute time, and Windows keeps such a trigger on it ("synchronize across
// time zones"): its days and its time of day are those of that fixed offset,
// wherever the computer's clocks stand. A boundary without an offset keeps its
// wall-clock time in local time.
class TriggerClock {
public:
    TriggerClock(std::optional<microseconds> offset, util::LocalZone& zone)
        : offset_(offset), zone_(zone) {}

    Instant instant_of(LocalDateTime wall) const {
        return offset_ ? Instant{wall.time_since_epoch() - *offset_} : zone_.to_utc(wall);
    }
    LocalDateTime wall_of(Instant instant) const {
        return offset_ ? LocalDateTime{instant.time_since_epoch() + *offset_}
                       : zone_.to_local(instant);
    }

private:
    std::optional<microseconds> offset_;
    util::LocalZone& zone_;
};

// Emits the repetition times of the base runs of one trigger into the run
// list, under one trigger reference. Everything here is elapsed time.
class RepetitionEmitter {
public:
    RepetitionEmitter(pugi::xml_node trigger, Instant window_start, Instant window_end,
                      std::uint32_t reference, RunList& runs)
        : window_start_(window_start), window_end_(window_end), reference_(reference), runs_(runs) {
        const pugi::xml_node repetition = child(trigger, "Repetition");
        interval_ = detail::positive_duration(child_text(repetition, "Interval"));
        duration_ = detail::positive_duration(child_text(repetition, "Duration"));
        if (const auto end = util::parse_written_datetime(child_text(trigger, "EndBoundary"))) {
            end_boundary_ = end->instant();
        }
    }

    // The repetition duration, when there is one.
    std::optional<microseconds> duration() const { return duration_; }

    // True when the task has all the times it may have; nothing more is emitted.
    bool full() const { return runs_.size() >= MAX_TIMES_PER_TASK; }

    void emit(Instant base, std::optional<Instant> next) {
        if (full()) {
            return;
        }
        // The repetition lasts for its duration; without one it runs until
        // the next base run takes over, and after the last one to the end.
        Instant limit = window_end_;
        if (end_boundary_) {
            limit = std::min(limit, *end_boundary_);
        }
        if (duration_) {
            if (const auto until = checked_add(base, *duration_)) {
                limit = std::min(limit, *until);
            }
        } else if (next) {
            limit = std::min(limit, *next);
        }

        if (!interval_) {
            if (base >= window_start_ && base <= limit) {
                runs_.emplace_back(on_utc_clock(base), reference_);
            }
            return;
        }

        const microseconds step = *interval_;
        Instant time = base;
        if (time < window_start_) {
            // Constant time for a base run years back: jump straight to the
            // first multiple of the interval at or after the window start.
            time += step * ((window_start_ - time) / step);
            if (time < window_start_) {
                const auto following = checked_add(time, step);
                if (!following) {
                    return;
                }
                time = *following;
            }
        }
        if (time > limit) {
            return;
        }
        // The number of times is known up front, so the loop needs no
        // checks and the list grows once per base run, not once per time.
        const auto room = static_cast<long long>(MAX_TIMES_PER_TASK - runs_.size());
        const auto count = std::min<long long>(
            {(limit - time) / step + 1, MAX_TIMES_PER_BASE_RUN + 1, room});
        reserve_more(static_cast<std::size_t>(count));
        for (long long i = 0; i < count; ++i) {
            // step * i <= limit - time, so this cannot overflow.
            runs_.emplace_back(on_utc_clock(time + step * i), reference_);
        }
    }

private:
    // Room for `more` runs, growing geometrically across base runs.
    void reserve_more(std::size_t more) {
        const std::size_t needed = runs_.size() + more;
        if (needed > runs_.capacity()) {
            runs_.reserve(std::max(needed, 2 * runs_.capacity()));
        }
    }

    Instant window_start_;
    Instant window_end_;
    std::uint32_t reference_;
    RunList& runs_;
    std::optional<microseconds> interval_;
    std::optional<microseconds> duration_;
    std::optional<Instant> end_boundary_;
};

void calendar_runs(pugi::xml_node trigger, LocalDateTime boundary, const TriggerClock& clock,
                   Instant window_start, Instant window_end, RepetitionEmitter& emitter) {
    const CalendarRule rule = read_calendar(trigger);
    if (rule.kind == Schedule::none) {
        return;
    }
    // Every base run stands at the boundary's time of day on the trigger's
    // clock. A local time that the spring change skips moves on by the
    // gap, and in the doubled autumn hour the first one counts.
    const auto first_day = chr::floor<chr::days>(boundary);
    const auto time_of_day = boundary - first_day;
    // One day more than the window's last: a time in a spring gap may move
    // past midnight, and a base run after the window emits nothing.
    const auto last_day = chr::floor<chr::days>(clock.wall_of(window_end)) + chr::days{1};
    // The walk may start at the boundary's date even when the window starts
    // earlier, because days before that date never give a base run. Base runs
    // before the window are walked too: their repetitions can reach into it.
    // Those whose repetitions end (at the next base run, or after their
    // duration) days before the window are passed over without turning their
    // wall-clock time into an instant; two days cover any clock change.
    const LocalDateTime reach_needed = clock.wall_of(window_start) - chr::days{2};
    struct Base {
        LocalDateTime wall;
        std::optional<Instant> instant;
    };
    const auto instant_of = [&clock](Base& base) {
        if (!base.instant) {
            base.instant = clock.instant_of(base.wall);
        }
        return *base.instant;
    };
    std::optional<Base> previous;
    DayCursor cursor{first_day};
    for (auto day = first_day; day <= last_day && !emitter.full();
         day += chr::days{1}, cursor.advance()) {
        if (!matches(rule, cursor)) {
            continue;
        }
        Base candidate{LocalDateTime{day} + time_of_day, std::nullopt};
        if (previous) {
            // Without a duration the repetitions last until this base run;
            // a duration beyond every date reaches the window anyway.
            const auto duration = emitter.duration();
            const auto reach =
                duration ? checked_add(previous->wall, *duration) : std::optional{candidate.wall};
            if (!reach || *reach >= reach_needed) {
                emitter.emit(instant_of(*previous), instant_of(candidate));
            }
        }
        previous = candidate;
    }
    if (previous) {
        emitter.emit(instant_of(*previous), std::nullopt);
    }
}

}  // namespace

ComputedRuns future_times(pugi::xml_node root, LocalDateTime window_start,
                          LocalDateTime window_end) {
    ComputedRuns result;
    if (!root) {
        return result;
    }
    util::LocalZone zone;
    const Instant start = zone.to_utc(window_start);
    const Instant end = zone.to_utc(window_end);
    RunList& runs = result.runs;
    const std::vector<pugi::xml_node> triggers = trigger_elements(root);
    for (std::size_t index = 0; index < triggers.size(); ++index) {
        const pugi::xml_node trigger = triggers[index];
        const std::string_view kind = local_name(trigger);
        const bool calendar = kind == "CalendarTrigger";
        if (!calendar && kind != "TimeTrigger") {
            continue;  // started by events, not by the clock
        }
        if (!bool_text(child_text(trigger, "Enabled"), true)) {
            continue;
        }
        std::string boundary_text = child_text(trigger, "StartBoundary");
        const auto boundary = util::parse_written_datetime(boundary_text);
        if (!boundary) {
            continue;
        }

        const std::size_t first = runs.size();
        const auto reference = static_cast<std::uint32_t>(result.triggers.size());
        RepetitionEmitter emitter{trigger, start, end, reference, runs};
        const TriggerClock clock{boundary->offset, zone};
        if (calendar) {
            calendar_runs(trigger, boundary->wall, clock, start, end, emitter);
        } else {
            emitter.emit(clock.instant_of(boundary->wall), std::nullopt);
        }
        if (runs.size() == first) {
            continue;
        }
        result.triggers.push_back(
            TriggerRef{std::string{detail::trigger_label(trigger)}, static_cast<long long>(index),
                       trigger.attribute("id").value(), std::move(boundary_text)});

        // Each trigger's times are usually ascending already; only
        // repetitions whose duration overlaps the next base run interleave.
        const auto segment = runs.begin() + static_cast<std::ptrdiff_t>(first);
        if (!std::is_sorted(segment, runs.end())) {
            std::sort(segment, runs.end());
        }
        // References grow with the trigger index, so ordering the pairs
        // orders by (start, trigger index); one trigger has one label.
        if (first > 0 && *segment < *(segment - 1)) {
            std::inplace_merge(runs.begin(), segment, runs.end());
        }
    }
    // A repetition reaching exactly the next base run yields that time twice.
    // Equal instants only: in the doubled autumn hour two runs an hour apart
    // show the same wall-clock time, and both take place.
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    for (auto& run : runs) {
        run.first = zone.to_local(Instant{run.first.time_since_epoch()});
    }
    return result;
}

std::vector<ComputedRun> future_times_detailed(pugi::xml_node root, LocalDateTime window_start,
                                               LocalDateTime window_end) {
    const ComputedRuns computed = future_times(root, window_start, window_end);
    std::vector<ComputedRun> entries;
    entries.reserve(computed.runs.size());
    for (const auto& [start, reference] : computed.runs) {
        const TriggerRef& trigger = computed.triggers[reference];
        entries.push_back(
            ComputedRun{start, trigger.label, trigger.index, trigger.id, trigger.boundary});
    }
    return entries;
}

}  // namespace planwarte::windows_schedule
