// Task XML access: parsing, namespace-blind element lookup, registration data
// and the action text.

#include <cstring>
#include <limits>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/windows_schedule/detail.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::windows_schedule {

// Turns Task Scheduler XML into a checked document and reads it by local element names, so
// namespace prefixes play no part. parse_xml comes first: its TaskXml owns the tree, and the
// readers for registration data, actions and triggers start from its root. They locate their
// section with detail::first_descendant, which shares one subtree walk with descendants, and then
// look only at direct children. The helpers in detail turn trigger content into labels, counts,
// bit masks and durations. A missing section travels on as an empty pugixml node, whose lookups
// give empty results, so the readers need few checks of their own.
const std::array<std::pair<std::string_view, int>, 7> DAY_NAMES{{
    {"Monday", 0},
    {"Tuesday", 1},
    {"Wednesday", 2},
    {"Thursday", 3},
    {"Friday", 4},
    {"Saturday", 5},
    {"Sunday", 6},
}};

// The position must agree with the numbers in DAY_NAMES: Wednesday is 2 there, and index 2 here is
// "Mi".
const std::array<std::string_view, 7> DAY_LABELS{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

const std::array<std::pair<std::string_view, int>, 12> MONTH_NAMES{{
    {"January", 1},
    {"February", 2},
    {"March", 3},
    {"April", 4},
    {"May", 5},
    {"June", 6},
    {"July", 7},
    {"August", 8},
    {"September", 9},
    {"October", 10},
    {"November", 11},
    {"December", 12},
}};

// Keys are compared exactly, letter case included. A kind missing here is still shown, because
// trigger_label falls back to the element name.
const std::array<std::pair<std::string_view, std::string_view>, 8> TRIGGER_LABELS{{
    {"CalendarTrigger", "Kalender"},
    {"TimeTrigger", "Einmalig"},
    {"BootTrigger", "Beim Systemstart"},
    {"LogonTrigger", "Bei Anmeldung"},
    {"EventTrigger", "Bei Ereignis"},
    {"IdleTrigger", "Bei Leerlauf"},
    {"RegistrationTrigger", "Bei Registrierung"},
    {"SessionStateChangeTrigger", "Bei Sitzungswechsel"},
}};

namespace {

bool is_element(pugi::xml_node node) { return node.type() == pugi::node_element; }

bool has_local_name(pugi::xml_node element, std::string_view name) {
    return is_element(element) && local_name(element) == name;
}

// Visits the elements of the subtree in document order, `element` first,
// until `visit` returns true. Iterative, so deeply nested input cannot
// exhaust the stack.
template <class Visit>
pugi::xml_node find_in_subtree(pugi::xml_node element, Visit visit) {
    if (!element) {
        return {};
    }
    if (is_element(element) && visit(element)) {
        return element;
    }
    pugi::xml_node node = element.first_child();
    while (node && node != element) {
        if (is_element(node) && visit(node)) {
            return node;
        }
        // Going down before going sideways gives document order: for <a><b><c/></b><d/></a> the
        // visits are a, b, c, d.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs to the nearest ancestor that still has a sibling to visit. Stopping at `element`
        // keeps the walk inside the subtree; without that test it would go on into the siblings of
        // `element`.
        while (node != element && !node.next_sibling()) {
            node = node.parent();
        }
        if (node == element) {
            break;
        }
        node = node.next_sibling();
    }
    return {};
}

// The element's own character data before its first child element, as the
// text of an element is commonly understood: text and CDATA pieces joined,
// comments and processing instructions skipped.
std::string element_text(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
        const auto type = node.type();
        if (type == pugi::node_element) {
            // Text after the first child element does not count: "a<![CDATA[b]]><X/>c" gives "ab".
            break;
        }
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            text += node.value();
        }
    }
    return text;
}

// pugixml accepts some documents that are not well-formed; the ones that
// matter for a task definition are several top-level elements and stray text
// beside the root, which would make "the" root ambiguous. Parsing as a
// fragment keeps such text as nodes, so that it can be seen here.
bool has_single_root(const pugi::xml_document& document) {
    int elements = 0;
    for (pugi::xml_node node : document.children()) {
        switch (node.type()) {
            case pugi::node_element:
                ++elements;
                break;
            // Line breaks and indentation around the root do not end up here, since parse_default
            // drops text that is only whitespace.
            case pugi::node_pcdata:
            case pugi::node_cdata:
                return false;
            default:
                break;
        }
    }
    // Zero must be refused as well: with parse_fragment pugixml reports success for a text without
    // any element, such as a lone comment.
    return elements == 1;
}

}  // namespace

