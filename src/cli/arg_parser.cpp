/*
 * Turns command-line words into typed option values, with defaults, required options and mutually
 * exclusive groups, and reports bad input as ArgumentError with a German text. Parsing runs in two
 * passes: classification decides for each word whether it is an option or a value, then a second
 * loop pairs options with values, converts them and stores them under a name derived from the long
 * option. Options must be added before parsing, because matches point into the parser's option
 * list and the bookkeeping of given options is indexed by it. Words that nothing claimed are
 * collected and rejected last. Integer parsing follows Python's syntax but clamps to the range of
 * long long.
 */
#include "cli/arg_parser.hpp"

#include <cctype>
#include <limits>

namespace planwarte::cli {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    // compare cuts the range to what text holds, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "-5", "-12", "-.5", "-0.25": values, never options, since no option of
// ours looks like a number.
bool looks_like_negative_number(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') {
        return false;
    }
    // The dot splits the digits: "-.5" gives an empty whole part, which passes, while "-5." fails
    // on its empty fraction and "-1.2.3" on the second dot inside the fraction.
    const std::size_t dot = text.find('.');
    auto all_digits = [](const std::string& part) {
        for (char c : part) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
                return false;
            }
        }
        return true;
    };
    if (dot == std::string::npos) {
        return all_digits(text.substr(1));
    }
    const std::string whole = text.substr(1, dot - 1);
    const std::string fraction = text.substr(dot + 1);
    return !fraction.empty() && all_digits(whole) && all_digits(fraction);
}

std::string display_name(const OptionDefinition& option) {
    return option.short_name.empty() ? option.long_name
                                     : option.short_name + "/" + option.long_name;
}

bool takes_value(const OptionDefinition& option) {
    return option.kind == OptionKind::Integer || option.kind == OptionKind::Path;
}

// Every option at its default, so that options not given still have a value.
void set_defaults(const std::vector<OptionDefinition>& options, ParsedArguments& arguments) {
    // Help and Version options get no entry, since parsing returns as soon as it meets one; asking
    // for their dest later finds nothing and throws.
    for (const OptionDefinition& option : options) {
        if (option.kind == OptionKind::Switch) {
            arguments.set(ArgumentParser::dest_of(option), false);
        } else if (option.kind == OptionKind::Integer) {
            // A default that is not a number, such as an empty text, becomes 0 instead of an
            // error.
            arguments.set(ArgumentParser::dest_of(option),
                          parse_python_int(option.default_value).value_or(0));
        } else if (option.kind == OptionKind::Path) {
            arguments.set(ArgumentParser::dest_of(option), option.default_value);
        }
    }
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

// The required options that no argument gave, named in definition order in
// argparse's words.
void reject_missing(const std::vector<OptionDefinition>& options, const std::vector<bool>& given) {
    // `given` runs parallel to `options`: index i in both means the same option.
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].required && !given[i]) {
            missing.push_back(display_name(options[i]));
        }
    }
    if (!missing.empty()) {
        throw ArgumentError("die folgenden Argumente sind erforderlich: " + joined(missing, ", "));
    }
}

// What no option took is reported only after every option has acted, as
// argparse does: unknown options first, then stray values.
void reject_unrecognised(const std::vector<std::string>& unknown_options,
                         const std::vector<std::string>& unknown_values) {
    if (unknown_options.size() == 1) {
        throw ArgumentError("unbekannte Option: " + unknown_options.front());
    }
    if (unknown_options.size() > 1) {
        throw ArgumentError("unbekannte Optionen: " + joined(unknown_options, ", "));
    }
    if (!unknown_values.empty()) {
        throw ArgumentError("unbekannte Argumente: " + joined(unknown_values, " "));
    }
}

}  // namespace

bool ParsedArguments::flag(const std::string& dest) const {
    // The caller must ask with the type that belongs to the option's kind: an unknown dest makes
    // at() throw, a dest of another kind makes std::get throw.
    return std::get<bool>(values_.at(dest));
}

long long ParsedArguments::integer(const std::string& dest) const {
    return std::get<long long>(values_.at(dest));
}

