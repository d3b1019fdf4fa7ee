/*
 * Carries one task change from an ordinary process to one with administrator rights and brings the
 * outcome back. The requesting side freezes the operation in request.json, launches a worker and
 * then turns result.json into a return value or a TaskRenameError. The worker side checks the
 * request's form, its place on disk and its digest before it dispatches to the task functions. Two
 * values tie the sides together: the nonce, echoed in the answer, and the SHA-256 of the request
 * text, which ends the folder name. The request text therefore has to be final before the folder
 * is named, and the worker has to be done before the answer is read.
 */
#include "planwarte/task_changes/elevation.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/task_changes/task_journal.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_proposal.hpp"
#include "planwarte/task_changes/task_rename.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_update.hpp"
#include "planwarte/util/command_line.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_file.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/process.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

namespace fs = std::filesystem;
using util::Json;

namespace {

// Checked on both sides: before anything is written, and again in the worker. A name added here
// also needs its own branch in execute_operation, because there the last branch has no test and
// would run the new name as an optimization.
constexpr std::array<std::string_view, 3> ALLOWED_OPERATIONS{"rename", "settings",
                                                             "optimization"};
constexpr std::string_view OPERATIONS_FOLDER = "admin-operations";
constexpr std::string_view CATALOG_FILE = "windows-aufgaben-umbenennen.json";
constexpr std::string_view SCENARIOS_FILE = "optimierungsszenarien.json";
// As hex text this gives 64 characters, the length privileged_main demands of the nonce.
constexpr std::size_t NONCE_BYTES = 32;
// The one status that means success. The worker sets it after the operation has returned, and
// answer_of turns any other status into an exception.
constexpr int HTTP_OK = 200;
// ERROR_CANCELLED: the user declined the elevation prompt.
constexpr std::uint32_t PROMPT_DECLINED = 1223;

// Being noreturn, it lets functions such as read_json end with a call to it instead of a return
// value.
[[noreturn]] void fail(const char* code, std::string message, int status,
                       Json details = Json::object()) {
    throw TaskRenameError(code, std::move(message), status, std::move(details));
}

[[noreturn]] void invalid_operation() {
    fail("elevation_operation_invalid", "Unzulässiger Administratorvorgang.", 400);
}

// Writes the high half of each byte first, so the byte 0x0A becomes "0a". The digits must stay
// lower case: lower_hex refuses capitals, and the folder digest is compared as text.
std::string hex_of(const unsigned char* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // RAND_bytes reports success with 1 alone; after any other answer the buffer must not become a
    // nonce, so the operation ends here.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        fail("elevation_failed",
             "Für den Administratorvorgang stand keine sichere Zufallsquelle zur Verfügung.", 500);
    }
    return hex_of(buffer.data(), buffer.size());
}

std::string sha256_hex(std::string_view bytes) {
    // The buffer has room for the largest digest OpenSSL offers; `length` then says how much was
    // filled, 32 bytes for SHA-256, hence 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        fail("elevation_failed", "Die Prüfsumme des Administratorvorgangs ließ sich nicht bilden.",
             500);
    }
    return hex_of(digest, length);
}

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
    // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both
    // texts. Texts of different length are unequal without a look at their content.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// One to 32 characters, beginning with a letter: "rename" passes, while "Rename", "-x" and an
