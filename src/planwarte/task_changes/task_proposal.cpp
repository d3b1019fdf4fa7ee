/*
 * Checks one proposed start-time shift and passes it to the settings update as a new start
 * boundary. The check moves from the catalog row to the plan row, then to the two written times
 * and the typed confirmation, and reads the live task through the runner only after these agree.
 * CheckedProposal carries the outcome: the shift and both boundaries, plus the token and full name
 * that the update needs. Each failed check throws TaskRenameError, so apply_optimization_proposal
 * reaches the update only with a proposal that passed them all.
 */
#include "planwarte/task_changes/task_proposal.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "planwarte/models.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_settings_update.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

using util::Json;

namespace {

// Twelve hours, applied by shift_of in both directions.
constexpr long long LARGEST_SHIFT_MINUTES = 720;
constexpr long long SHIFT_STEP_MINUTES = 5;
// The differences and offsets below are counted in microseconds.
constexpr long long MICROS_PER_MINUTE = 60'000'000;

[[noreturn]] void refuse(const char* code, std::string message, int status = 409) {
    throw TaskRenameError(code, std::move(message), status);
}

[[noreturn]] void refuse_invalid(std::string message) {
    refuse("invalid_proposal", std::move(message));
}

// The first catalog row of `task_id`, which must be an active Windows task.
const Json& active_record(const Json& catalog, std::string_view task_id) {
    const Json* found = nullptr;
    if (catalog.is_array()) {
        for (const Json& row : catalog) {
            // The first row with the id decides; a later row with the same id is not looked at,
            // even when this one is refused.
            if (row_text(row, "task_id") == task_id) {
                found = &row;
                break;
            }
        }
    }
    // row_text gives empty text for a row that is no object, so such a row fails here and the code
    // below can rely on an object.
    if (found == nullptr || row_text(*found, "source") != WINDOWS_SOURCE) {
        refuse("task_not_found",
               "Die Windows-Aufgabe des Optimierungsvorschlags wurde im aktuellen Bericht nicht "
               "gefunden.",
               404);
    }
    // A row without "enabled" counts as active.
    bool inactive = false;
    if (const auto enabled = found->find("enabled"); enabled != found->end()) {
        if (enabled->is_boolean()) {
            inactive = !enabled->get<bool>();
        } else {
            // Anything but a boolean is compared as trimmed, folded text: " Nein " and "FALSE"
            // mean inactive, and text other than these three words means active.
            const std::string folded =
                case_folded(util::trim_white_space(value_as_text(*enabled)));
            inactive = folded == "0" || folded == "nein" || folded == "false";
        }
    }
    if (inactive) {
        refuse("task_inactive",
               "Nur aktive Windows-Aufgaben können aus dem Optimierungsplan übernommen werden.");
    }
    return *found;
}

const Json& plan_row_of(const std::vector<Json>& rows, std::string_view task_id,
                        std::string_view original_start, std::string_view proposed_start,
                        long long trigger_index) {
    // The rows are compared through row_text, so the number has to be text as well: 2 becomes "2".
    const std::string index_text = std::to_string(trigger_index);
    for (const Json& row : rows) {
        // All four values must match in the same row. When the plan has been calculated again with
        // another start for this task, no row fits and the proposal is stale. The texts are
        // compared exactly, without trimming.
        if (row_text(row, "task_id") == task_id &&
            row_text(row, "original_start") == original_start &&
            row_text(row, "proposed_start") == proposed_start &&
            row_text(row, "trigger_index") == index_text) {
            return row;
        }
    }
    refuse("stale_proposal",
           "Der Optimierungsvorschlag gehört nicht mehr zum aktuell erzeugten Plan. Bitte die "
           "Aufgaben neu einlesen.");
}

util::WrittenDateTime written_time(std::string_view text, std::string_view field) {
    if (auto written = util::parse_written_datetime(util::trim_white_space(text))) {
        return *written;
    }
    // `field` is the subject of the German sentence. refuse_invalid does not return, so the
    // function needs no value here.
    refuse_invalid(std::string(field) + " enthält keinen gültigen sekundengenauen Zeitpunkt.");
}

// Whole minutes of `micros`, an exact half going to the even neighbour.
long long rounded_minutes(long long micros) {
    long long minutes = micros / MICROS_PER_MINUTE;
    long long rest = micros % MICROS_PER_MINUTE;
    // Division cuts toward zero, so negative values are brought to the minute below with a
    // positive rest: -90 seconds are first -1 minute and -30 seconds, then -2 minutes and +30
    // seconds.
    if (rest < 0) {
        rest += MICROS_PER_MINUTE;
        --minutes;
    }
    // Ties depend on the minute below: 90 seconds go from 1 up to 2, 150 seconds stay at 2, and
    // -90 seconds stay at -2.
    if (2 * rest > MICROS_PER_MINUTE || (2 * rest == MICROS_PER_MINUTE && minutes % 2 != 0)) {
        ++minutes;
    }
    return minutes;
}

// The proposed shift in minutes. Two starts written with an offset are
// instants; two without are wall-clock times of the same day, as the planner
// shifted them. One of each cannot be compared and is refused, instead of
// ending the change as an unexplained failure.
long long shift_of(const util::WrittenDateTime& original, const util::WrittenDateTime& proposed) {
    if (original.offset.has_value() != proposed.offset.has_value()) {
        refuse_invalid(
            "Der bisherige und der vorgeschlagene Start sind nicht in derselben Form geschrieben "
            "(nur einer nennt eine Zeitzone).");
    }
    // With offsets the instants count, not the clock readings: from 22:00+02:00 to 21:15+01:00 is
    // a shift of 15 minutes, although the written time goes back by 45.
    const auto difference = original.offset ? proposed.instant() - original.instant()
                                            : proposed.wall - original.wall;
    const long long minutes = rounded_minutes(difference.count());
    // Earlier starts are allowed too: -15 passes, while 0, 7 and 725 are refused. The sign does
    // not disturb the test for multiples of five.
    if (minutes == 0 || std::llabs(minutes) > LARGEST_SHIFT_MINUTES ||
        minutes % SHIFT_STEP_MINUTES != 0) {
        refuse_invalid("Der vorgeschlagene Zeitversatz ist nicht zulässig.");
    }
    return minutes;
}

std::string offset_text(util::Microseconds offset) {
    const long long total_minutes = offset.count() / MICROS_PER_MINUTE;
    const long long magnitude = std::llabs(total_minutes);
    char text[16];
    // The sign is written once and the digits come from the magnitude: -330 minutes give "-05:30".
    // Dividing the signed number would put a minus into both parts.
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", total_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

// The trigger object at `index` of the settings payload, which must have a
// start boundary and be enabled.
const Json& changeable_trigger(const Json& settings, long long index) {
    const Json* found = nullptr;
    if (const auto triggers = settings.find("triggers");
        triggers != settings.end() && triggers->is_array()) {
        for (const Json& trigger : *triggers) {
            const auto position = trigger.find("index");
            // A position that is no whole number yields nullopt, which equals no index, so that
            // trigger is passed over.
            if (position != trigger.end() && whole_number_of(*position) == index) {
                found = &trigger;
                break;
            }
        }
    }
    // The defaults differ on purpose of the check: a missing "has_start_boundary" means there is
    // nothing to shift, while a missing "enabled" further down counts as enabled.
    if (found == nullptr || !found->value("has_start_boundary", false)) {
        refuse("trigger_unavailable",
               "Der zugrunde liegende Windows-Trigger besitzt keine änderbare Startzeit.");
    }
    if (!found->value("enabled", true)) {
        refuse("trigger_inactive", "Der zugrunde liegende Windows-Trigger ist nicht mehr aktiv.");
    }
    return *found;
}

}  // namespace

std::string proposal_confirmation(std::string_view task_id, std::string_view original_start,
                                  std::string_view proposed_start) {
    // check_optimization_proposal compares the typed confirmation with this text character by
    // character, so whoever asks for the confirmation has to show exactly this form.
    std::string text(task_id);
    text += " | ";
    text += original_start;
    text += " => ";
    text += proposed_start;
    return text;
}

std::string shift_boundary(std::string_view boundary, long long minutes) {
    const std::string_view trimmed = util::trim_white_space(boundary);
    const util::WrittenDateTime written = written_time(trimmed, "Die aktuelle Triggergrenze");
    // The wall-clock time moves and the offset is written back unchanged:
    // "2024-03-01T22:50:00.5+02:00" moved by 15 gives "2024-03-01T23:05:00+02:00".
    std::string text =
        util::format_iso(util::truncate_to_seconds(written.wall + std::chrono::minutes(minutes)));
    if (written.offset) {
        // Only a boundary written with "Z" gets "Z" back; "+00:00" is written as "+00:00" again,
        // so the notation of the task is kept.
        const bool zulu = !trimmed.empty() && (trimmed.back() == 'Z' || trimmed.back() == 'z');
        text += zulu && written.offset->count() == 0 ? "Z" : offset_text(*written.offset);
    }
    return text;
}

CheckedProposal check_optimization_proposal(const Json& catalog,
                                            const std::vector<Json>& plan_rows,
                                            std::string_view task_id,
                                            std::string_view original_start,
                                            std::string_view proposed_start,
                                            const Json& trigger_index, const Json& confirmation,
                                            CommandRunner* runner) {
    const Json& record = active_record(catalog, task_id);

    // Accepts the index as a number or as text; from here on the one whole number is used for both
    // the plan row and the live trigger.
    const std::optional<long long> index = whole_number_of(trigger_index);
    if (!index) {
        refuse_invalid("Der Windows-Trigger des Vorschlags ist nicht eindeutig zugeordnet.");
    }
    const Json& row = plan_row_of(plan_rows, task_id, original_start, proposed_start, *index);
    // The plan row must itself name the Windows source and a shifted start; the catalog check
    // above says nothing about what the plan decided.
    if (row_text(row, "source") != WINDOWS_SOURCE || row_text(row, "status") != "Verschoben") {
        refuse_invalid("Nur tatsächlich verschobene Windows-Vorschläge können übernommen werden.");
    }
    if (row_text(row, "zcron_conflict_after") == "Ja") {
        refuse("zcron_conflict",
               "Der Vorschlag liegt weiterhin in einem Z-Cron-Schutzfenster und wird nicht "
               "übernommen.");
    }

    CheckedProposal checked;
    checked.trigger_index = *index;
    checked.original_start = row_text(row, "original_start");
    checked.proposed_start = row_text(row, "proposed_start");
    const util::WrittenDateTime original = written_time(checked.original_start, "Der bisherige Start");
    const util::WrittenDateTime proposed =
        written_time(checked.proposed_start, "Der vorgeschlagene Start");
    // Compares the days as written, before the length of the shift is looked at: from 23:55 to
    // 00:10 is only 15 minutes but is refused.
    if (util::start_of_day(original.wall) != util::start_of_day(proposed.wall)) {
        refuse_invalid("Optimierungsvorschläge dürfen den Kalendertag nicht wechseln.");
    }
    checked.shift_minutes = shift_of(original, proposed);

    // Must match in full, without trimming. The two starts come from the plan row, which
    // plan_row_of has matched with the starts of the request.
    if (value_as_text(confirmation) !=
        proposal_confirmation(task_id, checked.original_start, checked.proposed_start)) {
        refuse("confirmation_required",
               "Die Sicherheitsbestätigung für den Optimierungsvorschlag stimmt nicht überein.");
    }

    // The first step that uses the runner; the checks above need only the catalog, the plan and
    // the request.
    const Json settings = read_windows_task_settings(catalog, task_id, runner);
    const Json& trigger = changeable_trigger(settings, *index);
    checked.old_boundary = row_text(trigger, "start_boundary");
    const std::string planned_boundary = row_text(row, "trigger_boundary");
    // An empty planned boundary is refused separately, since it would otherwise equal an empty
    // live one. The comparison is by text, so the same moment in another notation also counts as
    // changed.
    if (planned_boundary.empty() || planned_boundary != checked.old_boundary) {
        refuse("stale_proposal",
               "Der Windows-Trigger wurde seit der Berechnung verändert. Bitte neu einlesen und "
               "erneut optimieren.");
    }
    // The shift is applied to the boundary of the trigger, not replaced by proposed_start, because
    // the boundary may lie on another day: 2024-01-01T22:00:00 moved by 15 becomes
    // 2024-01-01T22:15:00.
    checked.new_boundary = shift_boundary(checked.old_boundary, checked.shift_minutes);
    checked.full_name = record_full_name(record);
    // Taken from the same read as the trigger, so the token belongs to the definition that was
    // checked.
    checked.token = row_text(settings, "token");
    return checked;
}

Json apply_optimization_proposal(const Json& catalog, const std::vector<Json>& plan_rows,
                                 std::string_view task_id, std::string_view original_start,
                                 std::string_view proposed_start, const Json& trigger_index,
                                 const Json& confirmation, const std::filesystem::path& data_root,
                                 CommandRunner* runner, std::optional<util::LocalDateTime> now) {
    SubprocessCommandRunner default_runner;
    // The check and the update share one runner, so both talk to Windows in the same way.
    CommandRunner& commands = runner ? *runner : default_runner;
    const CheckedProposal checked =
        check_optimization_proposal(catalog, plan_rows, task_id, original_start, proposed_start,
                                    trigger_index, confirmation, &commands);
    // The patch names the trigger by its index and carries the start boundary as the one value to
    // change.
    Json patch = Json::object();
    patch["index"] = checked.trigger_index;
    patch["start_boundary"] = checked.new_boundary;
    Json changes = Json::object();
    changes["triggers"] = Json::array({patch});
    // Hands over the token and full name from the check, which tie the update to the definition
    // and the task that were checked.
    Json result = update_windows_task_settings(catalog, task_id, "structured", checked.token,
                                               changes, nullptr, checked.full_name, data_root,
                                               &commands, now);
    // Set once the update has returned; when it throws, none of these values are reported.
    result["message"] =
        "Der ausgewählte Windows-Trigger wurde nach UAC-Bestätigung geändert, gesichert und "
        "abschließend geprüft.";
    result["old_boundary"] = checked.old_boundary;
    result["new_boundary"] = checked.new_boundary;
    result["shift_minutes"] = checked.shift_minutes;
    result["original_start"] = checked.original_start;
    result["proposed_start"] = checked.proposed_start;
    result["trigger_index"] = checked.trigger_index;
    result["affected_scope"] =
        "Der zugrunde liegende Trigger wurde verschoben; bei wiederkehrenden Triggern betrifft "
        "dies auch seine zukünftigen Wiederholungen.";
    return result;
}

}  // namespace planwarte::task_changes
