/*
 * Turns one Windows task into the JSON payload that the settings editor shows, and supplies the
 * tree helpers that the update shares. Data runs from a catalog row to a full task name, through a
 * schtasks.exe export to a parsed tree, and from there into one JSON part per section of the
 * definition. Missing elements are filled with fallback values, so a sparse definition still gives
 * a complete payload. The change token has to be taken from the fresh tree before the sections are
 * read. A failed lookup or query ends in a TaskRenameError.
 */
#include "planwarte/task_changes/task_settings_read.hpp"

#include <charconv>

#include <openssl/evp.h>

#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

namespace {

using util::Json;

// Matched against the local element name, case included. A type left out here still gets a label,
// because trigger_label falls back to the name itself.
constexpr std::pair<std::string_view, std::string_view> TRIGGER_LABELS[] = {
    {"TimeTrigger", "Einmalig"},
    {"CalendarTrigger", "Kalender"},
    {"BootTrigger", "Beim Systemstart"},
    {"LogonTrigger", "Bei Anmeldung"},
    {"IdleTrigger", "Bei Leerlauf"},
    {"EventTrigger", "Bei Ereignis"},
    {"RegistrationTrigger", "Bei Registrierung"},
    {"SessionStateChangeTrigger", "Bei Sitzungswechsel"},
    {"WnfStateChangeTrigger", "WNF-Zustandswechsel"},
};

// The text of a child element as a switch reads it; nullopt when the child
// is missing or holds no text at all.
std::optional<std::string> child_text(pugi::xml_node parent, std::string_view name) {
    const pugi::xml_node found = child(parent, name);
    // A missing child and a child without text both end as nullopt; a caller that must tell them
    // apart has to look at the node itself, as setting_boolean does.
    return found ? element_text(found) : std::nullopt;
}

// A whole number as Windows would accept it in Priority; nullopt otherwise.
std::optional<long long> whole_number(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so the plus is stripped by hand: "+7"
    // gives 7. Without the inner check "+-7" would lose its plus and pass as -7.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, so "7.5" is refused instead of being read as
    // 7. A number too large for long long comes back as an error code and is refused too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Json principal_object(pugi::xml_node root) {
    const std::vector<pugi::xml_node> principals = element_children(child(root, "Principals"));
    // Only the first principal is shown. With none, an empty node stands in and text() gives its
    // empty fallback for the four fields, so the payload keeps its shape.
    const pugi::xml_node principal = principals.empty() ? pugi::xml_node() : principals.front();
    Json object = Json::object();
    object["user_id"] = text(principal, "UserId");
    object["group_id"] = text(principal, "GroupId");
    object["logon_type"] = text(principal, "LogonType");
    object["run_level"] = text(principal, "RunLevel");
    return object;
}

Json trigger_list(pugi::xml_node root) {
    Json triggers = Json::array();
    int index = 0;
    for (const pugi::xml_node trigger : element_children(child(root, "Triggers"))) {
        const std::string type = local_name(trigger);
        const pugi::xml_node repetition = child(trigger, "Repetition");
        Json object = Json::object();
        // Counts all elements below Triggers, types without a label included, so the index is the
        // trigger's position in the tree.
        object["index"] = index++;
        object["type"] = type;
        object["label"] = trigger_label(type);
        object["id"] = std::string(trigger.attribute("id").value());
        // A trigger without this element, or without text in it, counts as enabled;
        // StopAtDurationEnd below defaults to false in the same way.
        object["enabled"] = bool_text(child_text(trigger, "Enabled"), true);
        object["start_boundary"] = text(trigger, "StartBoundary");
        object["end_boundary"] = text(trigger, "EndBoundary");
        object["repetition_interval"] = text(repetition, "Interval");
        object["repetition_duration"] = text(repetition, "Duration");
        object["stop_at_duration_end"] = bool_text(child_text(repetition, "StopAtDurationEnd"), false);
        // text() gives an empty string both for a missing and for an empty StartBoundary; this
        // flag keeps the two apart.
        object["has_start_boundary"] = static_cast<bool>(child(trigger, "StartBoundary"));
        triggers.push_back(std::move(object));
    }
    return triggers;
}

Json action_list(pugi::xml_node root) {
    Json actions = Json::array();
    int index = 0;
    for (const pugi::xml_node action : element_children(child(root, "Actions"))) {
        const std::string type = local_name(action);
        Json object = Json::object();
        // Actions that cannot be edited take an index as well: with a ComHandler first and an Exec
        // second, the Exec has index 1.
        object["index"] = index++;
        object["type"] = type;
        object["editable"] = type == "Exec";
        if (type == "Exec") {
            object["label"] = "Programm starten";
            object["command"] = text(action, "Command");
            object["arguments"] = text(action, "Arguments");
            object["working_directory"] = text(action, "WorkingDirectory");
        } else if (type == "ComHandler") {
            object["label"] = "COM-Handler (nur XML-Modus)";
            object["class_id"] = text(action, "ClassId");
            object["data"] = text(action, "Data");
        } else {
            object["label"] = type + " (nur XML-Modus)";
        }
        actions.push_back(std::move(object));
    }
    return actions;
}

Json execution_settings(pugi::xml_node root) {
    const pugi::xml_node node = settings(root);
    Json booleans = Json::object();
    // The payload follows the table, so a switch added to BOOLEAN_SETTINGS appears here without
    // further code.
    for (const BooleanSetting& setting : BOOLEAN_SETTINGS) {
        const auto [value, present] = setting_boolean(node, setting.element, setting.default_value);
        Json entry = Json::object();
        entry["value"] = value;
        // Tells a written value from an assumed one: a missing WakeToRun gives value false and
        // present false, a written "false" gives value false and present true.
        entry["present"] = present;
        booleans[std::string(setting.key)] = std::move(entry);
    }
    Json object = Json::object();
    object["booleans"] = std::move(booleans);
    object["multiple_instances_policy"] =
        text(node, "MultipleInstancesPolicy", DEFAULT_MULTIPLE_INSTANCES_POLICY);
    object["execution_time_limit"] = text(node, "ExecutionTimeLimit", DEFAULT_EXECUTION_TIME_LIMIT);
    // A missing or blank Priority enters as the text "7"; a text that is no whole number, such as
    // "high", reaches the same default through value_or.
    object["priority"] =
        whole_number(text(node, "Priority", std::to_string(DEFAULT_PRIORITY))).value_or(DEFAULT_PRIORITY);
    return object;
}

}  // namespace

