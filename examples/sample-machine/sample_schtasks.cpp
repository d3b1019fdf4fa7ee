// A stand-in for schtasks.exe on machines without Windows. It keeps the
// tasks in the store named by PLANWARTE_SAMPLE_TASK_STORE (shared with the
// stand-in powershell.exe) and answers the command lines that Planwarte's
// task changes use, with Windows' exit codes and the texts of a German
// Windows, written in UTF-16 as schtasks.exe writes them:
//
//   schtasks.exe /Query /TN <name> [/XML [ONE]]
//   schtasks.exe /Create /XML <file> /TN <name> [/F]
//   schtasks.exe /Delete /TN <name> /F
//   schtasks.exe /Change /TN <name> /ENABLE|/DISABLE
//
// Every call is appended to <store>/calls.log (one JSON object a line).
// <store>/faults.json, when present, makes chosen calls misbehave, so that
// tests can inject faults without a scripted runner: a list of objects with
//   "call": n            the n-th call (counted in calls.log), or
//   "verb": "query"|"export"|"create"|"delete"|"change", optionally with
//   "task": full name and "nth": n (the n-th such call; every one without),
// and "action":
//   "fail"        exit with "code" (1) and "message" ("FEHLER: Zugriff verweigert."),
//                 nothing done;
//   "hang"        sleep "seconds" (600) before doing anything;
//   "hang_after"  do the work, then sleep;
//   "broken"      do the work, then answer exit code 0 with broken output.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/text.hpp"
#include "sample_task_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = planwarte::sample_machine;
namespace tc = planwarte::task_changes;
using planwarte::util::Json;
using planwarte::util::to_lower;

// Serves a missing task as well as a /Create whose XML file cannot be opened or is empty.
const std::string NOT_FOUND = "FEHLER: Das System kann die angegebene Datei nicht finden.";
const std::string EXISTS =
    "FEHLER: Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.";
// Stands in when a "fail" entry in faults.json has no "message" of its own.
const std::string DENIED = "FEHLER: Zugriff verweigert.";

// What parse hands on. It returns a Call only with verb and task filled; a "create" also has a
// file and a "change" has enable set, so perform can use both without checking again.
struct Call {
    std::string verb;  // query, export, create, delete, change
    std::string task;  // full name as given
    std::string file;
    bool force = false;
    std::optional<bool> enable;
};

// The result of perform. main encodes `out` as UTF-16 with a final line end, unless `raw` is set:
// then the bytes already have their encoding and byte order mark and go out unchanged.
struct Answer {
    int code = 0;
    std::string out;  // text, or bytes when `raw`
    std::string err;
    bool raw = false;
};

Answer failure(const std::string& message, int code = 1) { return {code, "", message, false}; }

// Looks at the last character written, so that a line end which already is "\r\n" does not get a
// second "\r": "a\r\nb\n" becomes "a\r\nb\r\n".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Adds the final line end itself, so callers pass text without one. Empty text writes nothing at
// all, which lets main pass both `out` and `err` without a stray blank line. No byte order mark is
// added here; the raw answers bring their own.
void write_utf16(std::FILE* stream, const std::string& text) {
    if (text.empty()) {
        return;
    }
    const std::string bytes = tc::encode_utf16le(with_crlf(text + "\n"));
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

// Changes ASCII letters only, which is enough for option names and leaves the bytes of UTF-8
// umlauts intact.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The command line as Windows' schtasks.exe reads it (options in any case).
std::optional<Call> parse(const std::vector<std::string>& arguments, std::string& problem) {
    if (arguments.empty()) {
        problem = "FEHLER: Ungültige Syntax. Geben Sie \"SCHTASKS /?\" ein, um die Syntax anzuzeigen.";
        return std::nullopt;
    }
    Call call;
    const std::string verb = upper(arguments[0]);
    bool xml = false;
    // Argument 0 is the verb; the options after it may come in any order, and a repeated one
    // overrides the earlier.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string option = upper(arguments[i]);
        // Guards each look at the next argument. A "/TN" at the very end has no value and
        // therefore ends in the branch for invalid options.
        const bool has_value = i + 1 < arguments.size();
        if (option == "/TN" && has_value) {
            call.task = arguments[++i];
        } else if (option == "/XML") {
            xml = true;
            // /XML takes a file name only with /Create. In a query the word ONE may follow and is
            // skipped; anything else, as in "/Query /XML /TN x", is left for the next round of the
            // loop.
            if (verb == "/CREATE" && has_value) {
                call.file = arguments[++i];
            } else if (has_value && upper(arguments[i + 1]) == "ONE") {
                ++i;
            }
        } else if (option == "/F") {
            call.force = true;
        } else if (option == "/ENABLE" || option == "/DISABLE") {
            call.enable = option == "/ENABLE";
        } else {
            problem = "FEHLER: Ungültiges Argument/ungültige Option - '" + arguments[i] +
                      "'.\nGeben Sie \"SCHTASKS /?\" ein, um die Syntax anzuzeigen.";
            return std::nullopt;
        }
    }
    // The verb stays empty when something it needs is absent: a file for /Create, /F for /Delete,
    // /ENABLE or /DISABLE for /Change. The check below then refuses the call as a syntax error,
    // together with unknown verbs and a missing task name.
    if (verb == "/QUERY") {
        call.verb = xml ? "export" : "query";
    } else if (verb == "/CREATE" && !call.file.empty()) {
        call.verb = "create";
    } else if (verb == "/DELETE" && call.force) {
        call.verb = "delete";
    } else if (verb == "/CHANGE" && call.enable) {
        call.verb = "change";
    }
    if (call.verb.empty() || call.task.empty()) {
        problem = "FEHLER: Ungültige Syntax. Geben Sie \"SCHTASKS /?\" ein, um die Syntax anzuzeigen.";
        return std::nullopt;
    }
    return call;
}

