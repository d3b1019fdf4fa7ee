#include "planwarte/util/case_fold.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

#include "planwarte/util/text_decoding.hpp"

namespace planwarte::util {

namespace {

// Folds a run of valid UTF-8 through ICU and appends it.
void append_folded(std::string& out, std::string_view run) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    text.toUTF8String(out);
}

}  // namespace

std::string case_fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Sort keys are mostly ASCII; their folding is plain lower-casing and
    // needs no round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : text) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    // Valid stretches are folded as a whole, so that folds that look at
    // more than one code point see their neighbours; stray bytes stay.
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length > 0) {
            pos += length;
            continue;
        }
        append_folded(out, text.substr(run_start, pos - run_start));
        out += text[pos];
        run_start = ++pos;
    }
    append_folded(out, text.substr(run_start));
    return out;
}

}  // namespace planwarte::util