std::string trigger_label(std::string_view type) {
    for (const auto& [element, label] : TRIGGER_LABELS) {
        if (element == type) {
            return std::string(label);
        }
    }
    return std::string(type);
}

// The result refers into `catalog`, which therefore has to outlive it.
const Json& find_task_record(const Json& catalog, std::string_view task_id) {
    if (catalog.is_array()) {
        for (const Json& row : catalog) {
            if (row_text(row, "task_id") == task_id) {
                // The first row with this id decides: if it has another source, the search stops
                // without trying later rows of the same id and ends in the same 404 as an unknown
                // id.
                if (row_text(row, "source") != WINDOWS_SOURCE) {
                    break;
                }
                return row;
            }
        }
    }
    throw TaskRenameError(
        "task_not_found",
        "Die ausgewählte Windows-Aufgabe wurde im aktuellen Bericht nicht gefunden.", 404);
}

std::string record_full_name(const Json& record) {
    if (std::string full = row_text(record, "full_name"); !full.empty()) {
        return full;
    }
    std::string folder = row_text(record, "folder");
    // read_windows_task_settings makes the same choice between folder and path for its payload, so
    // the two places have to stay in step.
    if (folder.empty()) {
        folder = row_text(record, "path");
    }
    return full_task_name(folder, row_text(record, "name"));
}

std::string text(pugi::xml_node parent, std::string_view name, std::string_view fallback) {
    const std::string value(util::trim_white_space(child_text(parent, name).value_or("")));
    // Tested after trimming, so an element that holds only blanks gets the fallback like a missing
    // one.
    return value.empty() ? std::string(fallback) : value;
}

