// The help screen and usage line of ArgumentParser, laid out the way argparse
// lays them out, so that the screens look familiar to anyone who knows it.

#include <algorithm>
#include <regex>

#include "cli/arg_parser.hpp"
#include "cli/text_wrap.hpp"

namespace planwarte::cli {

namespace {

constexpr const char* USAGE_PREFIX = "Aufruf: ";
// Columns in front of each option in the help list.
constexpr std::size_t SECTION_INDENT = 2;
// The furthest column at which help texts may start; longer option headings get a line of their
// own.
constexpr std::size_t MAX_HELP_POSITION = 24;

// Without an explicit metavar, "--parent-hwnd" gives "PARENT_HWND": dest_of drops the dashes in
// front and turns the inner one into an underscore. The cast to unsigned char is needed because
// std::toupper is undefined for negative values other than EOF.
std::string metavar_of(const OptionDefinition& option) {
    if (!option.metavar.empty()) {
        return option.metavar;
    }
    std::string name = ArgumentParser::dest_of(option);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

bool takes_value(const OptionDefinition& option) {
    return option.kind == OptionKind::Integer || option.kind == OptionKind::Path;
}

// "[part]" of the usage line.
std::string bracketed(const std::string& part) { return "[" + part + "]"; }

// "--output OUTPUT" or "-h" as it stands in the usage line: the short form
// where there is one.
std::string usage_form(const OptionDefinition& option) {
    std::string text = option.short_name.empty() ? option.long_name : option.short_name;
    if (takes_value(option)) {
        text += ' ';
        text += metavar_of(option);
    }
    return text;
}

// "-h, --help" or "--future-days TAGE" as it heads the option's help entry.
std::string invocation(const OptionDefinition& option) {
    std::string text;
    for (const std::string* name : {&option.short_name, &option.long_name}) {
        if (name->empty()) {
            continue;
        }
        // The value name follows each form, so an option with both would read "-x NAME, --example
        // NAME". An empty short name is skipped and leaves no comma behind.
        text += (text.empty() ? "" : ", ") + *name;
        if (takes_value(option)) {
            text += ' ';
            text += metavar_of(option);
        }
    }
    return text;
}

// Replaces "%(default)s" by the default and "%%" by one percent sign; a lone "%" stays. The
// inserted default is not searched again, so percent signs in a path come through unchanged.
std::string expand_help(const OptionDefinition& option) {
    std::string text;
    const std::string& help = option.help;
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help.compare(i, 11, "%(default)s") == 0) {
            text += option.default_value;
            // The placeholder has 11 characters: 10 are skipped here and the last by the loop's
            // own step.
            i += 10;
        } else if (help.compare(i, 2, "%%") == 0) {
            text += '%';
            ++i;
        } else {
            text += help[i];
        }
    }
    return text;
}

// Fills lines with parts, breaking before a part that would pass the width;
// the first line carries `prefix` instead of `indent`.
std::vector<std::string> fill_parts(const std::vector<std::string>& parts,
                                    const std::string& indent, const std::string* prefix,
                                    std::size_t width) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    // length is the column reached so far, less one at the start of a line because each part is
    // counted with a space before it. With "Aufruf: " it starts at 7, and "PlanwarteCLI" brings it
    // to 7 + 1 + 12 = 20, the true end of that text.
    std::size_t length = prefix != nullptr ? display_length(*prefix) - 1 : indent.size() - 1;
    auto flush = [&] {
        std::string text = indent;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += (i == 0 ? "" : " ") + line[i];
        }
        lines.push_back(text);
        line.clear();
    };
    for (const std::string& part : parts) {
        const std::size_t part_length = display_length(part);
        // The test for a non-empty line lets a part wider than the width stand alone instead of
        // producing an empty line before it.
        if (length + 1 + part_length > width && !line.empty()) {
            flush();
            length = indent.size() - 1;
        }
        line.push_back(part);
        length += part_length + 1;
    }
    if (!line.empty()) {
        flush();
    }
    // The caller puts the prefix itself in front of the first line, so the indent that flush added
    // there is taken off again.
    if (prefix != nullptr && !lines.empty()) {
        lines.front().erase(0, indent.size());
    }
    return lines;
}

}  // namespace

