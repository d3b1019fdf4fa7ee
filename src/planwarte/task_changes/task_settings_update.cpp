/*
 * Changes one existing Windows task and tries to put the original back when the change fails
 * halfway. The update checks the request against the catalog and a fresh export, then builds a
 * proposal from structured changes or from a whole XML text. Registration writes its backup files
 * and journal first, imports the definition under a staging name, reads it back and removes it,
 * and only then overwrites the real task and reads that back too. Imports are compared by
 * signatures of the editable parts, not by raw text. Refusals are exceptions, so each step can
 * rely on the earlier ones having succeeded.
 */
#include "planwarte/task_changes/task_settings_update.hpp"

#include <algorithm>
#include <vector>

#include "planwarte/task_changes/schtasks_calls.hpp"
#include "planwarte/task_changes/task_journal.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_changes.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

namespace fs = std::filesystem;
using util::Json;

namespace {

// Applies to triggers and actions separately, not to their sum: 64 of each pass, 65 of either are
// refused.
constexpr std::size_t MAX_XML_TRIGGERS_OR_ACTIONS = 64;
constexpr std::string_view STAGING_PREFIX = "__Planwarte-Pruefung-";

// Being noreturn, it can end a function that has to return a value, as in proposal_of, and code
// after a failed check needs no else branch.
[[noreturn]] void refuse(const char* code, std::string message, int status = 409,
                         Json details = Json::object()) {
    throw TaskRenameError(code, std::move(message), status, std::move(details));
}

[[noreturn]] void refuse_invalid(std::string message) {
    refuse("invalid_settings", std::move(message));
}

// A missing text and a blank one both become an empty string, so the signatures do not tell them
// apart.
std::string trimmed_text(pugi::xml_node element) {
    return std::string(util::trim_white_space(element_text(element).value_or("")));
}

// Cuts the prefix up to the first colon, so "xsi:type" becomes "type" and the choice of prefix
// does not affect a signature.
std::string attribute_name(const pugi::xml_attribute& attribute) {
    const std::string_view name = attribute.name();
    const std::size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

bool is_namespace_declaration(const pugi::xml_attribute& attribute) {
    const std::string_view name = attribute.name();
    // rfind with position 0 tests only the start of the name. The colon belongs to the test: an
    // attribute that merely begins with "xmlns" is an ordinary one and stays in the signature.
    return name == "xmlns" || name.rfind("xmlns:", 0) == 0;
}

// [name, sorted [attribute, value] pairs, trimmed text, children]; null for
// a missing element.
Json element_signature(pugi::xml_node element) {
    if (!element) {
        // Null keeps a missing element distinct from an empty one, which gives an array with its
        // name; editable_signature evens this out for Settings alone.
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        if (!is_namespace_declaration(attribute)) {
            attributes.emplace_back(attribute_name(attribute), attribute.value());
        }
    }
    // Attribute order carries no meaning in XML, so it is sorted away. The children below keep
    // their document order, so two swapped actions count as a difference.
    std::sort(attributes.begin(), attributes.end());
    Json pairs = Json::array();
    for (const auto& [name, value] : attributes) pairs.push_back(Json::array({name, value}));
    Json children = Json::array();
    for (const pugi::xml_node item : element_children(element)) {
        children.push_back(element_signature(item));
    }
    // An Exec holding only a Command " a.exe " becomes ["Exec", [], "", [["Command", [], "a.exe",
    // []]]].
    return Json::array({local_name(element), pairs, trimmed_text(element), children});
}

bool is_password_logon(pugi::xml_node root) {
    // The whole value is compared, in any case. Both the original task and a proposal from the XML
    // mode go through this test.
    return case_folded(logon_type(root)) == "password";
}

// "Zeile 3, Spalte 7" of a byte offset into `text`.
std::string position_of(std::string_view text, std::ptrdiff_t offset) {
    // Clamped so that a negative offset points to the start and one past the end to the end, which
    // keeps the loop and the substr below in range.
    const auto end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
        offset, 0, static_cast<std::ptrdiff_t>(text.size())));
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Counts code points from the start of the line, so an umlaut moves the column by one and not
    // by its two bytes. For "ab", a line break and "cd", offset 4 has line_start 3 and gives
    // "Zeile 2, Spalte 2".
    const std::size_t column = util::count_code_points(text.substr(line_start, end - line_start)) + 1;
    return "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}

// The journal names, the steps' records and the failures of one
// registration.
class Registration {
public:
    // The journal is held by reference and has to outlive this object; paths and names are kept as
    // own copies.
    Registration(CommandRunner& runner, TransactionJournal& journal, fs::path folder,
                 std::string full_name, std::string staging_full_name)
        : schtasks_(runner),
          journal_(journal),
          folder_(std::move(folder)),
          full_name_(std::move(full_name)),
          staging_(std::move(staging_full_name)) {}

