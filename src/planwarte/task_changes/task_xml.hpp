#pragma once

// Exported Task Scheduler definitions as element trees, and the two forms in
// which the task changes write them again.
//
// A tree keeps attribute order, element order and the white space between
// elements as parsed; comments, processing instructions, the document type
// and the XML declaration are dropped. Elements are found by their local
// name, so documents with and without the task namespace are handled alike.
// After parsing, the task's namespace is the default namespace of the root
// and no element of it carries a prefix, which is how both forms write it:
//
// - import form: UTF-16 little-endian with byte order mark, an XML
//   declaration naming UTF-16, a line break and the root element; every file
//   handed to `schtasks.exe /Create` has it;
// - canonical form: the UTF-8 bytes of the root element without declaration;
//   the same tree always gives the same bytes, so it serves for tokens,
//   "unchanged" comparisons and copies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace planwarte::task_changes {

// The name of an element without its namespace prefix.
std::string local_name(pugi::xml_node element);

// The direct child elements, in order (text and comments left out).
std::vector<pugi::xml_node> element_children(pugi::xml_node parent);

// The first direct child element with the given local name; an empty node
// when there is none (or `parent` is empty).
pugi::xml_node child(pugi::xml_node parent, std::string_view name);

// `name` as an element name in the namespace of the root: with the root's
// prefix where it has one, otherwise bare.
std::string qualified(pugi::xml_node root, std::string_view name);

// The text directly inside an element before its first child element, as
// an XML reader reports it: nullopt when there is none (`<Enabled/>`).
std::optional<std::string> element_text(pugi::xml_node element);

// Parses the bytes that `schtasks.exe /Query /XML ONE` wrote. They are
// decoded with decode_output first, so an encoding named in the XML
// declaration is not applied again. TaskRenameError "invalid_export" (409)
// when the text is no XML or its root is no <Task>.
pugi::xml_document parse_task_xml(std::string_view raw);

// The root's RegistrationInfo; an empty one is created as the root's first
// child element when it is missing.
pugi::xml_node registration_info(pugi::xml_node root);

// The root's Settings; an empty one is created directly before Actions (or
// as the last child without Actions) when it is missing.
pugi::xml_node settings(pugi::xml_node root);

// Sets the text of the first child named `name`, appending that child as
// the last one when there is none.
void set_text(pugi::xml_node parent, std::string_view name, std::string_view value);

// Whether the task is enabled: true without Settings or Settings/Enabled;
// false exactly when Enabled says "0", "no" or "false" (any case; empty
// text counts as "true").
bool enabled(pugi::xml_node root);

// The trimmed text of the first LogonType element anywhere in the document,
// or empty text. Callers compare it with "password" without regard to case.
std::string logon_type(pugi::xml_node root);

// Sets RegistrationInfo/URI to `target_name` and Settings/Enabled to "true"
// or "false" in place, and returns the import form of the changed tree.
std::string task_xml(pugi::xml_node root, std::string_view target_name, bool is_enabled);

// The canonical form of the tree below `root`.
std::string canonical(pugi::xml_node root);

// The import form of the tree below `root`.
std::string serialize(pugi::xml_node root);

// UTF-8 text as UTF-16 little-endian bytes without byte order mark; an
// invalid UTF-8 sequence becomes U+FFFD.
std::string encode_utf16le(std::string_view utf8);

}  // namespace planwarte::task_changes
