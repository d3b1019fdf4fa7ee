// Fuzz target for task XML as the Windows task collector reads it: the input
// is the definition's text, parsed, described in German and its runs computed
// over a fixed window of three days that holds the spring clock change of
// Europe/Berlin (2026-03-29, 02:00 -> 03:00).
//
// Besides the sanitizers, every run checks the promises of future_times:
// every start lies in the window, the runs are ordered by (start, trigger)
// with no two alike (the window holds no doubled autumn hour, so wall-clock
// order is time order), every run names a trigger that produced it, and the
// triggers come in their document order.
//
// The window bounds each input's work: a base run repeats at most 50001
// times, and the triggers that reach into three days are few unless their
// repetitions last for years.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/windows_schedule/windows_schedule.hpp"

namespace planwarte::fuzz {

namespace {

namespace ws = windows_schedule;

bool set_zone() {
    // Runs depend on the local zone; one with clock changes tests them.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}

}  // namespace

int task_xml(const std::uint8_t* data, std::size_t size) {
    static const bool zone_set = set_zone();
    (void)zone_set;
    static const util::LocalDateTime window_start = *util::make_datetime(2026, 3, 27, 12);
    static const util::LocalDateTime window_end = *util::make_datetime(2026, 3, 30, 12);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ws::TaskXml xml = ws::parse_xml(text);
    const pugi::xml_node root = xml.root();
    // A readable document always has its registration fields and a
    // description; text that is no XML has neither, and no actions.
    const auto registration = ws::task_registration(root);
    const std::string actions = ws::task_actions(root);
    const ws::TriggerDescription description = ws::describe_triggers(root);
    if (xml && (registration.size() != 6 || description.kinds.empty())) {
        fail("Lesbares Dokument ohne Registrierungsdaten oder Beschreibung");
    }
    if (!xml && (!registration.empty() || !actions.empty())) {
        fail("Unlesbares Dokument mit Daten");
    }

    const ws::ComputedRuns computed = ws::future_times(root, window_start, window_end);
    const auto& runs = computed.runs;
    for (const auto& [start, reference] : runs) {
        if (start < window_start || start > window_end) {
            fail("Lauf außerhalb des Zeitfensters", util::format_iso(start));
        }
        if (reference >= computed.triggers.size()) {
            fail("Lauf ohne seinen Trigger");
        }
    }
    if (!std::is_sorted(runs.begin(), runs.end())) {
        fail("Läufe nicht nach Zeit und Trigger geordnet");
    }
    if (std::adjacent_find(runs.begin(), runs.end()) != runs.end()) {
        fail("Lauf doppelt");
    }
    for (std::size_t i = 1; i < computed.triggers.size(); ++i) {
        if (computed.triggers[i - 1].index >= computed.triggers[i].index) {
            fail("Trigger nicht in Dokumentreihenfolge");
        }
    }
    std::vector<bool> used(computed.triggers.size(), false);
    for (const auto& run : runs) {
        used[run.second] = true;
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) {
        fail("Trigger ohne Lauf aufgeführt");
    }
    return 0;
}

}  // namespace planwarte::fuzz