    // The order protects the original: nothing before apply() writes to its name, and a failing
    // step throws, so the later ones do not run. `proposal` is what the real task must match in
    // the end, `staging_copy` what the trial import must match.
    void run(pugi::xml_node proposal, pugi::xml_node staging_copy) {
        check_staging_name();
        create_staging();
        verify_staging(staging_copy);
        cleanup_staging();
        apply(proposal);
    }

private:
    Json backup_details() const {
        Json details = Json::object();
        details["backup_dir"] = util::path_to_utf8(folder_);
        return details;
    }

    void check_staging_name() {
        const CommandResult found = schtasks_.query(staging_);
        // Success is the bad case here: return code 0 means that a task of this name exists. A
        // time-out or failed start does not show that the name is free, so it is refused as well;
        // only a query that ran and failed lets the import go on.
        if (found.timed_out || found.launch_error || found.returncode == 0) {
            journal_.record_step("check_staging_name", false, command_message(found));
            refuse("staging_check_failed",
                   "Der sichere Prüfpfad konnte nicht eindeutig freigehalten werden; die "
                   "Originalaufgabe blieb unverändert.");
        }
        journal_.record_step("check_staging_name", true);
    }

    // Lets Windows judge the definition under another name first, so a definition it rejects is
    // found out while the original is still untouched.
    void create_staging() {
        const CommandResult created =
            schtasks_.create(staging_, folder_ / "staging-disabled.xml", true);
        if (command_failed(created)) {
            journal_.record_step("create_staging", false, command_message(created));
            refuse("staging_import_failed",
                   "Die geänderte XML bestand den deaktivierten Probeimport nicht. Die "
                   "Originalaufgabe blieb unverändert. " +
                       command_message(created));
        }
        journal_.record_step("create_staging", true);
    }

    // The export of `name` compared with `expected`.
    std::pair<bool, std::string> read_back(const std::string& name, pugi::xml_node expected) {
        const CommandResult exported = schtasks_.export_xml(name);
        if (command_failed(exported)) {
            // A failed export is reported like a mismatch and not thrown, because the callers
            // still have to remove the staging task or restore the original.
            return {false, command_message(exported)};
        }
        return verified_import(exported.stdout_bytes, expected, name);
    }

    void verify_staging(pugi::xml_node staging_copy) {
        const auto [matches, detail] = read_back(staging_, staging_copy);
        if (matches) {
            journal_.record_step("verify_staging", true);
            return;
        }
        // The staging task is removed before the refusal leaves this method, since cleanup_staging
        // is not reached on this path. The outcome of the removal goes into the journal, while the
        // error reported stays the failed verification.
        const CommandResult removed = schtasks_.remove(staging_);
        journal_.record_step("verify_staging", false, detail);
        journal_.record_step("cleanup_staging", !command_failed(removed),
                             command_failed(removed) ? command_message(removed) : "");
        refuse("staging_verification_failed",
               "Der Probeimport ließ sich nicht inhaltsgleich verifizieren. Die Originalaufgabe "
               "blieb unverändert. " +
                   detail);
    }

