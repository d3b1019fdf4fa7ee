/*
 * Turns loose text and JSON values into the exact forms that task changes compare and write:
 * folders, full names, checked or still free names, backup folder names, plain text and whole
 * numbers. The pieces build on each other: full_task_name uses normalize_folder, row_text uses
 * value_as_text, and name comparisons go through case_folded. Only validate_task_name refuses its
 * input, by throwing TaskRenameError; the functions that read values answer unusable input with
 * empty text, nullopt or a null value, so callers must check for these.
 */
#include "planwarte/task_changes/task_names.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/case_fold.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::task_changes {

namespace {

constexpr std::size_t SAFE_FOLDER_NAME_LENGTH = 80;

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        const std::size_t length = util::utf8_sequence_length(text, pos);
        // A reported length of 0 still moves on by one byte, so a broken spot counts as one
        // character and the cut stays in step.
        pos += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, pos));
}

// The name without one trailing group "(digits)" and the blanks before it.
std::string_view without_number_suffix(std::string_view name) {
    if (name.empty() || name.back() != ')') {
        return name;
    }
    std::size_t pos = name.size() - 1;
    std::size_t digits = 0;
    while (pos > 0 && name[pos - 1] >= '0' && name[pos - 1] <= '9') {
        --pos;
        ++digits;
    }
    // The check of pos comes before the access to pos - 1: in "12)" the digits reach the start of
    // the text and there is nothing in front of them.
    if (digits == 0 || pos == 0 || name[pos - 1] != '(') {
        return name;
    }
    // Cuts just before the parenthesis: "Lauf (12)" gives "Lauf " with its blank, which
    // suggest_unique_name trims off afterwards.
    return name.substr(0, pos - 1);
}

[[noreturn]] void refuse_name(const char* message) {
    throw TaskRenameError("invalid_name", message);
}

bool allowed_in_folder_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string normalize_folder(std::string_view value) {
    // Text of blanks only is trimmed to nothing here and receives its backslash below, so it also
    // ends as the root folder.
    std::string folder = value.empty() ? std::string("\\") : trimmed(value);
    for (char& c : folder) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (folder.empty() || folder.front() != '\\') {
        folder.insert(folder.begin(), '\\');
    }
    // For the root the single backslash is both first and last character, so it is not doubled.
    if (folder.back() != '\\') {
        folder.push_back('\\');
    }
    return folder;
}

std::string full_task_name(std::string_view folder, std::string_view name) {
    return normalize_folder(folder) + trimmed(name);
}

std::string validate_task_name(std::string_view value) {
    std::string name = trimmed(value);
    if (name.empty()) {
        refuse_name("Der neue Aufgabenname darf nicht leer sein.");
    }
    if (name == "." || name == "..") {
        refuse_name("Dieser Aufgabenname ist unter Windows nicht zulässig.");
    }
    // Counts code points, not bytes: an "ü" takes two bytes in UTF-8 but uses up one of the 238
    // characters.
    if (util::count_code_points(name) > MAX_TASK_NAME_LENGTH) {
        refuse_name("Der neue Aufgabenname ist zu lang (höchstens 238 Zeichen).");
    }
    if (name.find_first_of(INVALID_NAME_CHARACTERS) != std::string::npos ||
        util::has_control_character(name)) {
        refuse_name(
            "Der Name enthält ein unzulässiges Zeichen. Nicht erlaubt sind \\ / : * ? \" < > | "
            "und Steuerzeichen.");
    }
    // The name is known not to be empty here, which back() needs.
    if (name.back() == ' ' || name.back() == '.') {
        refuse_name("Der Aufgabenname darf nicht mit Leerzeichen oder Punkt enden.");
    }
    return name;
}

std::string suggest_unique_name(std::string_view requested,
                                const std::vector<std::string>& existing_names) {
    std::unordered_set<std::string> taken;
    for (const std::string& name : existing_names) {
        taken.insert(case_folded(name));
    }
    if (!taken.contains(case_folded(requested))) {
        return std::string(requested);
    }
    // The old number is dropped before counting, so a taken "Lauf (3)" is tried as "Lauf (2)"
    // first, not as "Lauf (3) (2)".
    std::string stem = trimmed(without_number_suffix(requested));
    // A name that is nothing but a number group, such as "(2)", has no stem and is kept whole:
    // "(2) (2)".
    if (stem.empty()) {
        stem = std::string(requested);
    }
    // Ends without a limit of its own, because each n gives a different candidate and the set of
    // taken names is finite.
    for (unsigned long long n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        const std::size_t room =
            suffix.size() < MAX_TASK_NAME_LENGTH ? MAX_TASK_NAME_LENGTH - suffix.size() : 1;
        // For " (2)" 234 characters remain for the stem. Trimming after the cut avoids two blanks
        // in front of the suffix.
        const std::string candidate = trimmed(first_characters(stem, room)) + suffix;
        if (!taken.contains(case_folded(candidate))) {
            return candidate;
        }
    }
}

std::string safe_folder_name(std::string_view task_id) {
    std::string safe;
    bool in_run = false;
    for (const char c : task_id) {
        if (allowed_in_folder_name(c)) {
            safe.push_back(c);
            in_run = false;
        } else if (!in_run) {
            // One hyphen stands for the whole run: "Ä/Sicherung." becomes "-Sicherung." and, after
            // the stripping below, "Sicherung".
            safe.push_back('-');
            in_run = true;
        }
    }
    const std::size_t first = safe.find_first_not_of(".-");
    if (first == std::string::npos) {
        return "windows-task";
    }
    safe = safe.substr(first, safe.find_last_not_of(".-") - first + 1);
    // Only ASCII is left at this point, so a cut by bytes cannot split a character.
    return safe.substr(0, SAFE_FOLDER_NAME_LENGTH);
}

std::string value_as_text(const util::Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    return util::value_text(value);
}

std::string case_folded(std::string_view text) { return util::case_fold(text); }

std::string row_text(const util::Json& row, const char* key) {
    if (!row.is_object()) {
        return {};
    }
    const auto found = row.find(key);
    return found == row.end() ? std::string() : value_as_text(*found);
}

std::optional<long long> whole_number_of(const util::Json& value) {
    if (value.is_number_integer()) {
        // Larger unsigned values do not fit into long long and would come out as a different
        // number.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
            return std::nullopt;
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Trigger positions are small; anything beyond this is no position.
        if (!std::isfinite(number) || std::fabs(number) > 1e15) {
            return std::nullopt;
        }
        // The bound above keeps this cast within long long: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<long long>(std::trunc(number));
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    // get_ref refers to the string inside the JSON value, so the view stays valid; a copy would be
    // gone after this statement.
    std::string_view text = util::trim_white_space(value.get_ref<const std::string&>());
    // std::from_chars accepts a minus sign but no plus sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be used up: "3a" stops early and is refused, and a number too large for
    // long long reports an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

bool is_running_status(std::string_view status) {
    const std::string folded = case_folded(util::trim_white_space(status));
    // The literals are compared with folded text, so a further status has to be added in its
    // case-folded form.
    return folded == "wird ausgeführt" || folded == "wird ausgefuehrt" || folded == "running";
}

const util::Json& member_or_null(const util::Json& object, const char* key) {
    // Static, so that the returned reference outlives the call.
    static const util::Json NOTHING;
    if (!object.is_object()) return NOTHING;
    const auto found = object.find(key);
    return found == object.end() ? NOTHING : *found;
}

}  // namespace planwarte::task_changes
