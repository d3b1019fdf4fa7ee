/*
 * Turns the bytes of an exported task into a pugixml tree, finds and changes elements in it and
 * writes it out again. parse_task_xml decodes, parses and runs make_namespace_default once, so
 * that later lookups and newly named elements meet one uniform tree. The tree is the only state:
 * task_xml edits it through registration_info, settings and set_text, then serialize prints it
 * with canonical and converts the result with encode_utf16le. Node handles own nothing, so the
 * document from parse_task_xml has to outlive them.
 */
#include "planwarte/task_changes/task_xml.hpp"

#include <cstring>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::task_changes {

namespace {

// Keeps the white space between elements: the copy that schtasks.exe gets
// back differs from the export only where a change was made.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;
// Raw output writes the kept white space and nothing else; empty elements
// come out in the short form.
constexpr unsigned WRITE_OPTIONS = pugi::format_raw | pugi::format_no_declaration;
// Has to agree with what serialize emits: the text is held as UTF-8 here and becomes UTF-16
// together with the body.
constexpr std::string_view IMPORT_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";

// pugixml may hand over its output in several pieces, so write appends; canonical uses a fresh
// writer per call.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

// The result is a view into the argument, so a prefix taken from a node's name must not be used
// after set_name on that node.
std::string_view prefix_of(std::string_view qualified_name) {
    const std::size_t colon = qualified_name.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
}

// The namespace an element is in: its prefix (or, without one, the default
// namespace) resolved through the declarations on it and its ancestors.
std::string namespace_of(pugi::xml_node element) {
    const std::string_view prefix = prefix_of(element.name());
    const std::string declaration =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The walk goes outwards, so the nearest declaration wins, even an empty one. It ends at the
    // document node; an undeclared prefix gives empty text, the same as no namespace.
    for (pugi::xml_node node = element; node; node = node.parent()) {
        if (node.type() != pugi::node_element) {
            break;
        }
        if (const pugi::xml_attribute found = node.attribute(declaration.c_str())) {
            return found.value();
        }
    }
    return {};
}

// Parents come before their descendants, which gives document order. The start node itself is left
// out, so callers put the root into the list first.
void collect_elements(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
    for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
        if (item.type() == pugi::node_element) {
            out.push_back(item);
            collect_elements(item, out);
        }
    }
}

// Writes the task namespace as the root's default namespace: elements of it
// lose their prefixes, and prefix declarations for it that nothing uses any
// more go (the root's own becomes the default declaration in its place).
void make_namespace_default(pugi::xml_node root) {
    const std::string task_namespace = namespace_of(root);
    if (task_namespace.empty()) {
        return;
    }
    std::vector<pugi::xml_node> elements{root};
    collect_elements(root, elements);
    // Resolve every element first: renaming changes what later lookups see.
    std::vector<pugi::xml_node> prefixed;
    for (const pugi::xml_node element : elements) {
        if (!prefix_of(element.name()).empty() && namespace_of(element) == task_namespace) {
            prefixed.push_back(element);
        }
    }
    for (pugi::xml_node element : prefixed) {
        element.set_name(local_name(element).c_str());
    }

    // Looks through the whole document, not just the scope of one declaration, so a prefix used
    // elsewhere for another namespace also keeps it. Attributes count because an attribute without
    // a prefix does not take the default namespace and so cannot simply lose its own.
    const auto prefix_still_used = [&](std::string_view prefix) {
        for (const pugi::xml_node element : elements) {
            if (prefix_of(element.name()) == prefix) {
                return true;
            }
            for (const pugi::xml_attribute attribute : element.attributes()) {
                const std::string_view name = attribute.name();
                if (!name.starts_with("xmlns") && prefix_of(name) == prefix) {
                    return true;
                }
            }
        }
        return false;
    };
    bool root_declares_default = static_cast<bool>(root.attribute("xmlns"));
    for (pugi::xml_node element : elements) {
        // Collected first and changed afterwards, so that the attribute list is not altered while
        // it is being walked.
        std::vector<pugi::xml_attribute> obsolete;
        for (pugi::xml_attribute attribute : element.attributes()) {
            const std::string_view name = attribute.name();
            if (name.starts_with("xmlns:") && task_namespace == attribute.value() &&
                !prefix_still_used(name.substr(6))) {
                obsolete.push_back(attribute);
            }
        }
        for (pugi::xml_attribute attribute : obsolete) {
            // With N as the task namespace, <t:Task xmlns:t="N"> is already <Task xmlns:t="N"> at
            // this point and becomes <Task xmlns="N">. A second obsolete declaration on the root
            // finds the default taken and is removed.
            if (element == root && !root_declares_default) {
                attribute.set_name("xmlns");
                root_declares_default = true;
            } else {
                element.remove_attribute(attribute);
            }
        }
    }
    // Reached without a default when the root's prefix declaration had to stay, for example
    // because an attribute t:x still uses it. The root then carries both xmlns:t and xmlns.
    if (!root_declares_default) {
        root.prepend_attribute("xmlns").set_value(task_namespace.c_str());
    } else {
        root.attribute("xmlns").set_value(task_namespace.c_str());
    }
}