    void cleanup_staging() {
        const CommandResult removed = schtasks_.remove(staging_);
        if (command_failed(removed)) {
            journal_.record_step("cleanup_staging", false, command_message(removed));
            // The staging task may still be registered, so the journal closes with a status that
            // asks for a manual check, and the details name the leftover task. The original is not
            // touched, because the exception keeps apply() from running.
            journal_.finish("manual_check_required");
            Json details = backup_details();
            details["staging_full_name"] = staging_;
            refuse("staging_cleanup_failed",
                   "Die deaktivierte Prüfaufgabe konnte nicht entfernt werden. Die "
                   "Originalaufgabe blieb unverändert; bitte den Prüfpfad kontrollieren.",
                   409, details);
        }
        journal_.record_step("cleanup_staging", true);
    }

    // Registers the original again; the journal status says whether that
    // worked.
    std::string restore_original(std::string_view failed_step, std::string_view detail) {
        // The restore runs before anything is journaled, so the original is registered again first
        // and the failed step is recorded afterwards. The file holds the bytes as Windows exported
        // them.
        const CommandResult restored = schtasks_.create(full_name_, folder_ / "original.xml", true);
        journal_.record_step(failed_step, false, detail);
        journal_.record_step("rollback_original", !command_failed(restored),
                             command_failed(restored) ? command_message(restored) : "");
        // fail_after_change compares with the exact text "rolled_back", so the two places have to
        // change together. The status follows the result of the create call above.
        const std::string status = command_failed(restored) ? "rollback_incomplete" : "rolled_back";
        journal_.finish(status);
        return status;
    }

    void apply(pugi::xml_node proposal) {
        const CommandResult applied = schtasks_.create(full_name_, folder_ / "proposed.xml", true);
        if (command_failed(applied)) {
            // A failed create does not prove that Windows left the task as it was, so the original
            // is registered again here too, not only after a failed read-back.
            const std::string status =
                restore_original("apply_original_name", command_message(applied));
            fail_after_change("settings_apply_failed",
                              "Die Änderungen konnten nicht übernommen werden. Die automatische "
                              "Rücknahme wurde ",
                              "nicht vollständig abgeschlossen; bitte Aufgabenplanung und "
                              "Transaktionsjournal prüfen.",
                              status);
        }
        journal_.record_step("apply_original_name", true);

        // A create that reports success is not enough: the task is exported once more and compared
        // with the proposal, and a difference is rolled back like a failed import.
        const auto [matches, detail] = read_back(full_name_, proposal);
        if (!matches) {
            const std::string status = restore_original("verify_final", detail);
            fail_after_change("settings_verification_failed",
                              "Die geänderte Aufgabe ließ sich nicht inhaltsgleich abschließend "
                              "prüfen. Die automatische Rücknahme wurde ",
                              "nicht vollständig abgeschlossen.", status);
        }
        journal_.record_step("verify_final", true);
    }

    [[noreturn]] void fail_after_change(const char* code, std::string lead,
                                        std::string_view incomplete, const std::string& status) {
        // Status 500 sets these errors apart from the refusals before the change. The details
        // carry the backup folder and the rollback status, so the caller can tell a restored task
        // from one that needs attention.
        Json details = backup_details();
        details["rollback_status"] = status;
        lead += status == "rolled_back" ? std::string("erfolgreich ausgeführt.")
                                        : std::string(incomplete);
        refuse(code, std::move(lead), 500, details);
    }