std::filesystem::path ParsedArguments::path(const std::string& dest) const {
    // Arguments are UTF-8 text on every system.
    const std::string& text = std::get<std::string>(values_.at(dest));
    // Going through u8string makes the path constructor read the bytes as UTF-8; a plain
    // std::string would be read in the system's narrow encoding, which on Windows need not be
    // UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The verdict on one argument. `option` is set only for Known and points into options_, so it
// stays valid only while no option is added. An engaged but empty explicit_value means "--name="
// was written, which differs from no "=" at all. The default type, Positional, is what
// classify_all relies on for everything after "--".
struct ArgumentParser::Match {
    enum class Type { Positional, Known, Unknown } type = Type::Positional;
    const OptionDefinition* option = nullptr;
    std::optional<std::string> explicit_value;
};

ArgumentParser::ArgumentParser(std::string program, std::string description, std::string epilog,
                               std::string version_text, int width)
    : program_(std::move(program)),
      description_(std::move(description)),
      epilog_(std::move(epilog)),
      version_text_(std::move(version_text)),
      width_(width) {}

void ArgumentParser::add_option(OptionDefinition option) { options_.push_back(std::move(option)); }

// The returned number goes into an option's group field; parsing treats a negative group as
// belonging to no group.
int ArgumentParser::add_exclusive_group() { return group_count_++; }

// Example: "--dry-run" becomes "dry_run". The long name needs at least one character other than
// "-", otherwise substr throws.
std::string ArgumentParser::dest_of(const OptionDefinition& option) {
    std::string dest = option.long_name.substr(option.long_name.find_first_not_of('-'));
    for (char& c : dest) {
        if (c == '-') {
            c = '_';
        }
    }
    return dest;
}

// The order of the tests decides: exact names win over prefixes, so "--out" is itself even if
// "--output" exists, and the tests for numbers and blanks come last, so "--out=a b" still reaches
// its option. A value attached to a short option without "=", like "-n5", is not split and ends as
// Unknown.
ArgumentParser::Match ArgumentParser::classify(const std::string& argument) const {
    using Type = Match::Type;
    if (argument.empty() || argument[0] != '-' || argument == "-") {
        return {Type::Positional, nullptr, std::nullopt};
    }
    for (const OptionDefinition& option : options_) {
        // An option without a short name cannot match by accident, because the argument is known
        // to be non-empty here.
        if (argument == option.long_name || argument == option.short_name) {
            return {Type::Known, &option, std::nullopt};
        }
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::optional<std::string> explicit_value;
    if (equals != std::string::npos) {
        explicit_value = argument.substr(equals + 1);
        for (const OptionDefinition& option : options_) {
            if (name == option.long_name || name == option.short_name) {
                return {Type::Known, &option, explicit_value};
            }
        }
    }
    // Abbreviations work for long names only and are compared without the "=value" part:
    // "--verb=1" is looked up as "--verb".
    if (starts_with(name, "--")) {
        std::vector<const OptionDefinition*> candidates;
        for (const OptionDefinition& option : options_) {
            if (starts_with(option.long_name, name)) {
                candidates.push_back(&option);
            }
        }
        if (candidates.size() > 1) {
            std::string names;
            for (const OptionDefinition* candidate : candidates) {
                names += (names.empty() ? "" : ", ") + candidate->long_name;
            }
            throw ArgumentError("mehrdeutige Option: " + argument + " passt zu " + names);
        }
        if (candidates.size() == 1) {
            return {Type::Known, candidates.front(), explicit_value};
        }
    }
    // Like argparse: negative numbers and texts with blanks are values.
    if (looks_like_negative_number(argument) || argument.find(' ') != std::string::npos) {
        return {Type::Positional, nullptr, std::nullopt};
    }
    return {Type::Unknown, nullptr, std::nullopt};
}

// Called only for options that take a value, so whatever is not an Integer is a Path, whose text
// is kept unchanged.
OptionValue ArgumentParser::convert(const OptionDefinition& option, const std::string& text) const {
    if (option.kind == OptionKind::Integer) {
        const std::optional<long long> number = parse_python_int(text);
        if (!number) {
            throw ArgumentError("Argument " + display_name(option) +
                                ": ungültiger Ganzzahlwert: '" + text + "'");
        }
        return *number;
    }
    return text;
}

std::vector<ArgumentParser::Match> ArgumentParser::classify_all(
    const std::vector<std::string>& arguments, std::vector<std::string>& texts) const {
    std::vector<Match> matches;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is dropped; a later one is an ordinary value. Nothing is pushed for
        // the dropped one, which keeps matches and texts aligned index by index.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        matches.push_back(options_ended ? Match{} : classify(argument));
        texts.push_back(argument);
    }
    return matches;
}

// Options act from left to right, so an error in an earlier option is thrown before a later help
// or version request is reached, while stray words and missing required options do not prevent
// that request from being answered.
ParseOutcome ArgumentParser::parse(const std::vector<std::string>& arguments,
                                   std::ostream& out) const {
    ParseOutcome outcome;
    set_defaults(options_, outcome.arguments);

    // Every argument is classified first, so an ambiguous prefix is reported
    // before any option acts, as argparse does.
    std::vector<std::string> texts;
    const std::vector<Match> matches = classify_all(arguments, texts);

    std::vector<std::string> unknown_options;
    std::vector<std::string> unknown_values;
    std::map<int, const OptionDefinition*> seen_in_group;
    std::vector<bool> given(options_.size(), false);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Match& match = matches[i];
        if (match.type == Match::Type::Positional) {
            unknown_values.push_back(texts[i]);
            continue;
        }
        if (match.type == Match::Type::Unknown) {
            unknown_options.push_back(texts[i]);
            continue;
        }
        const OptionDefinition& option = *match.option;
        std::string value;
        if (takes_value(option)) {
            if (match.explicit_value) {
                value = *match.explicit_value;
            } else if (i + 1 < matches.size() && matches[i + 1].type == Match::Type::Positional) {
                // Advancing i here keeps the consumed value from being visited again and reported
                // as stray.
                value = texts[++i];
            } else {
                throw ArgumentError("Argument " + display_name(option) +
                                    ": ein Wert wird erwartet");
            }
        } else if (match.explicit_value) {
            throw ArgumentError("Argument " + display_name(option) + ": unerwarteter Wert: '" +
                                *match.explicit_value + "'");
        }
        if (option.kind == OptionKind::Help) {
            out << format_help();
            outcome.exit_status = 0;
            return outcome;
        }
        if (option.kind == OptionKind::Version) {
            out << version_text_ << '\n';
            outcome.exit_status = 0;
            return outcome;
        }
        // Conversion comes before the group check, so a malformed number is reported ahead of a
        // forbidden combination.
        OptionValue converted = takes_value(option) ? convert(option, value) : OptionValue{true};
        if (option.group >= 0) {
            const auto [seen, inserted] = seen_in_group.emplace(option.group, &option);
            // The group remembers the first option used. Repeating that same option is allowed,
            // and its last value wins; only a different member of the group is refused.
            if (!inserted && seen->second != &option) {
                throw ArgumentError("Argument " + display_name(option) +
                                    ": nicht erlaubt zusammen mit Argument " +
                                    display_name(*seen->second));
            }
        }
        outcome.arguments.set(dest_of(option), std::move(converted));
        // The distance from the start of options_ is the option's index, which works because every
        // match points into that same vector.
        given[static_cast<std::size_t>(&option - options_.data())] = true;
    }
    reject_missing(options_, given);
    reject_unrecognised(unknown_options, unknown_values);
    return outcome;
}

