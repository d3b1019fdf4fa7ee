#pragma once

// A small command-line parser in the manner of Python's argparse: long
// options that may be shortened to any unambiguous prefix, values given as
// "--name value" or "--name=value", switches, integer and path options, one
// or more mutually exclusive groups, and the usual help screen. Its own
// texts are German, like everything else the program shows.

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace planwarte::cli {

// A rejected command line (or a value the caller rejects after parsing). The
// text is the message alone; the caller prints it with the usage line.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class OptionKind {
    Switch,   // no value; true when given
    Integer,  // one value read like Python's int()
    Path,     // one value taken as it is
    Help,     // prints the help screen and ends parsing with status 0
    Version,  // prints the version text and ends parsing with status 0
};

// One option of the table. `long_name` includes its dashes ("--port");
// `short_name` is empty or a single-dash form ("-h"). The help text may hold
// "%(default)s", which the help screen replaces by the default value.
// A required option stands without brackets in the usage line; a parse that
// does not see it is rejected, as argparse does (not meant for group members).
struct OptionDefinition {
    std::string long_name;
    std::string short_name;
    OptionKind kind = OptionKind::Switch;
    std::string metavar;  // shown value name; upper-cased dest when empty
    std::string help;
    std::string default_value;  // text form of the default for Integer and Path
    int group = -1;             // index of a mutually exclusive group, or -1
    bool required = false;      // last, so that shorter initializers stay valid
};

using OptionValue = std::variant<bool, long long, std::string>;

// The values after a successful parse, keyed by dest ("--future-days" ->
// "future_days"). Options not given carry their defaults.
class ParsedArguments {
public:
    // The value of a switch; throws std::out_of_range for an unknown dest or
    // std::bad_variant_access for an option of another kind.
    bool flag(const std::string& dest) const;
    // The value of an integer option (same failures as flag).
    long long integer(const std::string& dest) const;
    // The value of a path option (same failures as flag).
    std::filesystem::path path(const std::string& dest) const;

    void set(const std::string& dest, OptionValue value) { values_[dest] = std::move(value); }

private:
    std::map<std::string, OptionValue> values_;
};

// How a parse ended: either with values, or with an exit status (after the
// help screen or the version text were printed).
struct ParseOutcome {
    std::optional<int> exit_status;
    ParsedArguments arguments;
};

class ArgumentParser {
public:
    // `description` and `epilog` are printed as given, line breaks and
    // indentation included. `width` is the text width of the help screen.
    ArgumentParser(std::string program, std::string description, std::string epilog,
                   std::string version_text, int width = 78);

    // Adds one option; options appear in usage and help in this order.
    void add_option(OptionDefinition option);

    // Opens a new mutually exclusive group and returns its index for
    // OptionDefinition::group.
    int add_exclusive_group();

    // Parses `arguments` (without the program name). Help and version act when
    // they are reached, as argparse does: they print to `out` and end the
    // parse, so no required option is missed then. Throws ArgumentError for
    // everything the parser rejects; missing required options are named
    // before unknown arguments, as argparse names them.
    ParseOutcome parse(const std::vector<std::string>& arguments, std::ostream& out) const;

    // "Aufruf: PlanwarteCLI [-h] ..." wrapped to the width, with final line feed.
    std::string format_usage() const;

    // The whole help screen: usage, description, option list, epilog.
    std::string format_help() const;

    // The usage line and "{program}: Fehler: {message}" as the parser prints
    // them on a rejected command line.
    std::string format_error(const std::string& message) const;

    // "--future-days" -> "future_days".
    static std::string dest_of(const OptionDefinition& option);

private:
    struct Match;
    Match classify(const std::string& argument) const;
    // Classifies every argument; after "--" all are values. `texts` receives
    // the classified arguments in the same order ("--" itself left out).
    std::vector<Match> classify_all(const std::vector<std::string>& arguments,
                                    std::vector<std::string>& texts) const;
    OptionValue convert(const OptionDefinition& option, const std::string& text) const;

    std::string program_;
    std::string description_;
    std::string epilog_;
    std::string version_text_;
    int width_;
    int group_count_ = 0;
    std::vector<OptionDefinition> options_;
};

// Reads an integer the way Python's int() does: blanks around it, an
// optional sign, decimal digits with single underscores between them. Values
// beyond the range of long long are clamped to it. nullopt for anything else.
std::optional<long long> parse_python_int(const std::string& text);

// The help screen width for a COLUMNS value: COLUMNS minus 2 when it holds a
// positive number, else 78.
int help_width_from_columns(const std::optional<std::string>& columns);

}  // namespace planwarte::cli