// Makes two spellings of a task comparable: "Backup" and "\BACKUP" both become "\backup", because
// split_full_name adds the leading backslash.
std::string normalized(const std::string& task) {
    const auto [folder, name] = sm::split_full_name(task);
    return to_lower(folder + name);
}

// Appends the call to calls.log and returns all calls logged so far.
std::vector<Json> log_call(const fs::path& store, const Call& call,
                           const std::vector<std::string>& arguments) {
    Json entry = Json::object();
    entry["verb"] = call.verb;
    entry["task"] = call.task;
    entry["arguments"] = arguments;
    {
        // The inner block closes the stream, so the new line is on disk before the log is opened
        // again for reading. dump() without an indent keeps the entry on one line.
        std::ofstream log(store / "calls.log", std::ios::app | std::ios::binary);
        log << entry.dump() << '\n';
    }
    std::vector<Json> calls;
    std::ifstream log(store / "calls.log", std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        if (!line.empty()) {
            calls.push_back(Json::parse(line, nullptr, false));
        }
    }
    return calls;
}

// Returns the first entry of faults.json that fits, so the order of the list matters. `calls` must
// already contain the present call as its last element; both ways of counting below rely on it. An
// absent file, or one that is not a JSON list, means no fault.
std::optional<Json> fault_for(const fs::path& store, const Call& call,
                              const std::vector<Json>& calls) {
    std::ifstream in(store / "faults.json", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const Json faults = Json::parse(in, nullptr, false);
    if (!faults.is_array()) {
        return std::nullopt;
    }
    for (const Json& fault : faults) {
        if (!fault.is_object()) {
            continue;
        }
        if (fault.contains("call")) {
            // The size of the log is the number of the present call: with two earlier calls logged
            // it is 3 and fits "call": 3.
            if (fault.value("call", 0) == static_cast<int>(calls.size())) {
                return fault;
            }
            // An entry with "call" is matched by number alone; its verb and task are not looked
            // at.
            continue;
        }
        if (fault.value("verb", std::string()) != call.verb) {
            continue;
        }
        const std::string task = fault.value("task", std::string());
        if (!task.empty() && normalized(task) != normalized(call.task)) {
            continue;
        }
        if (!fault.contains("nth")) {
            return fault;
        }
        // Counts the calls with this verb, and this task if one is named, including the present
        // one. With create \A, create \B, create \A in the log, an entry for "create" and "\A"
        // counts 2 and fires for "nth": 2, but no longer at the next such call.
        int seen = 0;
        for (const Json& earlier : calls) {
            if (earlier.value("verb", std::string()) == call.verb &&
                (task.empty() || normalized(earlier.value("task", std::string())) == normalized(task))) {
                ++seen;
            }
        }
        if (seen == fault.value("nth", 0)) {
            return fault;
        }
    }
    return std::nullopt;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one; perform
// treats both as not found.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : std::string();
}

std::string list_line(const std::string& task, bool enabled) {
    const auto [folder, name] = sm::split_full_name(task);
    // Drops the trailing backslash, "\Office\" to "\Office", but keeps the root folder's single
    // "\".
    std::string shown_folder = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    std::string row = name;
    // Pads the name to 41 characters, the 40 of the first column and a space, so that the next
    // value starts under its heading. A name of 50 characters grows to 51 and still keeps one
    // space after it.
    row.resize(std::max<std::size_t>(row.size() + 1, 41), ' ');
    row += "N/V                    ";
    row += enabled ? "Bereit" : "Deaktiviert";
    return "\nOrdner: " + shown_folder +
           "\nAufgabenname                             Nächste Laufzeit       Status\n"
           "======================================== ====================== ===============\n" +
           row;
}

// Carries out one call on the store. Several store methods dereference the entry they look up, so
// the existence checks here must come before them. Changes reach tasks.json only through save(),
// and every refusal returns before it.
Answer perform(sm::TaskStore& store, const Call& call) {
    const auto now = planwarte::util::now_local();
    const bool exists = store.contains(call.task);
    if (call.verb == "query") {
        return exists ? Answer{0, list_line(call.task, store.enabled(call.task)), "", false}
                      : failure(NOT_FOUND);
    }
    if (call.verb == "export") {
        if (!exists) {
            return failure(NOT_FOUND);
        }
        const std::optional<std::string> xml = store.definition(call.task, now);
        // No definition comes back when the entry names no XML file, the file cannot be read or
        // its content is not accepted as task XML.
        if (!xml) {
            return failure("FEHLER: Das Aufgabenabbild ist beschädigt oder wurde manipuliert.");
        }
        // An export is a complete UTF-16 document, byte order mark included, so it is built here
        // as raw bytes instead of passing through write_utf16.
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + *xml + "\n";
        return {0, "\xFF\xFE" + tc::encode_utf16le(with_crlf(text)), "", true};
    }
    if (call.verb == "create") {
        if (exists && !call.force) {
            return failure(EXISTS);
        }
        const std::string bytes = read_bytes(call.file);
        if (bytes.empty()) {
            return failure(NOT_FOUND);
        }
        try {
            // The XML is parsed before anything is stored, so a malformed definition leaves the
            // existing task as it was.
            store.register_task(call.task, bytes, now);
        } catch (const tc::TaskRenameError&) {
            return failure("FEHLER: Die Aufgaben-XML ist falsch formatiert.");
        }
        store.save();
        const auto [folder, name] = sm::split_full_name(call.task);
        return {0, "ERFOLGREICH: Die geplante Aufgabe \"" + name + "\" wurde erfolgreich erstellt.",
                "", false};
    }
    // Checked only after "create", the one verb for which a missing task is the normal case.
    if (!exists) {
        return failure(NOT_FOUND);
    }
    if (call.verb == "delete") {
        store.remove(call.task, now);
        store.save();
        return {0, "ERFOLGREICH: Die geplante Aufgabe \"" + call.task +
                       "\" wurde erfolgreich gelöscht.",
                "", false};
    }
    // Only "change" is left here, and parse lets it through only with `enable` set.
    store.set_enabled(call.task, *call.enable);
    store.save();
    return {0, "ERFOLGREICH: Die Parameter der geplanten Aufgabe \"" + call.task +
                   "\" wurden geändert.",
            "", false};
}

void sleep_for(const Json& fault) {
    std::this_thread::sleep_for(std::chrono::seconds(fault.value("seconds", 600)));
}

}  // namespace

