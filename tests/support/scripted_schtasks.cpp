/*
 * Each schtasks.exe command line is reduced to a verb, a task name and a file, recorded and
 * counted; then a matching fault answers, or the verb is carried out on an in-memory map of tasks.
 * Definitions are kept as UTF-8 XML with the enabled state beside them, and an export joins the
 * two again. Faults pick their call by its count, so they have to be added before the call they
 * are meant to hit.
 */
#include "support/scripted_schtasks.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "planwarte/util/text.hpp"

namespace planwarte::test_support {

namespace {

using task_changes::CommandResult;

// local-name() ignores a namespace prefix, so `t:Task` matches as well as `Task`.
const char* const ENABLED_PATH =
    "/*[local-name()='Task']/*[local-name()='Settings']/*[local-name()='Enabled']";

// Task map, counters and fault matching all go through this key, so names that differ only in case
// mean the same task.
std::string key_of(const std::string& name) { return util::to_lower(name); }

// Text goes out as UTF-16 LE without a byte order mark: "OK" becomes the bytes 4F 00 4B 00.
CommandResult answer(int code, const std::string& out, const std::string& err) {
    CommandResult result;
    result.returncode = code;
    result.stdout_bytes = out.empty() ? std::string() : utf16le(out, false);
    result.stderr_bytes = err.empty() ? std::string() : utf16le(err, false);
    return result;
}

// Carries the runner's own time-out code and message; the message stays plain bytes here, unlike
// the text in answer().
CommandResult timed_out() {
    CommandResult result;
    result.returncode = task_changes::TIMEOUT_RETURN_CODE;
    result.stderr_bytes = std::string(task_changes::TIMEOUT_MESSAGE);
    result.timed_out = true;
    return result;
}

// The enabled state a definition declares (true without Settings/Enabled).
bool declared_enabled(const pugi::xml_document& document) {
    // Without a match the node is null and its text reads as "", so the null test below decides.
    // An empty element also counts as enabled.
    const pugi::xml_node flag = document.select_node(ENABLED_PATH).node();
    const std::string text = util::to_lower(util::trim(flag.text().get()));
    return !flag || !(text == "false" || text == "0" || text == "no");
}

// Printing starts at the root element, which drops any declaration before it; exported() puts its
// own in front. Raw format adds no indentation, and the whitespace kept by parse_ws_pcdata comes
// out as it was read.
std::string printed(const pugi::xml_document& document) {
    std::ostringstream out;
    document.document_element().print(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

}  // namespace

std::string utf16le(const std::string& utf8, bool bom) {
    std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
    const auto put = [&](unsigned unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    };
    // wchar_t holds UTF-16 units on Windows but whole code points on Linux. Surrogates that are
    // already split therefore pass through the else branch, and only whole code points above
    // 0xFFFF need splitting.
    for (const wchar_t c : pugi::as_wide(utf8.c_str())) {
        const auto code = static_cast<unsigned>(c);
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give 0xD83D, the
            // lower ten bits 0x200 give 0xDE00.
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

void ScriptedSchtasks::add_task(const std::string& full_name, const std::string& xml) {
    pugi::xml_document document;
    if (!document.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) {
        throw std::runtime_error("Testaufgabe ist kein XML: " + full_name);
    }
    // A second registration under the same folded name replaces the task, including its spelling
    // and enabled state.
    tasks_[key_of(full_name)] = {full_name, Task{printed(document), declared_enabled(document)}};
}

bool ScriptedSchtasks::has(const std::string& full_name) const {
    return tasks_.contains(key_of(full_name));
}

std::map<std::string, bool> ScriptedSchtasks::state() const {
    std::map<std::string, bool> state;
    for (const auto& [key, entry] : tasks_) {
        state[entry.first] = entry.second.enabled;
    }
    return state;
}

std::string ScriptedSchtasks::exported(const std::string& full_name) const {
    // at() throws std::out_of_range for an unknown task, so perform() checks for existence before
    // it exports.
    const Task& task = tasks_.at(key_of(full_name)).second;
    pugi::xml_document document;
    document.load_string(task.xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata);
    // "enable" changes only the flag in the map, so the current state is written into this copy.
    // Without the element nothing is inserted: such a task counts as enabled, and no verb disables
    // one.
    if (const pugi::xml_node flag = document.select_node(ENABLED_PATH).node()) {
        flag.text().set(task.enabled ? "true" : "false");
    }
    return utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + printed(document), true);
}

// A command that fits no known form keeps the verb "unknown". It is still recorded and counted,
// and perform() answers it with a syntax error unless a fault applies.
CommandResult ScriptedSchtasks::run(const std::vector<std::string>& command) {
    std::string verb = "unknown";
    std::string name;
    std::string file;
    const auto has_flag = [&](const char* flag) {
        return std::find(command.begin(), command.end(), flag) != command.end();
    };
    // An option at the very end of the command has no value and gives "", the same as a missing
    // option.
    const auto value_after = [&](const char* flag) {
        const auto found = std::find(command.begin(), command.end(), flag);
        return found == command.end() || found + 1 == command.end() ? std::string() : *(found + 1);
    };
    if (command.size() >= 2 && command[0] == "schtasks.exe") {
        name = value_after("/TN");
        if (command[1] == "/Query") {
            // For /Query, /XML is a bare switch that selects the export; for /Create it is
            // followed by the file to read.
            verb = has_flag("/XML") ? "export" : "query";
        } else if (command[1] == "/Create") {
            verb = has_flag("/F") ? "replace" : "create";
            file = value_after("/XML");
        } else if (command[1] == "/Delete") {
            verb = "delete";
        } else if (command[1] == "/Change" && has_flag("/ENABLE")) {
            verb = "enable";
        }
    }
    std::string call = verb + " " + name;
    if (!file.empty()) {
        // Only the file name is recorded, so expected calls do not depend on the folder the file
        // lies in.
        call += " " + std::filesystem::path(file).filename().string();
    }
    calls_.push_back(call);

    // Both counters advance before the faults are looked at, so `nth` also counts calls that
    // another fault answered. The third query overall may be the first for its task: any_count is
    // 3, task_count 1.
    const int any_count = ++counts_[verb + "\n"];
    const int task_count = ++counts_[verb + "\n" + key_of(name)];
    // The first matching fault in the order of adding wins. Faults stay in the list, but as
    // counters only grow, each one fires at most once.
    for (const Fault& fault : faults_) {
        if (fault.verb != verb) {
            continue;
        }
        const bool for_task = !fault.task.empty();
        if ((for_task && key_of(fault.task) != key_of(name)) ||
            fault.nth != (for_task ? task_count : any_count)) {
            continue;
        }
        switch (fault.outcome) {
            case Outcome::Answer0: return answer(0, "", "");
            case Outcome::Fail: return answer(1, "", DENIED_TEXT);
            case Outcome::Timeout: return timed_out();
            // The result of perform() is dropped on purpose: the map has changed although the
            // caller sees a time-out.
            case Outcome::TimeoutAfterDone: perform(verb, name, file); return timed_out();
            case Outcome::LaunchError: {
                CommandResult result;
                result.returncode = 1;
                result.stderr_bytes = LAUNCH_TEXT;
                result.launch_error = true;
                return result;
            }
            case Outcome::BrokenXml: {
                // Runs for its effect on the tasks only; even an error answer is replaced by the
                // XML that breaks off.
                perform(verb, name, file);
                CommandResult result;
                result.stdout_bytes = utf16le("<Task><Settings><Enabled>true</Enab", true);
                return result;
            }
        }
    }
    return perform(verb, name, file);
}

CommandResult ScriptedSchtasks::perform(const std::string& verb, const std::string& name,
                                        const std::string& file) {
    const auto found = tasks_.find(key_of(name));
    const bool exists = found != tasks_.end();
    if (verb == "query") {
        return exists ? answer(0, "Ordner: \\\n" + name, "") : answer(1, "", NOT_FOUND_TEXT);
    }
    if (verb == "export") {
        if (!exists) {
            return answer(1, "", NOT_FOUND_TEXT);
        }
        CommandResult result;
        result.stdout_bytes = exported(name);
        return result;
    }
    if (verb == "create" || verb == "replace") {
        if (exists && verb == "create") {
            return answer(1, "",
                          "FEHLER: Eine Datei kann nicht erstellt werden, wenn sie bereits "
                          "vorhanden ist.");
        }
        // Read as raw bytes, because load_buffer() detects the encoding itself, for example from a
        // UTF-16 byte order mark.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string content = bytes.str();
        pugi::xml_document document;
        if (!in || !document.load_buffer(content.data(), content.size(),
                                         pugi::parse_default | pugi::parse_ws_pcdata)) {
            return answer(1, "", "FEHLER: Die Aufgaben-XML ist falsch formatiert.");
        }
        // A replaced task keeps its registered spelling: creating "\a\job" over "\A\Job" still
        // lists "\A\Job". The enabled state, however, comes from the new definition.
        const std::string shown = exists ? found->second.first : name;
        tasks_[key_of(name)] = {shown, Task{printed(document), declared_enabled(document)}};
        return answer(0, "ERFOLGREICH: Die geplante Aufgabe \"" + name + "\" wurde erstellt.", "");
    }
    if (verb == "delete") {
        if (!exists) {
            return answer(1, "", NOT_FOUND_TEXT);
        }
        tasks_.erase(found);
        return answer(0, "ERFOLGREICH: Die geplante Aufgabe \"" + name + "\" wurde gelöscht.", "");
    }
    if (verb == "enable") {
        if (!exists) {
            return answer(1, "", NOT_FOUND_TEXT);
        }
        found->second.second.enabled = true;
        return answer(0, "ERFOLGREICH: Die Parameter der geplanten Aufgabe wurden geändert.", "");
    }
    return answer(1, "", "FEHLER: Ungültige Syntax.");
}

}  // namespace planwarte::test_support