// empty text do not. The empty test has to come before front(), which needs at least one
// character.
bool operation_form(std::string_view name) {
    if (name.empty() || name.size() > 32 || name.front() < 'a' || name.front() > 'z') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// One to 40 characters from a small set, so "peak" and "night_2" pass while "Peak" and "a/b" are
// refused.
bool scenario_form(std::string_view name) {
    return !name.empty() && name.size() <= 40 &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

bool allowed(std::string_view operation) {
    return std::find(ALLOWED_OPERATIONS.begin(), ALLOWED_OPERATIONS.end(), operation) !=
           ALLOWED_OPERATIONS.end();
}

// The file's bytes and its JSON; elevation_data_invalid (500) when either
// cannot be had.
std::pair<std::string, Json> read_json(const fs::path& path) {
    const auto bytes = util::read_file(path);
    if (bytes) {
        try {
            // The bytes are returned together with the JSON parsed from them, so a digest over
            // them describes exactly the content that was parsed. A second read, or writing the
            // JSON out again, could give different bytes.
            return {*bytes, Json::parse(*bytes)};
        } catch (const std::exception&) {
        }
    }
    // An unreadable file and a text that is not JSON both arrive here, since the catch above only
    // swallows the parse error.
    fail("elevation_data_invalid",
         "Die Datei für den Administratorvorgang konnte nicht sicher gelesen werden.", 500);
}

void write_json(const fs::path& path, const std::string& text) {
    std::error_code error;
    // A folder that already exists is no error here, which is the normal case when the worker
    // writes its result beside the request. A real error is kept and judged together with the
    // outcome of the write.
    fs::create_directories(path.parent_path(), error);
    const auto written = util::write_file_atomic(path, text);
    if (error || !written) {
        throw TaskFileError("Die Datei für den Administratorvorgang konnte nicht geschrieben "
                            "werden: " +
                            util::path_to_utf8(path));
    }
}

fs::path absolute_root(const fs::path& data_root) {
    std::error_code error;
    // weakly_canonical follows links in the part of the path that exists and only tidies the rest,
    // so it also works for a result.json that is yet to be written. If it fails, the fallback
    // removes "." and ".." by text alone, without following links.
    fs::path root = fs::weakly_canonical(fs::absolute(data_root), error);
    return error ? fs::absolute(data_root).lexically_normal() : root;
}

// The operation folder's own part after the time stamp: the SHA-256 of the
// request's bytes. The folder's path reaches the worker on its command line,
// which no other program can change, so a request.json replaced while the
// prompt waits no longer matches the folder it lies in.
std::string folder_digest(const fs::path& folder) {
    const std::string name = util::path_to_utf8(folder.filename());
    // The time stamp has dashes of its own, as in 20240501-073000-123456-<digest>, so the last
    // dash is the one to look for; hex digits contain none. Without a dash the empty text is
    // returned, which cannot equal a digest of 64 characters.
    const std::size_t dash = name.rfind('-');
    return dash == std::string::npos ? std::string() : name.substr(dash + 1);
}

// Windows paths name the same file whatever the letter case.
bool path_equal(const fs::path& a, const fs::path& b) {
    if (platform::is_windows()) {
        return case_folded(util::path_to_utf8(a)) == case_folded(util::path_to_utf8(b));
    }
    return a == b;
}

// Compares component by component, not as text: /d/ops-old does not lie within /d/ops, although
// its text begins with it.
bool within(const fs::path& path, const fs::path& root) {
    auto item = path.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++item) {
        if (part->empty() && std::next(part) == root.end()) break;  // trailing separator
        // The path ran out before the root did, or the two part ways here.
        if (item == path.end() || !path_equal(*item, *part)) return false;
    }
    // Something has to be left below the root: /d/ops/a leaves "a" and counts, /d/ops against
    // /d/ops leaves nothing and does not.
    return item != path.end();
}

// Both files in one operation folder below <data root>/admin-operations.
fs::path validated_paths(const fs::path& request, const fs::path& result, const Json& data_root) {
    // All three paths go through absolute_root before they are compared, so links and ".." are
    // judged by where they lead, not by how they were written.
    const fs::path operations = absolute_root(util::path_from_utf8(value_as_text(data_root))) /
                                std::string(OPERATIONS_FOLDER);
    const fs::path request_path = absolute_root(request);
    const fs::path result_path = absolute_root(result);
    if (value_as_text(data_root).empty() || !within(request_path, operations) ||
        !within(result_path, operations)) {
        fail("elevation_path_invalid", "Unzulässiger Pfad für den Administratorvorgang.", 500);
    }
    if (request_path.filename() != "request.json" || result_path.filename() != "result.json" ||
        !path_equal(request_path.parent_path(), result_path.parent_path()) ||
        !path_equal(request_path.parent_path().parent_path(), operations)) {
        fail("elevation_path_invalid", "Die Dateien des Administratorvorgangs gehören nicht zusammen.",
             500);
    }
    return request_path.parent_path();
}

Json catalog_of(const fs::path& root) {
    Json catalog = read_json(root / "website" / "data" / std::string(CATALOG_FILE)).second;
    // An empty array passes, as all_of holds for no rows; the task function then gets an empty
    // catalog. A missing or unparsable file does not reach this test, it has already ended in
    // read_json with status 500 instead of 503.
    if (!catalog.is_array() ||
        !std::all_of(catalog.begin(), catalog.end(), [](const Json& row) { return row.is_object(); })) {
        fail("catalog_invalid",
             "Der aktuelle Windows-Aufgabenkatalog ist ungültig. Bitte die Aufgaben neu einlesen.",
             503);
    }
    return catalog;
}

// Finds the plan in two steps: the scenario name selects an entry in the scenarios file, and that
// entry's `rows_file` names the plan beside it.
std::vector<Json> optimization_rows(const Json& scenario_value, const fs::path& root) {
    std::string scenario(util::trim_white_space(value_as_text(scenario_value)));
    // No scenario, or one of white space only, means "peak"; other names are used after trimming.
    if (scenario.empty()) scenario = "peak";
    if (!scenario_form(scenario)) {
        fail("invalid_scenario", "Das Optimierungsszenario ist ungültig.", 409);
    }
    const fs::path data = root / "website" / "data";
    const Json scenarios = read_json(data / std::string(SCENARIOS_FILE)).second;
    // Points into `scenarios`, which must stay alive and unchanged while `entry` is in use. Each
    // level is tested before it is indexed, because a const object cannot add a missing key on
    // lookup.
    const Json* entry = nullptr;
    if (scenarios.is_object() && scenarios.contains("scenarios") &&
        scenarios["scenarios"].is_object() && scenarios["scenarios"].contains(scenario)) {
        entry = &scenarios["scenarios"][scenario];
    }
    if (entry == nullptr || !entry->is_object()) {
        fail("stale_proposal", "Das Optimierungsszenario ist nicht mehr vorhanden. Bitte neu einlesen.",
             409);
    }
    const std::string file = row_text(*entry, "rows_file");
    const std::string lower = case_folded(file);
    // Only a plain file name is accepted, so the plan stays in the data folder: "plan.json"
    // passes, "../plan.json" and "C:plan.json" do not. The length test must come before the
    // subtraction, which would wrap around for names shorter than five characters.
    if (file.empty() || file == "." || file == ".." ||
        file.find_first_of("/\\:") != std::string::npos || lower.size() < 5 ||
        lower.compare(lower.size() - 5, 5, ".json") != 0) {
        fail("invalid_scenario", "Die Plandatei des Optimierungsszenarios ist ungültig.", 500);
    }
    const Json rows = read_json(data / util::path_from_utf8(file)).second;
    if (!rows.is_array() ||
        !std::all_of(rows.begin(), rows.end(), [](const Json& row) { return row.is_object(); })) {
        fail("stale_proposal", "Der aktuelle Optimierungsplan ist ungültig. Bitte neu einlesen.",
             409);
    }
    return rows.get<std::vector<Json>>();
}

bool worker_as_child() {
    const char* value = std::getenv(WORKER_AS_CHILD_VARIABLE);
    // Only the exact value "1" switches this on; "true", an empty value and an unset variable
    // leave it off.
    return value != nullptr && std::string_view(value) == "1";
}

// A worker still running at the time limit; `folder` holds its two files.
[[noreturn]] void timed_out(const fs::path& folder) {
    Json details = Json::object();
    // The requester gives up waiting without knowing the outcome, so it names the folder in which
    // result.json may be found.
    details["operation_dir"] = util::path_to_utf8(folder);
    fail("elevation_timeout",
         "Der Administratorvorgang ist noch nicht abgeschlossen. Es wurde kein Prozess "
         "abgebrochen; bitte Aufgabenplanung und Administratorprotokoll prüfen.",
         504, details);
}

// The worker as a plain child of this executable, for machines without an
// elevation prompt. Unlike the prompt's worker it is stopped at the time
// limit; that only matters on a development machine.
void launch_child(const fs::path& request, const fs::path& result, const fs::path& folder) {
    const fs::path executable = platform::executable_path();
    util::ProcessRequest run;
    run.program = util::path_to_utf8(executable);
    run.arguments = {std::string(PRIVILEGED_ARGUMENT), util::path_to_utf8(request),
                     util::path_to_utf8(result)};
    run.timeout = std::chrono::seconds(LAUNCH_TIMEOUT_SECONDS);
    run.working_directory = executable.parent_path();
    const util::ProcessResult ended = util::run_process(run);
    // The exit code is not examined in this function. A child that ended without writing an answer
    // is noticed when answer_of cannot read result.json.
    if (ended.timed_out) {
        timed_out(folder);
    }
    if (!ended.started) {
        fail("elevation_failed",
             "Der Administrator-Hilfsprozess konnte nicht gestartet werden: " + ended.error, 500);
    }
}

// Picks the way to start the worker, existing rights first: an elevated process does not consult
// the environment variable.
void launch_worker(const fs::path& request, const fs::path& result, const fs::path& folder) {
    if (is_elevated()) {
        // Even inside this process the request travels through its file, so the same checks run as
        // in a separate worker.
        const int code = privileged_main({util::path_to_utf8(request), util::path_to_utf8(result)});
        // WORKER_ERROR_WRITTEN is accepted because the error lies in result.json, where answer_of
        // picks it up with its own code and message. The other codes mean that the worker wrote no
        // answer.
        if (code != WORKER_OK && code != WORKER_ERROR_WRITTEN) {
            fail("elevation_helper_failed",
                 "Der Administrator-Hilfsprozess konnte nicht ausgeführt werden.", 500);
        }
        return;
    }
    if (worker_as_child()) {
        launch_child(request, result, folder);
        return;
    }
    prompt_launcher()(request, result);
}

// The worker's answer rebuilt: its payload, or its error.
Json answer_of(const fs::path& result, const std::string& nonce) {
    // The nonce is compared before the payload is used, which ties the answer to this very request
    // and not merely to the file's place.
    const Json answer = read_json(result).second;
    if (!answer.is_object() || !same_secret(value_as_text(member_or_null(answer, "nonce")), nonce)) {
        fail("elevation_response_invalid",
             "Die Antwort des Administrator-Hilfsprozesses ist ungültig.", 500);
    }
    const Json& payload = member_or_null(answer, "payload");
    if (!payload.is_object()) {
        fail("elevation_response_invalid",
             "Die Antwort des Administrator-Hilfsprozesses enthält keine Ergebnisdaten.", 500);
    }
    std::optional<long long> status = whole_number_of(member_or_null(answer, "http_status"));
    // A missing status or one outside 100 to 599 becomes 500 and so takes the error path below:
    // 409 stays 409, while 0 and 700 turn into 500. The range also makes the later cast to int
    // lossless.
    if (!status || *status == 0 || *status < 100 || *status > 599) {
        status = 500;
    }
    const Json& ok = member_or_null(payload, "ok");
    // Either sign is enough for an error: a status other than 200, or an explicit `ok` of false.
    // With status 200, a payload without `ok` counts as success.
    if (*status != HTTP_OK || (ok.is_boolean() && !ok.get<bool>())) {
        std::string message = row_text(payload, "message");
        std::string code = row_text(payload, "code");
        Json details = Json::object();
        for (const auto& [key, value] : payload.items()) {
            // Members beyond the three fixed ones become the details again: a payload with `ok`,
            // `code`, `message` and `operation_dir` yields details holding `operation_dir` alone.
            if (key != "ok" && key != "code" && key != "message") details[key] = value;
        }
        throw TaskRenameError(code.empty() ? "elevation_operation_failed" : code,
                              message.empty() ? "Der Administratorvorgang ist fehlgeschlagen."
                                              : message,
                              static_cast<int>(*status), details);
    }
    // `payload` refers into `answer`, which ends with this function; returning by value makes the
    // copy in time.
    return payload;
}

}  // namespace