// Parses, logs, looks for a fault and only then opens the store and does the work. The fault
// actions are spread over these steps, so their order decides what a misbehaving call leaves
// behind.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* folder = std::getenv("PLANWARTE_SAMPLE_TASK_STORE");
    if (folder == nullptr || *folder == '\0' || !fs::is_directory(folder)) {
        write_utf16(stderr,
                    "FEHLER: Die Aufgabenablage der Beispielmaschine fehlt "
                    "(PLANWARTE_SAMPLE_TASK_STORE).");
        return 1;
    }
    const fs::path store_folder(folder);
    std::string problem;
    const std::optional<Call> call = parse(arguments, problem);
    // A refused command line ends here, before log_call, and so does not count towards "call" or
    // "nth".
    if (!call) {
        write_utf16(stderr, problem);
        return 1;
    }
    try {
        const std::vector<Json> calls = log_call(store_folder, *call, arguments);
        const std::optional<Json> fault = fault_for(store_folder, *call, calls);
        // Without a fault the action is empty and matches none of the branches below; a fault that
        // names no action fails.
        const std::string action = fault ? fault->value("action", std::string("fail")) : "";
        if (action == "fail") {
            write_utf16(stderr, fault->value("message", DENIED));
            return fault->value("code", 1);
        }
        if (action == "hang") {
            // Sleeps before the store is read, so a caller that ends the process meanwhile finds
            // the tasks unchanged. With "hang_after" the change is already saved, but no answer
            // has been written.
            sleep_for(*fault);
        }
        sm::TaskStore store(store_folder);
        Answer answer = perform(store, *call);
        if (action == "hang_after") {
            sleep_for(*fault);
        }
        if (action == "broken") {
            // Replaces whatever perform answered, even a failure, with exit code 0 and XML that
            // breaks off inside a tag. Changes made by perform stay.
            answer = {0, "\xFF\xFE" + tc::encode_utf16le("<Task><Settings><Enab"), "", true};
        }
        if (answer.raw) {
            std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
        } else {
            write_utf16(stdout, answer.out);
        }
        write_utf16(stderr, answer.err);
        return answer.code;
    } catch (const std::exception& failure_text) {
        write_utf16(stderr, std::string("FEHLER: ") + failure_text.what());
        return 1;
    }
}