    Schtasks schtasks_;
    TransactionJournal& journal_;
    fs::path folder_;
    std::string full_name_;
    std::string staging_;
};

pugi::xml_document proposal_of(const Json& mode, const Json& changes, const Json& xml,
                               pugi::xml_node original, const std::string& full_name) {
    const std::string mode_text = value_as_text(mode);
    // An empty mode means the structured one. Changes that are no object are replaced by an empty
    // object, which leaves the clone to the later test for an unchanged task.
    if (mode_text.empty() || mode_text == "structured") {
        pugi::xml_document proposal = clone(original);
        apply_structured_changes(proposal.document_element(),
                                 changes.is_object() ? changes : Json::object());
        return proposal;
    }
    // Only this mode takes a whole definition from the caller, so it goes through the checks of
    // validated_advanced_xml; the structured mode starts from a copy of the original instead.
    if (mode_text == "xml") {
        return validated_advanced_xml(xml.is_string() ? xml.get_ref<const std::string&>()
                                                      : value_as_text(xml),
                                      original, full_name);
    }
    refuse_invalid("Der Bearbeitungsmodus ist unbekannt.");
}

}  // namespace

Json principal_signature(pugi::xml_node root) {
    Json signature = Json::array();
    for (const pugi::xml_node principal : element_children(child(root, "Principals"))) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const pugi::xml_node item : element_children(principal)) {
            pairs.emplace_back(local_name(item), trimmed_text(item));
        }
        // Sorted so that UserId before LogonType equals LogonType before UserId. The principals
        // themselves keep their order, and each one's id is part of the comparison.
        std::sort(pairs.begin(), pairs.end());
        Json fields = Json::array();
        for (const auto& [name, value] : pairs) fields.push_back(Json::array({name, value}));
        signature.push_back(Json::array({principal.attribute("id").value(), fields}));
    }
    return signature;
}

Json editable_signature(pugi::xml_node root) {
    const pugi::xml_node description = child(child(root, "RegistrationInfo"), "Description");
    Json settings_signature = element_signature(child(root, "Settings"));
    if (settings_signature.is_null()) {
        // A missing Settings counts as an empty one, in the same shape that element_signature
        // gives for it. Without this, adding the empty element while reading would look like a
        // changed setting.
        settings_signature = Json::array({"Settings", Json::array(), "", Json::array()});
    }
    // A missing description equals an empty one, while a missing Triggers or Actions stays null
    // and differs from an empty element. Of RegistrationInfo only the description takes part, so a
    // different author or date does not fail the verification.
    return Json::array({description ? trimmed_text(description) : std::string(),
                        principal_signature(root), element_signature(child(root, "Triggers")),
                        settings_signature, element_signature(child(root, "Actions"))});
}

pugi::xml_document validated_advanced_xml(std::string_view xml, pugi::xml_node original,
                                          std::string_view full_name) {
    // Measured in code points, so text with umlauts is not refused early for its extra UTF-8
    // bytes.
    if (xml.empty() || util::count_code_points(xml) > MAX_XML_CHARACTERS) {
        refuse_invalid("Die Aufgaben-XML ist leer oder zu groß.");
    }
    // Parsed here only to report a syntax error with its line and column; the tree that is
    // returned comes from parse_task_xml below. The encoding is fixed to UTF-8, so the one named
    // in the XML declaration does not decide how the text is read.
    pugi::xml_document probe;
    const pugi::xml_parse_result parsed =
        probe.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        refuse_invalid("Die Aufgaben-XML ist nicht wohlgeformt: " +
                       std::string(parsed.description()) + " (" +
                       position_of(xml, parsed.offset) + ").");
    }
    if (!probe.document_element() || local_name(probe.document_element()) != "Task") {
        refuse_invalid("Die XML enthält keine Windows-Aufgabe.");
    }
    pugi::xml_document proposal = parse_task_xml(xml);
    const pugi::xml_node root = proposal.document_element();
    const std::string uri = trimmed_text(child(child(root, "RegistrationInfo"), "URI"));
    // A missing URI reads as empty and is therefore refused like a different path; upper and lower
    // case may differ.
    if (case_folded(uri) != case_folded(full_name)) {
        refuse_invalid(
            "Der Aufgabenpfad darf im Einstellungseditor nicht geändert werden; dafür Umbenennen "
            "verwenden.");
    }
    // Compared by signature, so changed spacing or field order alone does not count as a change of
    // the account.
    if (principal_signature(root) != principal_signature(original)) {
        refuse_invalid(
            "Ausführungskonto, Anmeldetyp und Berechtigungsstufe dürfen im XML-Modus nicht "
            "geändert werden.");
    }
    if (element_children(child(root, "Triggers")).size() > MAX_XML_TRIGGERS_OR_ACTIONS ||
        element_children(child(root, "Actions")).size() > MAX_XML_TRIGGERS_OR_ACTIONS) {
        refuse_invalid("Die Aufgaben-XML enthält zu viele Trigger oder Aktionen.");
    }
    // update_windows_task_settings has already refused such an original before it gets here; the
    // test also covers a direct call of this function.
    if (is_password_logon(root)) {
        refuse("password_required",
               "Kennwortgebundene Aufgaben können ohne erneute Kennworteingabe nicht sicher "
               "importiert werden.");
    }
    return proposal;
}