bool is_elevated() { return platform::process_is_elevated(); }

WorkerLauncher prompt_launcher(ElevatedStart start, std::chrono::milliseconds timeout) {
    timeout = std::max<std::chrono::milliseconds>(timeout, std::chrono::seconds(1));
    // The lambda owns its start function and time limit, so the launcher can be kept and called
    // after prompt_launcher has returned.
    return [start = std::move(start), timeout](const fs::path& request, const fs::path& result) {
        std::error_code error;
        fs::path executable = platform::executable_path();
        if (!executable.empty()) {
            const fs::path resolved = fs::weakly_canonical(executable, error);
            // If the links cannot be resolved, the path is used as the platform gave it.
            if (!error) executable = resolved;
        }
        // The elevated start takes a single parameter string, not a list. Quoting has to keep a
        // path with spaces in one piece, because privileged_main accepts exactly two arguments
        // after the hidden one.
        const std::string parameters = util::windows_command_line(
            {std::string(PRIVILEGED_ARGUMENT), util::path_to_utf8(request),
             util::path_to_utf8(result)});
        const platform::ElevatedLaunch launch =
            start(executable, parameters, executable.parent_path(), timeout);
        switch (launch.outcome) {
            case platform::ElevatedOutcome::ended:
                // The result file alone tells what the worker did, whatever
                // its exit code.
                return;
            case platform::ElevatedOutcome::unavailable:
                fail("elevation_unavailable",
                     "Die Administratoranhebung steht nur unter Windows zur Verfügung.", 503);
            case platform::ElevatedOutcome::not_started:
                // Declining the prompt is the user's decision, so it gets a code and status of its
                // own; other start errors report their number.
                if (launch.last_error == PROMPT_DECLINED) {
                    fail("elevation_cancelled",
                         "Die Windows-Administratorabfrage wurde abgebrochen; es wurde nichts "
                         "geändert.",
                         409);
                }
                fail("elevation_failed",
                     "Die Windows-Administratorabfrage konnte nicht gestartet werden (Fehler " +
                         std::to_string(launch.last_error) + ").",
                     500);
            case platform::ElevatedOutcome::no_process:
                fail("elevation_failed",
                     "Windows lieferte keinen überwachbaren Administratorprozess.", 500);
            case platform::ElevatedOutcome::timed_out:
                // Does not return, so control cannot run on into the next case.
                timed_out(request.parent_path());
            case platform::ElevatedOutcome::wait_failed:
                break;
        }
        // Reached by wait_failed, which breaks out of the switch; the other outcomes return or
        // throw inside it.
        fail("elevation_failed", "Der Administrator-Hilfsprozess konnte nicht überwacht werden.",
             500);
    };
}

