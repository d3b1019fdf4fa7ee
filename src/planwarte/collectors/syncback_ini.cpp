#include "planwarte/collectors/syncback_ini.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::collectors {
namespace {

const std::string DEFAULT_SECTION = "DEFAULT";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits at "\r\n", "\r" or "\n", like a text file opened with universal
// newlines; a final line break does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

util::Error line_error(std::size_t line_number, std::string_view what) {
    return util::Error{"Zeile " + std::to_string(line_number) + ": " + std::string(what)};
}

// The header of "[name]": everything between the first "[" and the last
// "]", at least one character; anything after that "]" is ignored.
std::optional<std::string> section_header(std::string_view value) {
    if (value.empty() || value.front() != '[') return std::nullopt;
    const std::size_t close = value.rfind(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    return std::string(value.substr(1, close - 1));
}

// Joins the collected lines of each value; trailing empty lines and
// white space go, as they carry nothing.
std::map<std::string, std::string> join_values(
    const std::map<std::string, std::vector<std::string>>& raw) {
    std::map<std::string, std::string> joined;
    for (const auto& [key, lines] : raw) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += '\n';
            text += lines[i];
        }
        while (!text.empty() && is_space(text.back())) text.pop_back();
        joined[key] = std::move(text);
    }
    return joined;
}

std::optional<std::string> decode_utf8_with_bom(std::string_view bytes) {
    return util::decode_utf8_strict(util::strip_utf8_bom(bytes));
}

// UTF-16 in the order of its byte order mark (which is dropped), little
// endian when there is none.
std::optional<std::string> decode_utf16_any(std::string_view bytes) {
    const auto order = util::utf16_bom_order(bytes);
    if (order) return util::decode_utf16_strict(bytes.substr(2), *order);
    return util::decode_utf16_strict(bytes, util::Utf16Order::LittleEndian);
}

std::optional<std::string> decode_utf16_le(std::string_view bytes) {
    return util::decode_utf16_strict(bytes, util::Utf16Order::LittleEndian);
}

struct Encoding {
    const char* name;
    std::optional<std::string> (*decode)(std::string_view);
};

constexpr Encoding UTF8{"UTF-8", decode_utf8_with_bom};
constexpr Encoding UTF16{"UTF-16", decode_utf16_any};
constexpr Encoding UTF16_LE{"UTF-16LE", decode_utf16_le};
constexpr Encoding CP1252{"Windows-1252", util::decode_windows_1252};

std::vector<Encoding> encoding_order(std::string_view bytes) {
    if (util::utf16_bom_order(bytes)) return {UTF16, UTF8, CP1252};
    // Text in UTF-16 without a mark shows itself by the zero high bytes of
    // its ASCII characters; a handful of zeros is tolerated in 8-bit text.
    const auto zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
    if (zeros > std::max<std::size_t>(2, bytes.size() / 10)) {
        return {UTF16_LE, UTF16, UTF8, CP1252};
    }
    return {UTF8, UTF16, CP1252};
}

}  // namespace

std::optional<std::string> IniDocument::value(const Section& section,
                                              const std::string& key) const {
    if (auto found = section.values.find(key); found != section.values.end()) {
        return found->second;
    }
    if (auto found = defaults.find(key); found != defaults.end()) return found->second;
    return std::nullopt;
}

util::Result<IniDocument> parse_ini_text(std::string_view text) {
    // Values are collected as lines first so continuation lines and the
    // empty lines between them can be appended; they are joined at the end.
    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> sections;
    std::map<std::string, std::vector<std::string>> defaults;
    std::map<std::string, std::vector<std::string>>* current = nullptr;
    std::optional<std::string> key;
    std::size_t key_indent = 0;

    const auto lines = split_lines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::size_t line_number = index + 1;
        const std::string_view value = util::trim(line);
        const bool comment = !value.empty() && (value.front() == '#' || value.front() == ';');
        if (comment) continue;
        if (value.empty()) {
            // An empty line may sit inside a multi-line value.
            if (current != nullptr && key) (*current)[*key].emplace_back();
            continue;
        }
        std::size_t indent = 0;
        while (indent < line.size() && is_space(line[indent])) ++indent;
        if (current != nullptr && key && indent > key_indent) {
            (*current)[*key].emplace_back(value);
            continue;
        }
        key_indent = indent;
        if (auto header = section_header(value)) {
            if (*header == DEFAULT_SECTION) {
                current = &defaults;
            } else {
                auto [it, added] = sections.try_emplace(*header);
                if (added) order.push_back(*header);
                current = &it->second;
            }
            key.reset();  // a section never starts with a continuation line
            continue;
        }
        if (current == nullptr) return line_error(line_number, "Eintrag vor dem ersten Abschnitt");
        const std::size_t separator = value.find_first_of("=:");
        if (separator == std::string_view::npos) {
            return line_error(line_number, "weder Abschnitt noch Schlüssel noch Kommentar");
        }
        const std::string name(util::trim(value.substr(0, separator)));
        if (name.empty()) return line_error(line_number, "Schlüssel ohne Namen");
        (*current)[name] = {std::string(util::trim(value.substr(separator + 1)))};
        key = name;
    }

    IniDocument document;
    document.defaults = join_values(defaults);
    for (const std::string& name : order) {
        document.sections.push_back({name, join_values(sections[name])});
    }
    return document;
}

util::Result<IniDocument> read_ini_bytes(std::string_view bytes) {
    std::string last_error;
    for (const Encoding& encoding : encoding_order(bytes)) {
        const auto text = encoding.decode(bytes);
        if (!text) {
            last_error = std::string("Bytes sind kein gültiges ") + encoding.name;
            continue;
        }
        auto document = parse_ini_text(*text);
        if (document.ok()) return document;
        last_error = document.error().message;
    }
    return util::Error{"INI-Kodierung nicht lesbar: " + last_error};
}

util::Result<IniDocument> read_ini_file(const std::filesystem::path& path) {
    const auto bytes = util::read_file(path);
    if (!bytes.ok()) return bytes.error();
    return read_ini_bytes(bytes.value());
}

}  // namespace planwarte::collectors
