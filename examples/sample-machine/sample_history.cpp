// The past of the simulated machine: when its tasks started in the last
// weeks, and the operational-log events those starts left behind.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "sample_machine.hpp"

namespace planwarte::sample_machine {

namespace {

namespace chr = std::chrono;
namespace sw = windows_schedule;

// Indexed by the C encoding of a weekday, so Sunday must stay at 0 and Saturday at 6.
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Hashes byte by byte, wrapping modulo 2^64. Passing an earlier result as seed chains texts, as
// simulate_runs does with task name and start. Other constants would change the simulated sessions
// and runs.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed = 1469598103934665603ULL) {
    for (const char c : text) {
        // Without the cast, bytes above 0x7F would be sign-extended where char is signed and
        // disturb the upper bits.
        seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return seed;
}

int weekday_of(chr::local_days day) { return static_cast<int>(chr::weekday{day}.c_encoding()); }

bool weekday_named(chr::local_days day, std::string_view name) {
    return WEEKDAY_NAMES[static_cast<std::size_t>(weekday_of(day))] == name;
}

// "HH:MM" or "HH:MM:SS" as a time of day.
chr::seconds time_of_day(const std::string& text) {
    // Fields the text does not give stay zero: 07:30 becomes 7 hours, 30 minutes and 0 seconds.
    int hours = 0, minutes = 0, seconds = 0;
    std::sscanf(text.c_str(), "%d:%d:%d", &hours, &minutes, &seconds);
    return chr::hours{hours} + chr::minutes{minutes} + chr::seconds{seconds};
}

// The boot and logon of the user on a working day; the same day always
// gives the same times, so repeated scans see the same history.
struct Session {
    LocalDateTime boot;
    LocalDateTime logon;
};

// Whole days are walked at both ends, so a session can lie before from or after until; past_starts
// cuts the resulting starts to the window. Without a weekdays list the result is empty.
std::vector<Session> sessions_between(const Json& sessions, LocalDateTime from,
                                      LocalDateTime until) {
    std::vector<Session> result;
    const auto weekdays = sessions.value("weekdays", Json::array());
    const chr::seconds boot_time = time_of_day(sessions.value("boot", "07:30"));
    // At least one minute, so the modulus below is never zero. The default of 10 minutes gives
    // offsets from 0 to 599 seconds, so a 07:30 boot falls between 07:30:00 and 07:39:59.
    const long long spread = std::max(1, sessions.value("spread_minutes", 10)) * 60LL;
    for (auto day = chr::floor<chr::days>(from); day <= chr::floor<chr::days>(until);
         day += chr::days{1}) {
        const bool working = std::any_of(weekdays.begin(), weekdays.end(), [&](const Json& name) {
            return weekday_named(day, name.get<std::string>());
        });
        if (!working) {
            continue;
        }
        const std::uint64_t hash = fnv1a(std::to_string(day.time_since_epoch().count()));
        Session session;
        session.boot =
            LocalDateTime{day} + boot_time + chr::seconds{static_cast<long long>(hash % spread)};
        session.logon = session.boot + chr::seconds{50 + static_cast<long long>((hash >> 16) % 40)};
        result.push_back(session);
    }
    return result;
}

// Days in [from, until] that are the last given weekday of their month.
std::vector<chr::local_days> last_weekdays(std::string_view weekday, LocalDateTime from,
                                           LocalDateTime until) {
    std::vector<chr::local_days> days;
    for (auto day = chr::floor<chr::days>(from); day <= chr::floor<chr::days>(until);
         day += chr::days{1}) {
        const chr::year_month_day date{day};
        const chr::year_month_day week_later{day + chr::days{7}};
        // In a month of 31 days, the 23rd plus 7 is the 30th, so the 23rd is not the last of its
        // weekday; the 30th plus 7 is the 6th of the next month, so the 30th is.
        if (weekday_named(day, weekday) && week_later.month() != date.month()) {
            days.push_back(day);
        }
    }
    return days;
}

}  // namespace

// Gathers starts from four sources: the XML triggers with computed times, logon and boot triggers,
// the windows_rule entry and the simulated entry. The result is ascending and without duplicates.
// read_task calls it for the past, next_run_of for the time ahead.
std::vector<LocalDateTime> past_starts(const Json& entry, const std::string& xml,
                                       const Json& sessions, LocalDateTime from,
                                       LocalDateTime until) {
    std::vector<LocalDateTime> starts;
    const sw::TaskXml parsed = sw::parse_xml(xml);
    for (const auto& run : sw::future_times(parsed.root(), from, until).runs) {
        starts.push_back(run.first);
    }

    // Logon and boot triggers fire with the user's working day, after their delay.
    const std::vector<Session> days = sessions_between(sessions, from, until);
    for (const pugi::xml_node trigger : sw::trigger_elements(parsed.root())) {
        const std::string_view kind = sw::local_name(trigger);
        if ((kind != "LogonTrigger" && kind != "BootTrigger") ||
            !sw::bool_text(sw::child_text(trigger, "Enabled"))) {
            continue;
        }
        // A delay that cannot be parsed counts as none.
        const auto delay = util::parse_iso_duration(sw::child_text(trigger, "Delay"))
                               .value_or(chr::microseconds{0});
        for (const Session& session : days) {
            starts.push_back((kind == "LogonTrigger" ? session.logon : session.boot) + delay);
        }
    }

    if (const auto rule = entry.find("windows_rule"); rule != entry.end()) {
        const auto at = time_of_day(rule->value("time", "00:00"));
        for (const auto day :
             last_weekdays(rule->value("last_weekday_of_month", ""), from, until)) {
            starts.push_back(LocalDateTime{day} + at);
        }
    }
    if (const auto simulated = entry.find("simulated"); simulated != entry.end()) {
        const long long every = std::max(1, simulated->value("every_days", 7));
        const auto at = time_of_day(simulated->value("time", "03:00"));
        for (auto day = chr::floor<chr::days>(from); day <= chr::floor<chr::days>(until);
             day += chr::days{1}) {
            // Counting days from 1970 ties the rhythm to the calendar and not to the window, so a
            // later scan picks the same days. With every_days 7 these are Thursdays, since day 0
            // was one.
            if (day.time_since_epoch().count() % every == 0) {
                starts.push_back(LocalDateTime{day} + at);
            }
        }
    }

    // The day loops and the delays can overshoot the window. A start exactly at from stays, one
    // exactly at until goes.
    std::erase_if(starts, [&](LocalDateTime start) { return start < from || start >= until; });
    // unique removes just neighbouring duplicates, so the sort has to come first. Two sources
    // naming the same moment would otherwise give two runs with the same instance id.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Makes one run per start and keeps their order. read_task takes the last one as the latest, so
// starts must be ascending.
std::vector<SampleRun> simulate_runs(const std::string& task_name, const Json& behaviour,
                                     const std::vector<LocalDateTime>& starts, LocalDateTime now) {
    const double seconds = std::max(0.5, behaviour.value("seconds", 30.0));
    const long long fail_every = behaviour.value("fail_every", 0LL);
    const long long exit_every = behaviour.value("exit_every", 0LL);
    std::vector<SampleRun> runs;
    for (const LocalDateTime planned : starts) {
        // Everything about a run follows from its task and planned second,
        // so that it looks the same in every scan.
        const std::uint64_t hash =
            fnv1a(std::to_string(chr::floor<chr::seconds>(planned).time_since_epoch().count()),
                  fnv1a(task_name));
        SampleRun run;
        run.start = planned + chr::milliseconds{static_cast<long long>(hash % 500)};
        char guid[40];
        std::snprintf(guid, sizeof guid, "{%08x-%04x-4%03x-a%03x-%012llx}",
                      static_cast<unsigned>(hash), static_cast<unsigned>((hash >> 32) & 0xffff),
                      static_cast<unsigned>((hash >> 48) & 0xfff),
                      static_cast<unsigned>((hash >> 20) & 0xfff),
                      static_cast<unsigned long long>((hash * 2654435761ULL) & 0xffffffffffffULL));
        // The masks keep each field within its width, so the text has 38 characters and fits the
        // buffer with its terminator.
        run.instance_id = guid;
        // A rate and not a count: with fail_every 5 about one run in five fails, at places set by
        // the hash. Zero switches failures off.
        if (fail_every > 0 && (hash >> 24) % static_cast<std::uint64_t>(fail_every) == 0) {
            run.failure_event = behaviour.value("failure", 101);
            run.result_code = behaviour.value("code", 2147942402LL);
            // A failing action gives up at once, within the second of its start.
            run.end = run.start + chr::milliseconds{150};
        } else {
            // The factor runs from 0.75 to just under 1.25. For 30 seconds, a remainder of 0 gives
            // 22.5 seconds and one of 500 gives 30.
            const double factor = 0.75 + 0.5 * static_cast<double>((hash >> 32) % 1000) / 1000.0;
            run.end = run.start + chr::microseconds{static_cast<long long>(seconds * factor * 1e6)};
            run.running = run.end > now;
            // Such a run still completes: failure_event is not set here, so its chain ends in 102
            // and 201, the latter with this code.
            if (exit_every > 0 && (hash >> 40) % static_cast<std::uint64_t>(exit_every) == 0) {
                run.exit_code = behaviour.value("exit_code", 1LL);
            }
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace planwarte::sample_machine
