#pragma once

// The INI dialect of SyncBackFree's run history and schedule files:
// sections, case-sensitive keys, continuation lines, later duplicates
// winning, no placeholder expansion.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/result.hpp"

namespace planwarte::collectors {

// A parsed INI file: its sections in file order and the keys of the
// "DEFAULT" section, which every section inherits.
struct IniDocument {
    struct Section {
        std::string name;
        std::map<std::string, std::string> values;
    };
    std::vector<Section> sections;
    std::map<std::string, std::string> defaults;

    // The value of `key` in `section` (falling back to the defaults), or
    // nullopt when neither has the key.
    std::optional<std::string> value(const Section& section, const std::string& key) const;
};

// Parses decoded text. Rules: "[name]" starts a section ("DEFAULT" feeds the
// defaults instead); "key=value" or "key:value" (split at the first of the
// two), key and value trimmed; lines whose trimmed form starts with "#" or
// ";" are comments; a line indented deeper than its key line continues the
// value (joined with a line feed, trailing empty lines dropped); a later
// section or key of the same name adds to or overwrites the earlier one.
// A key line before the first section, an empty key, or any other non-empty
// line is an error with a German text naming the line.
util::Result<IniDocument> parse_ini_text(std::string_view text);

// Reads a file as INI, trying encodings in an order chosen from its bytes:
// with a UTF-16 byte order mark UTF-16, UTF-8, Windows-1252; with more than
// max(2, size / 10) zero bytes UTF-16 LE, UTF-16 (LE without a mark),
// UTF-8, Windows-1252; otherwise UTF-8, UTF-16, Windows-1252. UTF-8 may
// carry a byte order mark. The first encoding that both decodes and parses
// wins; when none does the error is "INI-Kodierung nicht lesbar: " and the
// last failure. A file that cannot be read gives the read error.
util::Result<IniDocument> read_ini_file(const std::filesystem::path& path);

// read_ini_file on bytes already in memory.
util::Result<IniDocument> read_ini_bytes(std::string_view bytes);

}  // namespace planwarte::collectors
