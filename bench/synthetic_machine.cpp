/*
 * Builds the JSON that stands in for the Windows task scripts' output, so a scan can be timed
 * without a real machine. One function yields the task list with a full XML definition per task,
 * the other the start and end events of past runs. Both derive everything from a running index,
 * without randomness, so equal arguments give equal data. They share one naming scheme, which ties
 * events to tasks.
 */
#include "synthetic_machine.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace planwarte::bench {

namespace {

// The one-day repetition inside a daily trigger keeps the task running round the clock: 15 minutes
// gives 96 runs a day, 1440 gives one. The boundary is inserted unescaped, so it must hold no XML
// special characters.
std::string task_xml(std::size_t number, const std::string& boundary, int repeat_minutes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo><Date>2025-01-01T00:00:00</Date><Author>PC\\Admin</Author>"
           "<Description>Synthetische Aufgabe " + std::to_string(number) + "</Description></RegistrationInfo>\n"
           "  <Triggers><CalendarTrigger id=\"Trigger" + std::to_string(number) + "\">"
           "<Repetition><Interval>PT" + std::to_string(repeat_minutes) + "M</Interval>"
           "<Duration>P1D</Duration><StopAtDurationEnd>false</StopAtDurationEnd></Repetition>"
           "<StartBoundary>" + boundary + "</StartBoundary><Enabled>true</Enabled>"
           "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>\n"
           "  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId></Principal></Principals>\n"
           "  <Settings><Enabled>true</Enabled></Settings>\n"
           "  <Actions Context=\"Author\"><Exec><Command>C:\\Werkzeuge\\job.exe</Command>"
           "<Arguments>/nr " + std::to_string(number) + "</Arguments></Exec></Actions>\n"
           "</Task>\n";
}

}  // namespace

util::Json synthetic_task_list(const SyntheticMachine& machine, util::LocalDateTime now) {
    util::Json tasks = util::Json::array();
    const auto year_ago = util::start_of_day(now) - std::chrono::days(365);
    for (std::size_t i = 0; i < machine.tasks; ++i) {
        // Tasks start up to 59 minutes apart, so with a 15-minute repeat tasks 0 and 15 still
        // share most start times.
        const auto boundary = year_ago + std::chrono::minutes(static_cast<long>(i % 60));
        util::Json task = util::Json::object();
        task["TaskName"] = "Aufgabe " + std::to_string(i);
        task["TaskPath"] = "\\Synthetisch\\Gruppe " + std::to_string(i % 20) + "\\";
        task["Xml"] = task_xml(i, util::format_iso(boundary), machine.repeat_minutes);
        task["State"] = "Ready";
        task["NextRunTime"] = nullptr;
        task["LastRunTime"] = util::format_iso(now - std::chrono::minutes(5));
        task["LastTaskResult"] = 0;
        task["NumberOfMissedRuns"] = 0;
        task["ReadErrors"] = false;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Needs at least one task and a positive number of days once runs is above zero, as both are used
// as divisors. Events are not in time order.
util::Json synthetic_history(const SyntheticMachine& machine, util::LocalDateTime now,
                             std::size_t runs, int days) {
    util::Json events = util::Json::array();
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::days(days)).count();
    for (std::size_t i = 0; i < runs; ++i) {
        // The stride scatters starts over the whole span: for 30 days (2,592,000 s), run 328 gives
        // 2,597,432 and wraps to 5,432 seconds before now.
        const auto start = now - std::chrono::seconds(static_cast<long>((i * 7919) % static_cast<std::size_t>(span)));
        const auto end =
            start + std::chrono::seconds(static_cast<long>(
                        machine.run_seconds +
                        static_cast<int>(i % static_cast<std::size_t>(
                                                 std::max(machine.run_spread_seconds, 1)))));
        // Must equal TaskPath plus TaskName from the task list; the group comes from the wrapped
        // task number, not from i.
        const std::string name = "\\Synthetisch\\Gruppe " + std::to_string(i % machine.tasks % 20) +
                                 "\\Aufgabe " + std::to_string(i % machine.tasks);
        const std::string number = std::to_string(100000 + i);
        const std::string instance = "{" + number + "}";
        // Both events carry the same instance, unique per run, which marks them as one run.
        for (const auto& [id, time] : {std::pair{100, start}, std::pair{102, end}}) {
            util::Json event = util::Json::object();
            event["Id"] = id;
            event["TimeCreated"] = util::format_iso(time) + ".0000000+00:00";
            event["Message"] = id == 100 ? "Aufgabe gestartet" : "Aufgabe abgeschlossen";
            event["Data"] = {{"TaskName", name}, {"InstanceId", instance}, {"ResultCode", 0}};
            events.push_back(std::move(event));
        }
    }
    return util::Json{{"Enabled", true}, {"Events", std::move(events)}};
}

}  // namespace planwarte::bench