TaskXml parse_xml(std::string_view xml_text) {
    TaskXml result;
    if (xml_text.empty()) {
        return result;
    }
    // Nodes are plain handles into the document, so the document is shared: each copy of the
    // TaskXml keeps the same tree alive.
    auto document = std::make_shared<pugi::xml_document>();
    // The text is already decoded; forcing UTF-8 makes pugixml ignore the
    // encoding="UTF-16" that Windows writes into every exported task.
    const pugi::xml_parse_result parsed =
        document->load_buffer(xml_text.data(), xml_text.size(),
                              pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    // pugixml can leave a partial tree behind after an error. Returning the still empty result
    // keeps such a tree from reaching a caller.
    if (!parsed || !has_single_root(*document)) {
        return result;
    }
    // The root has to be taken before the move, which leaves `document` null.
    result.root_ = document->document_element();
    result.document_ = std::move(document);
    return result;
}

// Cuts after the last colon. The view points into the name stored in the document, so it must not
// outlive the tree; an empty node gives an empty view.
std::string_view local_name(pugi::xml_node element) {
    const char* name = element.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view{colon + 1} : std::string_view{name};
}

pugi::xml_node child(pugi::xml_node element, std::string_view name) {
    for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
        if (has_local_name(node, name)) {
            return node;
        }
    }
    return {};
}

std::string child_text(pugi::xml_node element, std::string_view name, std::string_view fallback) {
    const pugi::xml_node found = child(element, name);
    // The fallback stands for a missing element only. An element that is present but empty, such
    // as <Enabled/>, gives "" even when the fallback is "true".
    if (!found) {
        return std::string{fallback};
    }
    return detail::own_text(found);
}

std::vector<pugi::xml_node> descendants(pugi::xml_node element, std::string_view name) {
    std::vector<pugi::xml_node> found;
    find_in_subtree(element, [&](pugi::xml_node node) {
        if (local_name(node) == name) {
            found.push_back(node);
        }
        // Never reporting a match makes the walk cover the whole subtree, so nested matches are
        // collected too.
        return false;
    });
    return found;
}

bool bool_text(std::string_view value, bool fallback) {
    // Tested before trimming, so a value of blanks alone does not take the fallback; it matches
    // none of the three words below and reads as true.
    if (value.empty()) {
        return fallback;
    }
    const std::string lowered = util::to_lower(util::trim(value));
    return !(lowered == "0" || lowered == "no" || lowered == "false");
}

std::map<std::string, std::string> task_registration(pugi::xml_node root) {
    if (!root) {
        return {};
    }
    const pugi::xml_node info = detail::first_descendant(root, "RegistrationInfo");
    const pugi::xml_node principal = detail::first_descendant(root, "Principal");
    const pugi::xml_node settings = detail::first_descendant(root, "Settings");
    std::string owner = child_text(principal, "UserId");
    // An empty UserId element counts like a missing one, so the group still shows up as owner.
    if (owner.empty()) {
        owner = child_text(principal, "GroupId");
    }
    // "enabled" is passed on as text, not as a bool. It comes from a direct child of Settings, so
    // an Enabled element inside a trigger cannot be mistaken for the task's own switch.
    return {
        {"date", child_text(info, "Date")},
        {"description", child_text(info, "Description")},
        {"author", child_text(info, "Author")},
        {"uri", child_text(info, "URI")},
        {"owner", std::move(owner)},
        {"enabled", child_text(settings, "Enabled", "true")},
    };
}

namespace {

// Builds the text for one action by its kind. An Exec with Command "cmd.exe", Arguments "/c dir"
// and WorkingDirectory "C:\Temp" reads "cmd.exe /c dir (Startordner: C:\Temp)".
std::string action_entry(pugi::xml_node action) {
    const std::string_view kind = local_name(action);
    if (kind == "Exec") {
        const std::string command = child_text(action, "Command");
        const std::string arguments = child_text(action, "Arguments");
        std::string entry = command;
        // The space belongs between two parts only; with one of them missing the other stands
        // alone.
        if (!command.empty() && !arguments.empty()) {
            entry += ' ';
        }
        entry += arguments;
        entry = std::string{util::trim(entry)};
        const std::string folder = child_text(action, "WorkingDirectory");
        if (!folder.empty()) {
            entry += " (Startordner: " + folder + ")";
        }
        return entry;
    }
    if (kind == "ComHandler") {
        return "COM-Handler " + child_text(action, "ClassId");
    }
    if (kind == "SendEmail") {
        return "E-Mail: " + child_text(action, "Subject");
    }
    if (kind == "ShowMessage") {
        const std::string title = child_text(action, "Title");
        return title.empty() ? std::string{"Meldung anzeigen"} : title;
    }
    return std::string{kind};
}

}  // namespace