// A new element in the namespace of `parent`.
std::string element_name_for(pugi::xml_node parent, std::string_view name) {
    const std::string_view prefix = prefix_of(parent.name());
    return prefix.empty() ? std::string(name) : std::string(prefix) + ":" + std::string(name);
}

pugi::xml_node first_element_child(pugi::xml_node parent) {
    for (pugi::xml_node item = parent.first_child(); item; item = item.next_sibling()) {
        if (item.type() == pugi::node_element) {
            return item;
        }
    }
    return {};
}

[[noreturn]] void invalid_export(const char* message) {
    throw TaskRenameError("invalid_export", message);
}

// Writes just the low 16 bits, low byte first; code points above 0xFFFF must be split into
// surrogates by the caller.
void append_utf16le(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

std::string local_name(pugi::xml_node element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

std::vector<pugi::xml_node> element_children(pugi::xml_node parent) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node item = parent.first_child(); item; item = item.next_sibling()) {
        if (item.type() == pugi::node_element) {
            children.push_back(item);
        }
    }
    return children;
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node item = parent.first_child(); item; item = item.next_sibling()) {
        if (item.type() == pugi::node_element && local_name(item) == name) {
            return item;
        }
    }
    return {};
}

std::string qualified(pugi::xml_node root, std::string_view name) {
    return element_name_for(root, name);
}

std::optional<std::string> element_text(pugi::xml_node element) {
    std::optional<std::string> text;
    // Text can be spread over neighbouring nodes: a<![CDATA[b]]>c arrives as three and is joined
    // to "abc". White space alone is text too, because the parse options keep it, so nullopt means
    // that no text node comes first.
    for (pugi::xml_node item = element.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_pcdata && item.type() != pugi::node_cdata) {
            break;
        }
        text = text.value_or("") + item.value();
    }
    return text;
}

pugi::xml_document parse_task_xml(std::string_view raw) {
    const std::string text = decode_output(raw);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), PARSE_OPTIONS, pugi::encoding_utf8);
    if (!parsed) {
        invalid_export(
            "Die von Windows exportierte Aufgaben-XML ist ungültig; es wurde nichts geändert.");
    }
    const pugi::xml_node root = document.document_element();
    if (!root || local_name(root) != "Task") {
        invalid_export("Der Windows-Export enthält keine Task-Definition.");
    }
    make_namespace_default(root);
    return document;
}

pugi::xml_node registration_info(pugi::xml_node root) {
    if (pugi::xml_node found = child(root, "RegistrationInfo")) {
        return found;
    }
    const std::string name = qualified(root, "RegistrationInfo");
    // Goes before the first element, not the first child, so white space at the start of the root
    // stays in front of it.
    if (const pugi::xml_node first = first_element_child(root)) {
        return root.insert_child_before(name.c_str(), first);
    }
    return root.append_child(name.c_str());
}