Json request_elevated_operation(std::string_view operation, const Json& payload,
                                const fs::path& data_root, const WorkerLauncher& launcher) {
    // Refused before a folder or file is created, so an unknown operation leaves nothing on disk.
    if (!allowed(operation)) {
        invalid_operation();
    }
    // The path must be absolute because the worker may run in the executable's folder, where a
    // relative one would lead elsewhere.
    const fs::path root = absolute_root(data_root);
    const util::LocalDateTime now = util::now_local();
    const std::string nonce = random_hex(NONCE_BYTES);
    Json request = Json::object();
    request["version"] = 1;
    request["created"] = util::format_iso(now);
    request["nonce"] = nonce;
    request["operation"] = std::string(operation);
    request["payload"] = payload;
    request["data_root"] = util::path_to_utf8(root);
    // Made once and used for both the digest and the file. A member added to `request` after this
    // line would be lost, and writing a different text would make the worker refuse the request.
    const std::string text = util::to_json_file_text(request);

    // The digest covers the random nonce, so two equal operations in the same microsecond still
    // get different folders.
    const fs::path folder = root / std::string(OPERATIONS_FOLDER) /
                            (backup_stamp(now) + "-" + sha256_hex(text));
    const fs::path request_path = folder / "request.json";
    const fs::path result_path = folder / "result.json";
    // TaskFileError is not a TaskRenameError, so it is translated here to give callers the one
    // error type they expect.
    try {
        write_json(request_path, text);
    } catch (const TaskFileError& error) {
        fail("elevation_failed", error.what(), 500);
    }
    if (launcher) {
        // A launcher passed in must return only after result.json is complete, since the answer is
        // read right after it.
        launcher(request_path, result_path);
    } else {
        launch_worker(request_path, result_path, folder);
    }
    return answer_of(result_path, nonce);
}

