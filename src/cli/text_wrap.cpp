#include "cli/text_wrap.hpp"

#include <algorithm>
#include <deque>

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

// Letters in the sense of the hyphenation rule: word characters that are not
// digits. Every non-ASCII character counts, which covers the umlauts.
bool is_letter(const Characters& text, std::size_t at) {
    if (at >= text.size()) {
        return false;
    }
    const std::string_view c = text[at];
    if (c.size() > 1) {
        return true;
    }
    const char ch = c[0];
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
           static_cast<unsigned char>(ch) >= 0x80U;
}

bool is_hyphen(const Characters& text, std::size_t at) {
    return at < text.size() && text[at] == "-";
}

// A word may break after the hyphen at `at` when two letters (or letter,
// hyphen, letter) precede it and a letter, an optional hyphen and a letter
// follow: "Windows-TaskScheduler" breaks, "--serve" and "E-5" do not.
bool breaks_after_hyphen(const Characters& text, std::size_t at) {
    const bool before = at >= 2 && ((is_letter(text, at - 2) && is_letter(text, at - 1)) ||
                                    (at >= 3 && is_letter(text, at - 3) &&
                                     is_hyphen(text, at - 2) && is_letter(text, at - 1)));
    const bool after = is_letter(text, at + 1) &&
                       (is_letter(text, at + 2) ||
                        (is_hyphen(text, at + 2) && is_letter(text, at + 3)));
    return before && after;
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

std::deque<Characters> chunks_of(const Characters& text) {
    std::deque<Characters> chunks;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == " ") {
            if (at > start) {
                chunks.emplace_back(text.begin() + static_cast<long>(start),
                                    text.begin() + static_cast<long>(at));
            }
            chunks.push_back(Characters{" "});
            start = at + 1;
        } else if (text[at] == "-" && at > start && breaks_after_hyphen(text, at)) {
            chunks.emplace_back(text.begin() + static_cast<long>(start),
                                text.begin() + static_cast<long>(at + 1));
            start = at + 1;
        }
    }
    if (start < text.size()) {
        chunks.emplace_back(text.begin() + static_cast<long>(start), text.end());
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
                const bool word_before = std::any_of(
                    chunk.begin(), chunk.begin() + static_cast<long>(at),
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