// Returns nullopt for text that is not an integer, including empty text and a lone sign; numbers
// out of range are not rejected but clamped to the nearest long long.
std::optional<long long> parse_python_int(const std::string& text) {
    auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end) {
        return std::nullopt;
    }
    // Python allows single underscores between digits ("25_000").
    unsigned long long magnitude = 0;
    bool clamped = false;
    // The limit is 2^63, the magnitude of the smallest long long and one more than the largest.
    constexpr unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '_') {
            // Rejects "_1", "1_" and "1__0" but accepts "1_000". Testing for the end first keeps
            // text[i + 1] inside the trimmed range.
            if (i == begin || i + 1 == end || text[i + 1] == '_') {
                return std::nullopt;
            }
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Rearranged from magnitude * 10 + digit > limit so that the test cannot overflow. For
        // 9223372036854775809 the last step compares 922337203685477580 with (2^63 - 9) / 10 =
        // 922337203685477579 and clamps.
        if (magnitude > (limit - digit) / 10) {
            // The loop goes on after clamping so that a bad character further along still yields
            // nullopt. The flag alone then decides the result, as magnitude is no longer
            // meaningful.
            clamped = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (negative) {
        // A magnitude of exactly 2^63 is returned directly, because it does not fit into a long
        // long that could then be negated.
        if (clamped || magnitude >= limit) {
            return std::numeric_limits<long long>::min();
        }
        return -static_cast<long long>(magnitude);
    }
    if (clamped || magnitude >= limit) {
        return std::numeric_limits<long long>::max();
    }
    return static_cast<long long>(magnitude);
}

// Two columns are left free: "80" gives 78. A missing or non-numeric text, zero, a negative number
// or anything from 10000 up falls back to 78, the width for 80 columns.
int help_width_from_columns(const std::optional<std::string>& columns) {
    if (columns) {
        const std::optional<long long> value = parse_python_int(*columns);
        if (value && *value > 0 && *value < 10000) {
            return static_cast<int>(*value) - 2;
        }
    }
    return 78;
}

}  // namespace planwarte::cli