Json execute_operation(std::string_view operation, const Json& payload, const fs::path& data_root) {
    // The worker repeats the test because `operation` now comes from a file and not from the
    // caller's argument.
    if (!allowed(operation) || !operation_form(operation)) {
        invalid_operation();
    }
    // Read from disk in the worker, not taken from the payload, so a change is matched against the
    // catalog as it is at that moment.
    const Json catalog = catalog_of(data_root);
    const std::string task_id = row_text(payload, "task_id");
    if (operation == "rename") {
        // Missing payload members are passed on as null; judging the new name and the confirmation
        // is left to the rename itself.
        return rename_windows_task(catalog, task_id, member_or_null(payload, "new_name"),
                                   analysis::is_truthy(member_or_null(payload, "allow_duplicate_name")),
                                   member_or_null(payload, "confirmation"), data_root);
    }
    if (operation == "settings") {
        return update_windows_task_settings(
            catalog, task_id, member_or_null(payload, "mode"), member_or_null(payload, "token"),
            member_or_null(payload, "changes"), member_or_null(payload, "xml"), member_or_null(payload, "confirmation"),
            data_root);
    }
    // Only "optimization" can get this far, as the test at the top admits three names and two have
    // returned. The payload brings the choice and the expected start times, while the plan rows
    // come from the data folder.
    const std::vector<Json> rows = optimization_rows(member_or_null(payload, "scenario"), data_root);
    return apply_optimization_proposal(catalog, rows, task_id,
                                       row_text(payload, "original_start"),
                                       row_text(payload, "proposed_start"),
                                       member_or_null(payload, "trigger_index"),
                                       member_or_null(payload, "confirmation"), data_root);
}

