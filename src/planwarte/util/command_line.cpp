/*
 * Splits Windows command lines into arguments and joins arguments back into one text. The program
 * name has simpler quoting rules than the rest, so split_command_line reads it itself and hands
 * the remaining position to append_arguments, which split_arguments uses from the start.
 * windows_command_line writes the escapes that append_arguments undoes, so the two must change
 * together.
 */
#include "planwarte/util/command_line.hpp"

namespace planwarte::util {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return pos;
}

// Reads the further arguments from `pos` on and appends them.
void append_arguments(std::string_view line, std::size_t pos, std::vector<std::string>& out) {
    for (pos = skip_blanks(line, pos); pos < line.size(); pos = skip_blanks(line, pos)) {
        std::string argument;
        bool quoted = false;
        while (pos < line.size() && (quoted || !is_blank(line[pos]))) {
            const char c = line[pos];
            if (c == '\\') {
                std::size_t count = 0;
                while (pos < line.size() && line[pos] == '\\') {
                    ++count;
                    ++pos;
                }
                // Three backslashes and a quote give one backslash and a literal quote. After an
                // even count the quote is not consumed here; the next round treats it as opening
                // or closing.
                if (pos < line.size() && line[pos] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++pos;
                    }
                } else {
                    argument.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Tested before the toggle below: "a""b" reads as a"b.
                if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
                    argument += '"';
                    pos += 2;
                    continue;
                }
                quoted = !quoted;
                ++pos;
                continue;
            }
            argument += c;
            ++pos;
        }
        // Pushed even when empty, so a bare "" counts as an argument.
        out.push_back(std::move(argument));
    }
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    std::size_t pos = skip_blanks(line, 0);
    if (pos == line.size()) return out;
    std::string program;
    bool quoted = false;
    for (; pos < line.size() && (quoted || !is_blank(line[pos])); ++pos) {
        if (line[pos] == '"') {
            quoted = !quoted;
        } else {
            program += line[pos];
        }
    }
    out.push_back(std::move(program));
    append_arguments(line, pos, out);
    return out;
}

std::vector<std::string> split_arguments(std::string_view arguments) {
    std::vector<std::string> out;
    append_arguments(arguments, 0, out);
    return out;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument left unquoted would vanish when the line is split again.
        const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        if (quoted) line += '"';
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // For a\"b the one pending backslash becomes 1 * 2 + 1 = 3 before the quote, which
                // reads back as one backslash and a literal quote.
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        // Backslashes at the end stay single unless the closing quote
        // follows them, which they would otherwise escape.
        line.append(quoted ? backslashes * 2 : backslashes, '\\');
        if (quoted) line += '"';
    }
    return line;
}

}  // namespace planwarte::util
