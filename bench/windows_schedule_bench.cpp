// Measures the run computation of task XML on synthetic triggers:
//   planwarte_schedule_bench [rounds]
// prints one line per measurement: the case, the runs it gives, the time of
// the first round (fresh memory, as in a scan) and the best of `rounds`
// (default 5).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "planwarte/windows_schedule/windows_schedule.hpp"

using namespace planwarte;
using util::LocalDateTime;
using Clock = std::chrono::steady_clock;

namespace {

const LocalDateTime NOW = *util::make_datetime(2026, 12, 15, 12, 0, 0);
const LocalDateTime HORIZON = NOW + std::chrono::days{90};

std::string task_xml(const std::string& trigger) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.4\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo><Author>PC\\Bench</Author><URI>\\Bench</URI></RegistrationInfo>\n"
           "  <Triggers>\n" +
           trigger +
           "  </Triggers>\n"
           "  <Settings><Enabled>true</Enabled></Settings>\n"
           "  <Actions Context=\"Author\"><Exec><Command>C:\\Tools\\job.exe</Command>"
           "<Arguments>/run</Arguments></Exec></Actions>\n"
           "</Task>\n";
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// First and best wall time of `rounds` runs of `work`, which returns the
// number of runs it computed.
template <class Work>
void measure(const char* name, int rounds, Work work) {
    double first = 0;
    double best = 1e300;
    std::size_t runs = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        runs = work();
        const double elapsed = milliseconds_since(start);
        if (round == 0) {
            first = elapsed;
        }
        best = std::min(best, elapsed);
    }
    std::printf("%-58s %9zu runs  first %9.3f ms  best %9.3f ms\n", name, runs, first, best);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // A daily trigger from 20 years back: one day evaluated per day since
    // then, each base run before the window skipped in constant time.
    const std::string calendar_20y = task_xml(
        "<CalendarTrigger><StartBoundary>2006-12-15T03:17:00</StartBoundary>"
        "<Repetition><Interval>PT15M</Interval><Duration>PT4H</Duration></Repetition>"
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>");
    const auto calendar_doc = windows_schedule::parse_xml(calendar_20y);
    measure("calendar trigger, boundary 20 years back, 90 days", rounds, [&] {
        return windows_schedule::future_times(calendar_doc.root(), NOW, HORIZON).runs.size();
    });

    const std::string weekly_20y = task_xml(
        "<CalendarTrigger><StartBoundary>2006-12-13T22:00:00</StartBoundary>"
        "<ScheduleByMonthDayOfWeek><Weeks><Week>2</Week><LastWeek/></Weeks>"
        "<DaysOfWeek><Monday/><Thursday/></DaysOfWeek></ScheduleByMonthDayOfWeek>"
        "</CalendarTrigger>");
    const auto weekly_doc = windows_schedule::parse_xml(weekly_20y);
    measure("month-weekday trigger, boundary 20 years back, 90 days", rounds, [&] {
        return windows_schedule::future_times(weekly_doc.root(), NOW, HORIZON).runs.size();
    });

    // One base run 20 years back repeating every minute: the jump reaches
    // the window at once; the 50001-times cap ends the repetition.
    const std::string minutely_20y = task_xml(
        "<TimeTrigger><StartBoundary>2006-12-15T03:17:29</StartBoundary>"
        "<Repetition><Interval>PT1M</Interval></Repetition></TimeTrigger>");
    const auto minutely_doc = windows_schedule::parse_xml(minutely_20y);
    measure("one-time trigger every minute from 20 years back, 90 days", rounds, [&] {
        return windows_schedule::future_times(minutely_doc.root(), NOW, HORIZON).runs.size();
    });

    // 1000 tasks, each daily from a different minute of 2024, every 15
    // minutes for a day: 96 runs a day, 8.6 million runs in 90 days.
    std::vector<std::string> texts;
    texts.reserve(1000);
    for (int task = 0; task < 1000; ++task) {
        char boundary[32];
        std::snprintf(boundary, sizeof boundary, "2024-%02d-%02dT%02d:%02d:00", task % 12 + 1,
                      task % 28 + 1, task % 24, task % 60);
        texts.push_back(task_xml(std::string{"<CalendarTrigger id=\"T"} + std::to_string(task) +
                                 "\"><StartBoundary>" + boundary +
                                 "</StartBoundary><Repetition><Interval>PT15M</Interval>"
                                 "<Duration>P1D</Duration></Repetition><ScheduleByDay>"
                                 "<DaysInterval>1</DaysInterval></ScheduleByDay>"
                                 "</CalendarTrigger>"));
    }
    measure("1000 tasks every 15 min: parse, describe, compact runs", rounds, [&] {
        std::size_t total = 0;
        for (const std::string& text : texts) {
            const auto doc = windows_schedule::parse_xml(text);
            const auto description = windows_schedule::describe_triggers(doc.root());
            const auto actions = windows_schedule::task_actions(doc.root());
            total += windows_schedule::future_times(doc.root(), NOW, HORIZON).runs.size();
        }
        return total;
    });
    measure("1000 tasks every 15 min: parse, five-part entries", rounds, [&] {
        std::size_t total = 0;
        for (const std::string& text : texts) {
            const auto doc = windows_schedule::parse_xml(text);
            total += windows_schedule::future_times_detailed(doc.root(), NOW, HORIZON).size();
        }
        return total;
    });
    return 0;
}
