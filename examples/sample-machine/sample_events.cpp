// The operational-log events of the simulated machine, as the history
// script writes them: newest first, times in UTC, data fields by name.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sample_machine.hpp"

namespace planwarte::sample_machine {

namespace {

namespace chr = std::chrono;

// The local time stays beside the finished object because the object holds its time as UTC text;
// event_history sorts by this field and then drops it.
struct Event {
    LocalDateTime time;
    Json object;
};

// Collects the events of one task, run after run. It keeps a reference to the task, so the task
// must outlive the log.
class EventLog {
public:
    // Path and name are joined without a separator, so the path has to end in a backslash.
    EventLog(const SampleTask& task, LocalDateTime since, LocalDateTime now)
        : task_(task), full_name_(task.path + task.name), since_(since), now_(now) {}

    // Turns a run into its chain of events in order of time. A completed run leaves 100, 200, 102
    // and 201; a run still going leaves 100 and 200; a failed one leaves 101 alone, or 100
    // followed by 103, 202 or 203. Each early return ends the chain at that point.
    void add_run(const SampleRun& run) {
        const std::string quoted_task = "\"" + full_name_ + "\"";
        const std::string quoted_instance = "\"" + run.instance_id + "\"";
        const std::string user = "\"" + task_.user + "\"";
        const std::string action = "\"" + task_.action_name + "\"";
        const std::string code = std::to_string(run.result_code);
        // The run failed before an instance was logged, so this event has no InstanceId and no 100
        // before it.
        if (run.failure_event == 101) {
            add(101, run.start,
                "Die Aufgabenplanung konnte die Aufgabe " + quoted_task + " für den Benutzer " +
                    user + " nicht starten. Zusätzliche Daten: Fehlerwert: " + code + ".",
                {{"TaskName", full_name_}, {"UserContext", task_.user}, {"ResultCode", code}});
            return;
        }
        add(100, run.start,
            "Die Aufgabenplanung hat die Instanz " + quoted_instance + " der Aufgabe " +
                quoted_task + " für den Benutzer " + user + " gestartet.",
            {{"TaskName", full_name_},
             {"UserContext", task_.user},
             {"InstanceId", run.instance_id}});
        if (run.failure_event == 103) {
            add(103, run.end,
                "Die Aufgabenplanung konnte die Instanz " + quoted_instance + " der Aufgabe " +
                    quoted_task + " für den Benutzer " + user +
                    " nicht starten. Zusätzliche Daten: Fehlerwert: " + code + ".",
                {{"TaskName", full_name_},
                 {"UserContext", task_.user},
                 {"InstanceId", run.instance_id},
                 {"ResultCode", code}});
            return;
        }
        // The action events name the instance TaskInstanceId, while the task events 100, 102 and
        // 103 call it InstanceId; a reader that pairs events has to know both keys.
        const Json action_data = {{"TaskName", full_name_},
                                  {"ActionName", task_.action_name},
                                  {"TaskInstanceId", run.instance_id}};
        if (run.failure_event == 202 || run.failure_event == 203) {
            Json data = action_data;
            data["ResultCode"] = code;
            add(run.failure_event, run.end,
                "Die Aufgabenplanung konnte die Aktion " + action + " in der Instanz " +
                    quoted_instance + " der Aufgabe " + quoted_task +
                    (run.failure_event == 202 ? " nicht abschließen" : " nicht starten") +
                    ". Zusätzliche Daten: Fehlerwert: " + code + ".",
                data);
            return;
        }
        // The 20 milliseconds put the action's start after the task's. With equal times the stable
        // sort in event_history would keep insertion order and list 100 above 200, as if it were
        // the newer one.
        add(200, run.start + chr::milliseconds{20},
            "Die Aufgabenplanung hat die Aktion " + action + " in der Instanz " + quoted_instance +
                " der Aufgabe " + quoted_task + " gestartet.",
            action_data);
        // The end of a running task lies after now, so there is no completion to log yet.
        if (run.running) {
            return;
        }
        const std::string exit_code = std::to_string(run.exit_code);
        Json completed = action_data;
        completed["ResultCode"] = exit_code;
        // Derived from the start time, so a repeated scan gives the same value, between 1000 and
        // 30999 for starts after 1970.
        completed["EnginePID"] =
            std::to_string(1000 + run.start.time_since_epoch().count() % 30000);
        // Windows logs the task's completion in the same millisecond as its
        // last action's, and later in the log: Get-WinEvent, newest first,
        // lists the completion before the action's exit code.
        add(102, run.end,
            "Die Aufgabenplanung hat die Instanz " + quoted_instance + " der Aufgabe " +
                quoted_task + " für den Benutzer " + user + " erfolgreich beendet.",
            {{"TaskName", full_name_},
             {"UserContext", task_.user},
             {"InstanceId", run.instance_id}});
        // Both events carry run.end, so the order of these two calls decides which one the stable
        // sort lists first.
        add(201, run.end,
            "Die Aufgabenplanung hat die Aufgabe " + quoted_task + ", Instanz " + quoted_instance +
                ", Aktion " + action + " mit dem Rückgabecode " + exit_code +
                " erfolgreich abgeschlossen.",
            completed);
    }

    // A mutable reference lets event_history move the events out; the log is spent afterwards.
    std::vector<Event>& events() { return events_; }

private:
    // Both bounds are inclusive. The check is made per event, so a run that crosses a bound can
    // leave part of its chain, such as 102 and 201 without their 100.
    void add(int id, LocalDateTime time, std::string message, Json data) {
        // The log only holds what happened in the period asked for, up to now.
        if (time < since_ || time > now_) {
            return;
        }
        events_.push_back({time, Json{{"Id", id},
                                      {"TimeCreated", utc_o_format(time)},
                                      {"Message", std::move(message)},
                                      {"Data", std::move(data)}}});
    }

    const SampleTask& task_;
    std::string full_name_;
    LocalDateTime since_;
    LocalDateTime now_;
    std::vector<Event> events_;
};

}  // namespace

Json event_history(const Machine& machine, int history_days) {
    // Zero or a negative number of days counts as one day.
    const LocalDateTime since = machine.now - chr::days{std::max(1, history_days)};
    std::vector<Event> all;
    for (const SampleTask& task : machine.tasks) {
        EventLog log(task, since, machine.now);
        for (const SampleRun& run : task.runs) {
            log.add_run(run);
        }
        all.insert(all.end(), std::make_move_iterator(log.events().begin()),
                   std::make_move_iterator(log.events().end()));
    }
    // Get-WinEvent lists the newest event first.
    std::stable_sort(all.begin(), all.end(),
                     [](const Event& a, const Event& b) { return a.time > b.time; });
    // Starting from an array keeps Events an empty list when nothing was logged; a default Json
    // would be null.
    Json events = Json::array();
    for (Event& event : all) {
        events.push_back(std::move(event.object));
    }
    return Json{{"Enabled", true},
                {"Error", ""},
                {"Events", std::move(events)},
                {"Skipped", machine.unreadable_events},
                {"SkipReason", machine.unreadable_events > 0 ? machine.unreadable_events_reason
                                                             : std::string{}}};
}

}  // namespace planwarte::sample_machine
