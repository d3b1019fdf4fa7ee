#include "cli/text_wrap.hpp"

#include <algorithm>
#include <deque>
#include <iterator>

namespace planwarte::cli {

namespace {

using Characters = std::vector<std::string_view>;

std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
    }
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0U) != 0x80U) {
            return 1;
        }
    }
    return length;
}

Characters split_characters(std::string_view text) {
    Characters characters;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

bool is_blank(std::string_view c) {
    return c.size() == 1 && (c[0] == ' ' || c[0] == '\t' || c[0] == '\n' || c[0] == '\r' ||
                             c[0] == '\f' || c[0] == '\v');
}

// Non-ASCII characters that are not word characters; every other non-ASCII
// character (the umlauts among them) counts as a letter.
bool is_non_ascii_punctuation(std::string_view c) {
    static constexpr std::string_view PUNCTUATION[] = {
        "\u2026", "\u201E", "\u201C", "\u201D", "\u201A", "\u2018", "\u2019", "\u2013",
        "\u2014", "\u00AB", "\u00BB", "\u00A0", "\u00B0", "\u00A7", "\u20AC", "\u00B7"};
    return std::find(std::begin(PUNCTUATION), std::end(PUNCTUATION), c) != std::end(PUNCTUATION);
}

std::string_view at_or_empty(const Characters& text, std::size_t at) {
    return at < text.size() ? text[at] : std::string_view{};
}

// Word characters: letters, digits and the underscore.
bool is_word(const Characters& text, std::size_t at) {
    const std::string_view c = at_or_empty(text, at);
    if (c.empty()) {
        return false;
    }
    if (c.size() > 1 || static_cast<unsigned char>(c[0]) >= 0x80U) {
        return !is_non_ascii_punctuation(c);
    }
    const char ch = c[0];
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
}

// Word characters that are not digits.
bool is_letter(const Characters& text, std::size_t at) {
    const std::string_view c = at_or_empty(text, at);
    return is_word(text, at) && !(c.size() == 1 && c[0] >= '0' && c[0] <= '9');
}

// Characters after which a run of hyphens counts as a dash between words.
bool is_word_or_punctuation(const Characters& text, std::size_t at) {
    const std::string_view c = at_or_empty(text, at);
    return is_word(text, at) || c == "!" || c == "\"" || c == "'" || c == "&" || c == "." ||
           c == "," || c == "?";
}

bool is_hyphen(const Characters& text, std::size_t at) { return at_or_empty(text, at) == "-"; }

// A word breaks after the hyphen at `at` when two letters (or letter, hyphen,
// letter) precede it and a letter, an optional hyphen and a letter follow:
// "Windows-TaskScheduler" breaks, "--serve" and "E-5" do not.
bool breaks_after_hyphen(const Characters& text, std::size_t at) {
    const bool before = at >= 2 && ((is_letter(text, at - 2) && is_letter(text, at - 1)) ||
                                    (at >= 3 && is_letter(text, at - 3) &&
                                     is_hyphen(text, at - 2) && is_letter(text, at - 1)));
    const bool after =
        is_letter(text, at + 1) &&
        (is_letter(text, at + 2) || (is_hyphen(text, at + 2) && is_letter(text, at + 3)));
    return is_hyphen(text, at) && before && after;
}

// Length of a dash ("--", "---") starting at `at` between a word (or
// punctuation) and a word character; 0 when there is none.
std::size_t dash_length(const Characters& text, std::size_t at) {
    if (at == 0 || !is_word_or_punctuation(text, at - 1)) {
        return 0;
    }
    std::size_t end = at;
    while (is_hyphen(text, end)) {
        ++end;
    }
    return end - at >= 2 && is_word(text, end) ? end - at : 0;
}

// Whitespace collapsed to single blanks and trimmed.
Characters normalise(std::string_view text) {
    Characters collapsed;
    bool pending_blank = false;
    for (std::string_view c : split_characters(text)) {
        if (is_blank(c)) {
            pending_blank = !collapsed.empty();
            continue;
        }
        if (pending_blank) {
            collapsed.push_back(" ");
            pending_blank = false;
        }
        collapsed.push_back(c);
    }
    return collapsed;
}

// Splits normalised text into blanks, words, word parts that end in a
// breakable hyphen, and dashes between words.
std::deque<Characters> chunks_of(const Characters& text) {
    std::deque<Characters> chunks;
    auto take = [&](std::size_t from, std::size_t to) {
        chunks.emplace_back(text.begin() + static_cast<long>(from),
                            text.begin() + static_cast<long>(to));
    };
    std::size_t start = 0;
    while (start < text.size()) {
        if (text[start] == " ") {
            take(start, start + 1);
            ++start;
            continue;
        }
        if (const std::size_t dash = dash_length(text, start); dash > 0) {
            take(start, start + dash);
            start += dash;
            continue;
        }
        std::size_t end = start + 1;
        while (end < text.size() && text[end] != " ") {
            if (breaks_after_hyphen(text, end)) {
                ++end;
                break;
            }
            if (dash_length(text, end) > 0) {
                break;
            }
            ++end;
        }
        take(start, end);
        start = end;
    }
    return chunks;
}

bool is_blank_chunk(const Characters& chunk) { return chunk.size() == 1 && chunk[0] == " "; }

// Cuts the front chunk so that its head fills the rest of the line, preferring
// a cut after its last hyphen that fits.
void cut_long_word(std::deque<Characters>& chunks, std::vector<Characters>& line,
                   std::size_t space_left) {
    if (space_left == 0) {
        return;  // the line is full; the word starts the next one
    }
    Characters& chunk = chunks.front();
    std::size_t end = space_left;
    if (chunk.size() > end) {
        for (std::size_t at = end; at-- > 1;) {
            if (chunk[at] == "-") {
                const bool word_before =
                    std::any_of(chunk.begin(), chunk.begin() + static_cast<long>(at),
                                [](std::string_view c) { return c != "-"; });
                if (word_before) {
                    end = at + 1;
                }
                break;
            }
        }
    }
    line.emplace_back(chunk.begin(), chunk.begin() + static_cast<long>(end));
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(end));
}

}  // namespace

std::size_t display_length(std::string_view text) { return split_characters(text).size(); }

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    std::deque<Characters> chunks = chunks_of(normalise(text));
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<Characters> line;
        std::size_t length = 0;
        if (is_blank_chunk(chunks.front()) && !lines.empty()) {
            chunks.pop_front();
        }
        while (!chunks.empty() && length + chunks.front().size() <= width) {
            length += chunks.front().size();
            line.push_back(std::move(chunks.front()));
            chunks.pop_front();
        }
        if (!chunks.empty() && chunks.front().size() > width) {
            cut_long_word(chunks, line, width > length ? width - length : 0);
        }
        if (!line.empty() && is_blank_chunk(line.back())) {
            line.pop_back();
        }
        if (!line.empty()) {
            std::string joined;
            for (const Characters& chunk : line) {
                for (std::string_view c : chunk) {
                    joined += c;
                }
            }
            lines.push_back(std::move(joined));
        }
    }
    return lines;
}

}  // namespace planwarte::cli