pugi::xml_node settings(pugi::xml_node root) {
    if (pugi::xml_node found = child(root, "Settings")) {
        return found;
    }
    const std::string name = qualified(root, "Settings");
    if (const pugi::xml_node actions = child(root, "Actions")) {
        return root.insert_child_before(name.c_str(), actions);
    }
    return root.append_child(name.c_str());
}

void set_text(pugi::xml_node parent, std::string_view name, std::string_view value) {
    pugi::xml_node target = child(parent, name);
    if (!target) {
        target = parent.append_child(element_name_for(parent, name).c_str());
    }
    // The text before the first child element is replaced as a whole.
    while (target.first_child() && (target.first_child().type() == pugi::node_pcdata ||
                                    target.first_child().type() == pugi::node_cdata)) {
        target.remove_child(target.first_child());
    }
    const std::string text(value);
    // Prepending keeps child elements of the target behind the new text. An empty value still
    // leaves a text node, so element_text then reports empty text, not nullopt.
    target.prepend_child(pugi::node_pcdata).set_value(text.c_str());
}

bool enabled(pugi::xml_node root) {
    // Uses child instead of settings, so asking does not add a missing element to the tree. An
    // empty node passes through both lookups. " No " is trimmed and folded to "no" and counts as
    // disabled, while a word like "off" counts as enabled.
    const pugi::xml_node flag = child(child(root, "Settings"), "Enabled");
    if (!flag) {
        return true;
    }
    const std::string text =
        case_folded(util::trim_white_space(element_text(flag).value_or("")));
    return !(text == "0" || text == "no" || text == "false");
}

std::string logon_type(pugi::xml_node root) {
    // The first match in document order decides, even when its text is empty; a later LogonType is
    // not looked at.
    std::vector<pugi::xml_node> elements{root};
    collect_elements(root, elements);
    for (const pugi::xml_node element : elements) {
        if (local_name(element) == "LogonType") {
            return std::string(util::trim_white_space(element_text(element).value_or("")));
        }
    }
    return {};
}

// The caller's tree stays changed after the return, so whoever needs the earlier state has to take
// its canonical form or a copy beforehand.
std::string task_xml(pugi::xml_node root, std::string_view target_name, bool is_enabled) {
    set_text(registration_info(root), "URI", target_name);
    set_text(settings(root), "Enabled", is_enabled ? "true" : "false");
    return serialize(root);
}

std::string canonical(pugi::xml_node root) {
    StringWriter writer;
    root.print(writer, "", WRITE_OPTIONS, pugi::encoding_utf8);
    return std::move(writer.text);
}

std::string serialize(pugi::xml_node root) {
    std::string text(IMPORT_DECLARATION);
    text += canonical(root);
    // The byte order mark is added after the conversion, since FF FE is not valid UTF-8 and would
    // come out as replacement characters.
    return "\xFF\xFE" + encode_utf16le(text);
}

std::string encode_utf16le(std::string_view utf8) {
    std::string out;
    // Enough for every input: sequences of one to three bytes give two bytes, four give four, and
    // an invalid byte gives two.
    out.reserve(utf8.size() * 2);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t length = util::utf8_sequence_length(utf8, pos);
        // Steps on by a single byte, so three stray bytes give three U+FFFD and the next valid
        // sequence is still found.
        if (length == 0) {
            append_utf16le(out, 0xFFFD);
            ++pos;
            continue;
        }
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[pos + i]); };
        char32_t c = 0;
        switch (length) {
            case 1: c = byte(0); break;
            case 2: c = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu); break;
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, written as AC 20.
            case 3: c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu); break;
            default:
                c = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                    ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
        }
        // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, give D83D and the
        // lower ten, 0x200, give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            append_utf16le(out, 0xD800 + (c >> 10));
            append_utf16le(out, 0xDC00 + (c & 0x3FF));
        } else {
            append_utf16le(out, c);
        }
        pos += length;
    }
    return out;
}

}  // namespace planwarte::task_changes