bool bool_text(const std::optional<std::string>& value, bool fallback) {
    if (!value) {
        return fallback;
    }
    const std::string word = case_folded(util::trim_white_space(*value));
    return !(word == "0" || word == "no" || word == "off" || word == "nein" || word == "false");
}

std::pair<bool, bool> setting_boolean(pugi::xml_node settings_node, std::string_view element,
                                      bool fallback) {
    const pugi::xml_node found = child(settings_node, element);
    if (!found) {
        return {fallback, false};
    }
    // An element that exists without text gives the fallback but still counts as present.
    return {bool_text(element_text(found), fallback), true};
}

void remove_child(pugi::xml_node parent, std::string_view name) {
    if (const pugi::xml_node found = child(parent, name)) {
        parent.remove_child(found);
    }
}

void set_optional_text(pugi::xml_node parent, std::string_view name, std::string_view value) {
    if (value.empty()) {
        remove_child(parent, name);
    } else {
        set_text(parent, name, value);
    }
}

std::string token(pugi::xml_node root) {
    // Hashing the canonical form instead of the exported bytes lets the reader and the update get
    // equal tokens from equal trees.
    const std::string form = canonical(root);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(form.data(), form.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 ist nicht verfügbar.");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first, so 0xAF gives "af"; the 32 bytes of SHA-256 make 64 digits.
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 0x0F]);
    }
    return hex;
}

// The returned document owns its nodes and has to live as long as any handle to them is used.
pugi::xml_document clone(pugi::xml_node root) { return parse_task_xml(canonical(root)); }

QueriedTask query_xml(std::string_view full_name, CommandRunner& runner) {
    CommandResult result =
        runner.run({"schtasks.exe", "/Query", "/TN", std::string(full_name), "/XML", "ONE"});
    // Tested before the return code, which says nothing about the task when the call did not start
    // or finish. These cases get 503; a query that ran and failed gets the default status.
    if (result.timed_out || result.launch_error) {
        throw TaskRenameError(
            "settings_read_failed",
            "Die Aufgabe konnte nicht sicher aus Windows gelesen werden. " + command_message(result),
            503);
    }
    if (result.returncode != 0) {
        throw TaskRenameError("settings_read_failed",
                              "Die Aufgabe konnte nicht als XML aus Windows gelesen werden. " +
                                  command_message(result));
    }
    // Braced initialisers are evaluated left to right, so the bytes are parsed before they are
    // moved into `raw`. Swapping the two members would parse a moved-from string.
    QueriedTask task{parse_task_xml(result.stdout_bytes), std::move(result.stdout_bytes)};
    return task;
}

Json read_windows_task_settings(const Json& catalog, std::string_view task_id,
                                CommandRunner* runner) {
    const Json& record = find_task_record(catalog, task_id);
    SubprocessCommandRunner default_runner;
    // `task` owns the tree, while `root` and `registration` are only handles into it, so it has to
    // stay alive until the payload is built.
    QueriedTask task = query_xml(record_full_name(record), runner ? *runner : default_runner);
    const pugi::xml_node root = task.tree.document_element();
    // The token hashes the export as Windows wrote it, before the reads
    // below add a missing RegistrationInfo or Settings; the update hashes
    // the same form, so such a task can be changed at all.
    const std::string change_token = token(root);
    const pugi::xml_node registration = registration_info(root);

    std::string folder = row_text(record, "folder");
    if (folder.empty()) {
        folder = row_text(record, "path");
    }
    Json payload = Json::object();
    payload["ok"] = true;
    payload["task_id"] = row_text(record, "task_id");
    payload["name"] = row_text(record, "name");
    payload["folder"] = normalize_folder(folder);
    payload["full_name"] = record_full_name(record);
    payload["status"] = row_text(record, "status");
    payload["enabled"] = enabled(root);
    payload["description"] = text(registration, "Description");
    payload["principal"] = principal_object(root);
    payload["triggers"] = trigger_list(root);
    payload["actions"] = action_list(root);
    payload["settings"] = execution_settings(root);
    // Taken after the section reads, so it can hold an element that the hashed form lacked;
    // hashing this text need not give the token.
    payload["xml"] = canonical(root);
    payload["token"] = change_token;
    return payload;
}

}  // namespace planwarte::task_changes
