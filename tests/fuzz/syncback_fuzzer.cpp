// Fuzz target for SyncBackFree's INI dialect: the input is the bytes of one
// file, read with the encoding guesses of the collector and, when they give
// a document, taken both as a run history (every run section a past run)
// and as the schedule file (every section a scheduled profile).
//
// Rules besides the sanitizers: a file that cannot be read says why in a
// text; every past run starts at or after the cutoff and carries no
// negative duration; one profile per schedule section except "general".

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.hpp"
#include "planwarte/collectors/syncback.hpp"
#include "planwarte/collectors/syncback_ini.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::fuzz {

int syncback(const std::uint8_t* data, std::size_t size) {
    static const LocalDateTime cutoff = *util::make_datetime(2025, 1, 1);
    // A Windows task that starts the profile "Fotoarchiv NAS" hides that
    // profile from the scheduled ones.
    static const std::vector<TaskRecord> existing = [] {
        TaskRecord task;
        task.name = "Sicherung";
        task.action = "\"C:\\Program Files (x86)\\2BrightSparks\\SyncBackFree\\SyncBackFree.exe\""
                      " -m \"Fotoarchiv NAS\"";
        return std::vector<TaskRecord>{task};
    }();

    const auto document =
        collectors::read_ini_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document.ok()) {
        if (document.error().message.empty()) {
            fail("Lesefehler ohne Text");
        }
        return 0;
    }
    for (const HistoryRecord& run :
         collectors::syncback_history_runs(*document, "Fotoarchiv NAS", cutoff)) {
        if (run.start < cutoff) {
            fail("Lauf vor der Grenze", util::format_iso(run.start));
        }
        if (run.duration_seconds && !(*run.duration_seconds >= 0)) {
            fail("Negative oder ungültige Dauer");
        }
    }
    std::size_t sections = 0;
    for (const auto& section : document->sections) {
        sections += util::to_lower(section.name) == "general" ? 0 : 1;
    }
    const std::vector<TaskRecord> profiles =
        collectors::syncback_scheduled_profiles(*document, existing);
    if (profiles.size() > sections) {
        fail("Mehr Profile als Abschnitte");
    }
    return 0;
}

}  // namespace planwarte::fuzz