std::pair<bool, std::string> verified_import(std::string_view raw, pugi::xml_node expected,
                                             std::string_view expected_uri) {
    pugi::xml_document exported;
    try {
        exported = parse_task_xml(raw);
    } catch (const TaskRenameError& error) {
        // Turned into a result because the callers have to clean up or roll back first; an
        // exception from here would skip those steps.
        return {false, error.what()};
    }
    const pugi::xml_node root = exported.document_element();
    const std::string uri = trimmed_text(child(child(root, "RegistrationInfo"), "URI"));
    // Checked apart from the signature, which leaves out the URI. `expected_uri` is the staging
    // name for the trial import and the real name for the final one.
    if (case_folded(uri) != case_folded(expected_uri)) {
        return {false, "Windows meldete den unerwarteten Aufgabenpfad " +
                           (uri.empty() ? std::string("(leer)") : uri) + "."};
    }
    // Signatures are compared because an export may differ from the imported text in layout,
    // attribute order or prefixes without meaning another definition.
    if (editable_signature(root) != editable_signature(expected)) {
        return {false,
                "Die aus Windows zurückgelesene Definition weicht in Triggern, Aktionen, "
                "Bedingungen oder Einstellungen vom geprüften Vorschlag ab."};
    }
    return {true, std::string()};
}

std::string staging_task_name(util::LocalDateTime now) {
    const std::string stamp = backup_stamp(now);
    // Uses the last 12 characters of the stamp, so backup_stamp has to give at least that many;
    // with a shorter one the subtraction would wrap and substr would throw.
    return std::string(STAGING_PREFIX) + stamp.substr(stamp.size() - 12);
}

fs::path register_with_rollback(pugi::xml_node proposal, std::string_view original_raw,
                                const std::string& full_name, std::string_view task_id,
                                const fs::path& data_root, CommandRunner& runner,
                                util::LocalDateTime now) {
    const std::size_t last_backslash = full_name.rfind('\\');
    // The staging task goes into the folder of the real one: "\Firma\Backup" has its last
    // backslash at 6, which leaves "\Firma". The name is appended without a separator, so the
    // normalized folder has to end in one.
    const std::string folder = normalize_folder(
        last_backslash == std::string::npos ? std::string() : full_name.substr(0, last_backslash));
    const std::string staging_full_name = folder + staging_task_name(now);

    const fs::path folder_path = create_backup_folder(data_root, SETTINGS_BACKUP_KIND, task_id, now);
    // Written before any schtasks call of the registration, since the rollback imports this file.
    // It holds the exported bytes and not a newly serialized tree, so the restore does not depend
    // on the serializer.
    write_backup_file(folder_path / "original.xml", original_raw);
    write_backup_file(folder_path / "proposed.xml", serialize(proposal));
    // A separate copy, so that preparing the staging form cannot touch `proposal`, which the final
    // read-back is compared with.
    pugi::xml_document staging = clone(proposal);
    write_backup_file(folder_path / "staging-disabled.xml",
                      task_xml(staging.document_element(), staging_full_name, false));

    Json names = Json::object();
    names["full_name"] = full_name;
    names["staging_full_name"] = staging_full_name;
    TransactionJournal journal(folder_path / "transaction.json", now, names);
    // Throws when a step fails, so the journal is completed below only after the final
    // verification. The completion takes a fresh time, because `now` marks the start.
    Registration(runner, journal, folder_path, full_name, staging_full_name)
        .run(proposal, staging.document_element());
    journal.complete(util::now_local());
    return folder_path;
}