std::string task_actions(pugi::xml_node root) {
    const pugi::xml_node actions = detail::first_descendant(root, "Actions");
    std::string text;
    for (pugi::xml_node action = actions.first_child(); action; action = action.next_sibling()) {
        if (!is_element(action)) {
            continue;
        }
        const std::string entry = action_entry(action);
        // An Exec without command, arguments and folder yields no text. Skipping it avoids a
        // separator with nothing beside it.
        if (entry.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += " | ";
        }
        text += entry;
    }
    return text;
}

// Disabled triggers and unknown kinds stay in the list, so a position in it is the trigger's
// position among all trigger elements, not just among those that give runs.
std::vector<pugi::xml_node> trigger_elements(pugi::xml_node root) {
    std::vector<pugi::xml_node> triggers;
    const pugi::xml_node list = detail::first_descendant(root, "Triggers");
    for (pugi::xml_node node = list.first_child(); node; node = node.next_sibling()) {
        if (is_element(node)) {
            triggers.push_back(node);
        }
    }
    return triggers;
}

namespace detail {

// Trims once, after the pieces are joined, so blanks where text and CDATA meet are kept.
std::string own_text(pugi::xml_node element) {
    return std::string{util::trim(element_text(element))};
}

// The search tests `element` itself first, so it can return the very node it was given.
pugi::xml_node first_descendant(pugi::xml_node element, std::string_view name) {
    return find_in_subtree(element, [&](pugi::xml_node node) { return local_name(node) == name; });
}

// The result refers either to the constant table or, for an unlisted kind, to the name inside the
// document; in the second case it is valid only while the tree lives.
std::string_view trigger_label(pugi::xml_node trigger) {
    const std::string_view kind = local_name(trigger);
    for (const auto& [element, label] : TRIGGER_LABELS) {
        if (element == kind) {
            return label;
        }
    }
    return kind;
}

bool is_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Expects digits only, as checked by is_digits; other characters would give a meaningless number.
// An empty text gives 0.
long long digits_value(std::string_view digits) {
    constexpr long long limit = std::numeric_limits<long long>::max();
    long long value = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. For 9223372036854775808
        // the value is 922337203685477580 when the last digit 8 arrives; (limit - 8) / 10 is
        // 922337203685477579, so the result stays at the limit. With a last digit of 7 the limit
        // itself is reached exactly.
        if (value > (limit - digit) / 10) {
            return limit;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Reads an optional sign and digits: "+3" gives 3 and "-2" gives -2. Zero and negative counts are
// passed on as they are, so callers have to expect them.
long long interval_count(std::string_view text) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Covers an empty text, a lone sign, and blanks or letters anywhere; all of these read as 1.
    if (!is_digits(digits)) {
        return 1;
    }
    const long long value = digits_value(digits);
    // Negating cannot overflow, since digits_value stops at the largest positive value.
    return negative ? -value : value;
}

// Bit 0 is Monday and bit 6 Sunday: Monday and Friday give 1 + 16 = 17. Repeated days set the same
// bit again, unknown names are ignored, and an empty node gives 0.
std::uint8_t weekday_mask(pugi::xml_node days_of_week) {
    std::uint8_t mask = 0;
    for (pugi::xml_node node = days_of_week.first_child(); node; node = node.next_sibling()) {
        if (!is_element(node)) {
            continue;
        }
        const std::string_view name = local_name(node);
        for (const auto& [day, number] : DAY_NAMES) {
            if (day == name) {
                mask = static_cast<std::uint8_t>(mask | (1U << number));
            }
        }
    }
    return mask;
}

// Bit 0 is January, hence the shift by number - 1: January and December give 1 + 2048 = 2049. No
// known month, or an empty node, gives 0.
std::uint16_t month_mask(pugi::xml_node months) {
    std::uint16_t mask = 0;
    for (pugi::xml_node node = months.first_child(); node; node = node.next_sibling()) {
        if (!is_element(node)) {
            continue;
        }
        const std::string_view name = local_name(node);
        for (const auto& [month, number] : MONTH_NAMES) {
            if (month == name) {
                mask = static_cast<std::uint16_t>(mask | (1U << (number - 1)));
            }
        }
    }
    return mask;
}

// Zero and negative lengths count as absent, just like unreadable text, so a step taken from the
// result always moves forward in time.
std::optional<std::chrono::microseconds> positive_duration(std::string_view text) {
    const auto value = util::parse_iso_duration(text);
    if (!value || value->count() <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace detail

}  // namespace planwarte::windows_schedule