std::string ArgumentParser::format_usage() const {
    std::vector<std::string> parts;
    // One mark per group, indexed by OptionDefinition::group, so a group number must come from
    // add_exclusive_group of the same parser.
    std::vector<bool> grouped(static_cast<std::size_t>(group_count_), false);
    for (const OptionDefinition& option : options_) {
        if (option.group < 0) {
            // Like argparse: a required option is no choice, so no brackets.
            parts.push_back(option.required ? usage_form(option) : bracketed(usage_form(option)));
            continue;
        }
        const auto group = static_cast<std::size_t>(option.group);
        if (grouped[group]) {
            continue;
        }
        // The whole group is written where its first member stands, as in "[--scan | --serve]",
        // and later members are passed over even if other options lie between them.
        grouped[group] = true;
        std::string members;
        for (const OptionDefinition& member : options_) {
            if (member.group == option.group) {
                if (!members.empty()) {
                    members += " | ";
                }
                members += usage_form(member);
            }
        }
        parts.push_back(bracketed(members));
    }

    const std::string prefix = USAGE_PREFIX;
    // Very small or negative widths are raised to 11 before the conversion to an unsigned type,
    // where a negative value would become huge.
    const auto text_width = static_cast<std::size_t>(std::max(width_, 11));
    std::string usage = program_;
    for (const std::string& part : parts) {
        usage += " " + part;
    }
    if (display_length(prefix) + display_length(usage) <= text_width) {
        return prefix + usage + "\n";
    }
    std::vector<std::string> lines;
    const std::size_t program_length = display_length(program_);
    // With a width of 78 the limit is 58 columns. "Aufruf: PlanwarteCLI" takes 20, so the options
    // start on the same line and continue at column 21, right below the first option. A longer
    // program name gets a line of its own, with the options indented by the prefix below it.
    if (display_length(prefix) + program_length <= text_width * 3 / 4) {
        std::vector<std::string> all{program_};
        all.insert(all.end(), parts.begin(), parts.end());
        const std::string indent(display_length(prefix) + program_length + 1, ' ');
        lines = fill_parts(all, indent, &prefix, text_width);
    } else {
        const std::string indent(display_length(prefix), ' ');
        lines = fill_parts(parts, indent, nullptr, text_width);
        lines.insert(lines.begin(), program_);
    }
    std::string text = prefix;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    return text + "\n";
}

std::string ArgumentParser::format_help() const {
    const auto width = static_cast<std::size_t>(std::max(width_, 11));
    std::size_t longest = 0;
    for (const OptionDefinition& option : options_) {
        longest = std::max(longest, display_length(invocation(option)) + SECTION_INDENT);
    }
    // Keeps 20 columns for the help text where the width allows it, but never puts the start below
    // column 4. The test before the subtraction prevents an unsigned wrap-around for widths under
    // 20.
    const std::size_t max_position =
        std::min(MAX_HELP_POSITION, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
    // With the options of make_parser and a width of 78, the longest heading takes 26 columns with
    // its indent, so 28 is cut to 24. That leaves 54 columns for the text and 20 for a heading on
    // the same line.
    const std::size_t help_position = std::min(longest + 2, max_position);
    const std::size_t help_width = std::max<std::size_t>(width - help_position, 11);
    const std::size_t action_width = help_position - SECTION_INDENT - 2;

    std::string options = "Optionen:\n";
    for (const OptionDefinition& option : options_) {
        const std::string header = invocation(option);
        const std::string indent(SECTION_INDENT, ' ');
        const std::vector<std::string> lines = wrap_text(expand_help(option), help_width);
        if (lines.empty()) {
            options += indent + header + "\n";
            continue;
        }
        const std::size_t header_length = display_length(header);
        // With room for 20 columns, "--future-days TAGE" (18) is padded and shares its line with
        // the text, while "--exclude-system-tasks" (22) pushes the text to the next line.
        if (header_length <= action_width) {
            options += indent + header + std::string(action_width - header_length, ' ') + "  " +
                       lines.front() + "\n";
        } else {
            options +=
                indent + header + "\n" + std::string(help_position, ' ') + lines.front() + "\n";
        }
        for (std::size_t i = 1; i < lines.size(); ++i) {
            options += std::string(help_position, ' ') + lines[i] + "\n";
        }
    }

    std::string text = format_usage() + "\n";
    if (!description_.empty()) {
        text += description_ + "\n\n";
    }
    text += options + "\n";
    if (!epilog_.empty()) {
        text += epilog_ + "\n\n";
    }
    // Sections are separated by exactly one empty line; the screen ends with
    // a single line feed.
    text = std::regex_replace(text, std::regex("\n\n\n+"), "\n\n");
    // Drops the line feeds left by the last section, so that exactly one can be added back.
    const std::size_t end = text.find_last_not_of('\n');
    return text.substr(0, end == std::string::npos ? 0 : end + 1) + "\n";
}

// format_usage already ends with a line feed, so the message starts on its own line. The program
// name is repeated there without the "Aufruf: " prefix.
std::string ArgumentParser::format_error(const std::string& message) const {
    return format_usage() + program_ + ": Fehler: " + message + "\n";
}

}  // namespace planwarte::cli