Json update_windows_task_settings(const Json& catalog, std::string_view task_id, const Json& mode,
                                  const Json& token_value, const Json& changes, const Json& xml,
                                  const Json& confirmation, const fs::path& data_root,
                                  CommandRunner* runner, std::optional<util::LocalDateTime> now) {
    SubprocessCommandRunner default_runner;
    CommandRunner& commands = runner ? *runner : default_runner;

    const Json& record = find_task_record(catalog, task_id);
    const std::string full_name = record_full_name(record);
    // Uses the status from the catalog, so this refusal and the next one come before any command
    // is run.
    if (is_running_status(row_text(record, "status"))) {
        refuse("task_running",
               "Eine gerade laufende Aufgabe wird aus Sicherheitsgründen nicht geändert.");
    }
    // Must match the full name exactly, case included, unlike the comparisons of task paths, which
    // fold case.
    if (value_as_text(confirmation) != full_name) {
        refuse("confirmation_required",
               "Die Sicherheitsbestätigung stimmt nicht mit der ausgewählten Aufgabe überein.");
    }
    const QueriedTask original = query_xml(full_name, commands);
    const pugi::xml_node original_root = original.tree.document_element();
    // Hashes the fresh export before anything is added to its tree, the same form that the reader
    // hashed. Any change made in Windows since then gives another token and is refused instead of
    // being overwritten.
    if (value_as_text(token_value) != token(original_root)) {
        refuse("stale_settings",
               "Die Aufgabe wurde seit dem Öffnen des Editors verändert. Bitte neu einlesen und "
               "die Änderungen erneut prüfen.");
    }
    if (is_password_logon(original_root)) {
        refuse("password_required",
               "Diese Aufgabe verwendet eine kennwortgebundene Anmeldung. Ohne erneute "
               "Kennworteingabe ist ein sicherer Neuimport nicht möglich.");
    }
    pugi::xml_document proposal = proposal_of(mode, changes, xml, original_root, full_name);
    const pugi::xml_node proposal_root = proposal.document_element();
    // Set for both modes, so the proposal names the path it is registered under, which
    // verified_import later expects in the export.
    set_text(registration_info(proposal_root), "URI", full_name);
    // Compares canonical forms and not signatures, so a change outside the editable signature,
    // such as another author, still counts as a change.
    if (canonical(proposal_root) == canonical(original_root)) {
        refuse("unchanged_settings", "Es wurden keine Änderungen an der Windows-Aufgabe vorgenommen.");
    }

    const fs::path folder = register_with_rollback(proposal_root, original.raw, full_name, task_id,
                                                   data_root, commands,
                                                   now.value_or(util::now_local()));
    // Read from Windows again instead of being built from the proposal, so the editor gets a token
    // that matches the new state. Status and names still come from the old catalog row, hence
    // requires_rescan.
    Json result = read_windows_task_settings(catalog, task_id, &commands);
    result["backup_dir"] = util::path_to_utf8(folder);
    result["requires_rescan"] = true;
    result["message"] = "Die Windows-Aufgabe wurde geändert und abschließend geprüft.";
    return result;
}

}  // namespace planwarte::task_changes