int privileged_main(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        return WORKER_USAGE;
    }
    const fs::path request_path = util::path_from_utf8(arguments[0]);
    const fs::path result_path = util::path_from_utf8(arguments[1]);
    // Decides whether result_path may be written. Before it is set, a failure such as a malformed
    // nonce ends with WORKER_DATA_INVALID and no file; after it, a digest mismatch for instance is
    // written as an answer with status 400.
    bool paths_checked = false;
    std::string nonce;
    int status = 500;
    Json payload;
    try {
        const auto [bytes, request] = read_json(request_path);
        if (!request.is_object()) {
            fail("elevation_data_invalid", "Ungültige Administratoranforderung.", 400);
        }
        nonce = value_as_text(member_or_null(request, "nonce"));
        // Tested ahead of the paths, so an answer that gets written carries a nonce of proper
        // form.
        if (!lower_hex(nonce, NONCE_BYTES * 2)) {
            fail("elevation_data_invalid",
                 "Die Administratoranforderung besitzt keine gültige Prüfsumme.", 400);
        }
        const fs::path folder = validated_paths(request_path, result_path, member_or_null(request, "data_root"));
        paths_checked = true;
        // Uses the bytes from the single read above, so the content that was checked is the
        // content that is run.
        if (!same_secret(folder_digest(folder), sha256_hex(bytes))) {
            fail("elevation_data_invalid",
                 "Die Administratoranforderung wurde nach dem Anlegen verändert.", 400);
        }
        const Json& values = member_or_null(request, "payload");
        if (!values.is_object()) {
            fail("elevation_data_invalid", "Ungültige Administratoranforderung.", 400);
        }
        // The data root is resolved the same way as in validated_paths, so the change works below
        // the root that was compared there.
        payload = execute_operation(value_as_text(member_or_null(request, "operation")), values,
                                    absolute_root(util::path_from_utf8(
                                        value_as_text(member_or_null(request, "data_root")))));
        status = HTTP_OK;
    } catch (const TaskRenameError& error) {
        // An expected refusal keeps its own status and payload, which answer_of rebuilds on the
        // other side.
        status = error.status();
        payload = error.as_payload();
    } catch (const std::exception& error) {
        // Catches the remaining standard exceptions, among them a TaskFileError from a backup
        // folder or journal, and builds a payload in the form answer_of understands.
        status = 500;
        payload = Json::object();
        payload["ok"] = false;
        payload["code"] = "elevation_helper_failed";
        payload["message"] =
            std::string("Der Administrator-Hilfsprozess ist unerwartet fehlgeschlagen: ") +
            error.what();
    }
    if (!paths_checked) {
        return WORKER_DATA_INVALID;
    }
    Json answer = Json::object();
    answer["nonce"] = nonce;
    answer["http_status"] = status;
    answer["payload"] = payload;
    try {
        write_json(result_path, util::to_json_file_text(answer));
    } catch (const TaskFileError&) {
        // With no result file the exit code is the only report left; launch_worker turns it into
        // elevation_helper_failed when the worker ran in its own process.
        return WORKER_CANNOT_WRITE;
    }
    return status == HTTP_OK ? WORKER_OK : WORKER_ERROR_WRITTEN;
}

}  // namespace planwarte::task_changes
