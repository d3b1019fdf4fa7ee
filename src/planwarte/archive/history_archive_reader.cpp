#include "planwarte/archive/history_archive_reader.hpp"

#include "planwarte/archive/history_archive_pieces.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/json_file.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::archive {

namespace {

// What a byte means inside a JSON string. Everything but PLAIN needs a look.
enum ByteClass : unsigned char { PLAIN, QUOTE, BACKSLASH, CONTROL, MULTIBYTE };

constexpr std::array<unsigned char, 256> make_string_classes() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        classes[c] = c < 0x20 ? CONTROL : c >= 0x80 ? MULTIBYTE : PLAIN;
    }
    classes['"'] = QUOTE;
    classes['\\'] = BACKSLASH;
    return classes;
}

constexpr auto STRING_CLASSES = make_string_classes();

unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The members a run is read from, shared with the fast path.
using detail::Member;
using detail::member_of;
using enum detail::Member;

// The number kinds mirror the general parser's: integers that fit stay
// integers (signed when negative), everything else is a double.
enum class Kind : unsigned char {
    Absent,
    Null,
    True,
    False,
    String,
    Signed,
    Unsigned,
    Float,
    Nested
};

// The last value seen for one member of the current object. A string without
// escapes stays a view into the archive text; an escaped one is decoded into
// `decoded`, whose capacity is reused from object to object.
struct Value {
    Kind kind = Kind::Absent;
    std::string_view text;  // string content, or the JSON text of a nested value
    std::string decoded;
    std::int64_t signed_number = 0;
    std::uint64_t unsigned_number = 0;
    double float_number = 0.0;
};

// How far past a failure the scanner may have wanted to look: a failure this
// close to the end of the text read so far may only mean that the rest is
// still unread (a \u escape needs six bytes, a surrogate pair twelve).
constexpr std::ptrdiff_t LOOKAHEAD = 16;

class Scanner {
public:
    // Scans text that is all there.
    explicit Scanner(std::string_view text)
        : p_begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          at_eof_(true) {}

    // Scans a stream, reading `piece_size` bytes at a time into one buffer
    // that is reused throughout, so that a large file never sits in memory
    // as a whole.
    Scanner(std::istream& stream, std::size_t piece_size)
        : stream_(&stream), piece_size_(piece_size == 0 ? 1 : piece_size) {}

    // Reads what can be read of a text that is not valid as a whole: every
    // element that scans whole, going on after a failure at the next place
    // where an element may begin (a "{" after a ","). A number beyond the
    // range of a double reads as null instead of ending the element. Only
    // for text that is all there.
    ScanCounts salvage(std::vector<HistoryRecord>& runs) {
        salvage_ = true;
        ScanCounts counts;
        bool more = false;
        if (!scan_opening(more)) {
            counts.damaged_places = 1;
            return finish(counts);
        }
        for (;;) {
            while (more) {
                const char* mark = p_;
                if (scan_element(runs, more)) {
                    continue;
                }
                ++counts.damaged_places;
                const char* next = next_element_start(std::min(std::max(p_, mark + 1), end_));
                if (next == nullptr) {
                    return finish(counts);
                }
                p_ = next;
                more = true;
            }
            // A "]" met after a skip may close a list inside a damaged
            // element rather than the archive: what follows is tried as well.
            if (scan_closing() == ScanResult::Read) {
                return finish(counts);
            }
            ++counts.damaged_places;
            const char* next = next_element_start(p_);
            if (next == nullptr) {
                return finish(counts);
            }
            p_ = next;
            more = true;
        }
    }

    ScanResult run(std::vector<HistoryRecord>& runs, ScanCounts* counts) {
        const ScanResult result = run(runs);
        if (counts != nullptr) {
            *counts = finish(*counts);
        }
        return result;
    }

private:
    ScanResult run(std::vector<HistoryRecord>& runs) {
        bool more = false;
        if (!step(runs, [&] { return scan_opening(more); })) {
            return failure_;
        }
        while (more) {
            if (!step(runs, [&] { return scan_element(runs, more); })) {
                return failure_;
            }
        }
        return scan_closing();
    }

    ScanCounts finish(ScanCounts counts) const {
        counts.unreadable_elements = skipped_;
        counts.lost_numbers = lost_numbers_;
        return counts;
    }

    // The first "{" at or after `from` that follows a "," (white space
    // between them allowed): where the next element of the array may begin.
    // A place inside a damaged element may look the same; what is read from
    // there must still be a whole object with a readable start to count.
    const char* next_element_start(const char* from) const {
        for (const char* q = from; q < end_; ++q) {
            if (*q != '{') {
                continue;
            }
            const char* before = q;
            while (before != p_begin_ && (before[-1] == ' ' || before[-1] == '\n' ||
                                          before[-1] == '\r' || before[-1] == '\t')) {
                --before;
            }
            if (before != p_begin_ && before[-1] == ',') {
                return q;
            }
        }
        return nullptr;
    }

    const char* p_begin_ = nullptr;
    bool salvage_ = false;
    std::size_t skipped_ = 0;
    // One pool a member: their texts hardly ever meet.
    util::TextPool task_ids_;
    util::TextPool sources_;
    util::TextPool task_names_;
    util::TextPool results_;
    util::TextPool result_codes_;
    util::TextPool precisions_;
    std::size_t lost_numbers_ = 0;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool at_eof_ = false;
    std::istream* stream_ = nullptr;
    std::size_t piece_size_ = 0;
    std::string buffer_;
    ScanResult failure_ = ScanResult::Rejected;
    std::array<Value, MEMBER_SLOTS> values_;
    std::string key_buffer_;
    std::string open_brackets_;

    // Runs one piece of the scan. When it fails at the end of what has been
    // read, more is read and the piece is scanned again from its start, with
    // the runs it added taken back; pieces are single elements, so this costs
    // next to nothing.
    template <typename Scan>
    bool step(std::vector<HistoryRecord>& runs, Scan scan) {
        for (;;) {
            const char* mark = p_;
            const std::size_t kept_runs = runs.size();
            const std::size_t kept_skipped = skipped_;
            if (scan()) {
                return true;
            }
            if (at_eof_ || end_ - p_ >= LOOKAHEAD) {
                return false;
            }
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept_runs), runs.end());
            skipped_ = kept_skipped;
            p_ = mark;
            if (!read_more()) {
                return false;
            }
        }
    }

    // Keeps the unscanned rest from p_ on and appends the next piece. A rest
    // larger than a piece (one huge element) at least doubles, so that an
    // element is scanned again only a few times however large it is.
    bool read_more() {
        const auto kept = static_cast<std::size_t>(end_ - p_);
        if (kept != 0 && p_ != buffer_.data()) {
            std::memmove(buffer_.data(), p_, kept);
        }
        const std::size_t wanted = std::max(piece_size_, kept);
        if (buffer_.size() < kept + wanted) {
            buffer_.resize(kept + wanted);
        }
        stream_->read(buffer_.data() + kept, static_cast<std::streamsize>(wanted));
        if (stream_->bad()) {
            return reject();
        }
        at_eof_ = stream_->eof();
        p_ = buffer_.data();
        end_ = p_ + kept + static_cast<std::size_t>(stream_->gcount());
        return true;
    }

    // Up to the first element: an optional byte order mark (allowed there
    // only), then the array's "[".
    bool scan_opening(bool& has_elements) {
        if (p_ != end_ && byte_at(p_) == 0xEF) {
            if (end_ - p_ < 3 || byte_at(p_ + 1) != 0xBB || byte_at(p_ + 2) != 0xBF) {
                return reject();
            }
            p_ += 3;
        }
        skip_whitespace();
        // Whether the text is some other JSON value or no JSON at all, the
        // archive holds no runs.
        if (!at('[')) {
            return reject();
        }
        ++p_;
        skip_whitespace();
        if (p_ == end_) {
            return reject();
        }
        has_elements = *p_ != ']';
        if (!has_elements) {
            ++p_;
        }
        return true;
    }

    // One element and the "," or "]" after it. The white space before it may
    // only have been read after the previous piece ended.
    bool scan_element(std::vector<HistoryRecord>& runs, bool& more) {
        skip_whitespace();
        if (at('{')) {
            if (!scan_run(runs)) {
                return false;
            }
        } else if (scan_value(values_[OTHER])) {
            ++skipped_;
        } else {
            return false;
        }
        skip_whitespace();
        if (at(',')) {
            ++p_;
            more = true;
            return true;
        }
        if (at(']')) {
            ++p_;
            more = false;
            return true;
        }
        return reject();
    }

    ScanResult scan_closing() {
        for (;;) {
            skip_whitespace();
            if (p_ != end_) {
                // Like the general parser, take a NUL byte where a token could
                // start as the end of the text: whatever follows is ignored.
                return *p_ == '\0' ? ScanResult::Read : ScanResult::Rejected;
            }
            if (at_eof_) {
                return ScanResult::Read;
            }
            if (!read_more()) {
                return failure_;
            }
        }
    }

    bool reject() {
        failure_ = ScanResult::Rejected;
        return false;
    }

    bool unusual() {
        failure_ = ScanResult::Unusual;
        return false;
    }

    bool at(char c) const { return p_ != end_ && *p_ == c; }

    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    // One object element, p_ at its "{". Each member's last value is kept,
    // then the run is built from them.
    bool scan_run(std::vector<HistoryRecord>& runs) {
        for (auto& value : values_) {
            value.kind = Kind::Absent;
        }
        ++p_;
        skip_whitespace();
        if (at('}')) {
            ++p_;
            return add_run(runs);
        }
        for (;;) {
            std::string_view key;
            if (!scan_key_and_colon(key)) {
                return false;
            }
            skip_whitespace();
            if (!scan_value(values_[member_of(key)])) {
                return false;
            }
            skip_whitespace();
            if (at(',')) {
                ++p_;
                skip_whitespace();
                continue;
            }
            if (at('}')) {
                ++p_;
                return add_run(runs);
            }
            return reject();
        }
    }

    bool add_run(std::vector<HistoryRecord>& runs) {
        const Value& start = values_[START];
        const Value& end = values_[END];
        detail::EndValue end_value;
        if (end.kind == Kind::String) {
            end_value = {detail::EndValue::TEXT, end.text};
        } else if (end.kind != Kind::Absent && end.kind != Kind::Null) {
            end_value.kind = detail::EndValue::OTHER;
        }
        const std::optional<detail::RunTimes> times = detail::read_run_times(
            start.kind == Kind::String ? std::optional(start.text) : std::nullopt, end_value);
        if (!times) {
            ++skipped_;
            return true;
        }
        HistoryRecord& run = runs.emplace_back();
        run.start = times->start;
        run.end = times->end;
        run.duration_seconds = duration_of(values_[DURATION]);
        // Details name the run itself (an instance, a message) and rarely
        // repeat, so they are not looked up among the shared texts.
        return assign_text(run.task_id, values_[TASK_ID], &task_ids_) &&
               assign_text(run.source, values_[SOURCE], &sources_) &&
               assign_text(run.task_name, values_[TASK_NAME], &task_names_) &&
               assign_text(run.result, values_[RESULT], &results_) &&
               assign_text(run.result_code, values_[RESULT_CODE], &result_codes_) &&
               assign_text(run.details, values_[DETAILS], nullptr) &&
               assign_text(run.precision, values_[PRECISION], &precisions_);
    }

    static std::optional<double> duration_of(const Value& value) {
        switch (value.kind) {
            case Kind::Signed:
                return static_cast<double>(value.signed_number);
            case Kind::Unsigned:
                return static_cast<double>(value.unsigned_number);
            case Kind::Float:
                return value.float_number;
            case Kind::String:
                if (value.text.empty()) {
                    return std::nullopt;
                }
                return read_duration_text(std::string(value.text));
            default:
                return std::nullopt;
        }
    }

    // The member's text: strings as they are, other values in their text
    // form. A string found in `pool` is shared with the runs before.
    bool assign_text(SharedText& out, const Value& value, util::TextPool* pool) {
        switch (value.kind) {
            case Kind::Absent:
            case Kind::Null:
                break;
            case Kind::String:
                out = pool ? pool->get(value.text) : SharedText(value.text);
                break;
            case Kind::True:
                out = "True";
                break;
            case Kind::False:
                out = "False";
                break;
            case Kind::Signed:
                out = std::to_string(value.signed_number);
                break;
            case Kind::Unsigned:
                out = std::to_string(value.unsigned_number);
                break;
            case Kind::Float:
                out = util::format_float(value.float_number);
                break;
            case Kind::Nested: {
                // Rare enough to go through a document tree: its one-line text
                // keeps the tree's member order and duplicate-key rule.
                Json nested = Json::parse(value.text, nullptr, false);
                if (nested.is_discarded() && salvage_) {
                    const std::string cleaned =
                        util::replace_overflowing_numbers(value.text, lost_numbers_);
                    nested = Json::parse(cleaned, nullptr, false);
                }
                if (nested.is_discarded()) {
                    return unusual();
                }
                out = util::value_text(nested);
                break;
            }
        }
        return true;
    }

    // Any value, p_ at its first character.
    bool scan_value(Value& value) {
        if (at('[') || at('{')) {
            const char* start = p_;
            if (!skip_nested()) {
                return false;
            }
            value.kind = Kind::Nested;
            value.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
            return true;
        }
        return scan_scalar(value);
    }

    bool scan_scalar(Value& value) {
        if (p_ == end_) {
            return reject();
        }
        switch (*p_) {
            case '"':
                value.kind = Kind::String;
                return scan_string(value.decoded, value.text);
            case 't':
                return scan_literal("true", Kind::True, value);
            case 'f':
                return scan_literal("false", Kind::False, value);
            case 'n':
                return scan_literal("null", Kind::Null, value);
            default:
                if (*p_ == '-' || is_digit(*p_)) {
                    return scan_number(value);
                }
                return reject();
        }
    }

    bool scan_literal(std::string_view word, Kind kind, Value& value) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return reject();
        }
        p_ += word.size();
        value.kind = kind;
        return true;
    }

    bool scan_number(Value& value) {
        const char* start = p_;
        if (*p_ == '-') {
            ++p_;
        }
        if (p_ == end_) {
            return reject();
        }
        if (*p_ == '0') {
            ++p_;
        } else if (is_digit(*p_)) {
            while (++p_ != end_ && is_digit(*p_)) {
            }
        } else {
            return reject();
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            if (++p_ == end_ || !is_digit(*p_)) {
                return reject();
            }
            while (++p_ != end_ && is_digit(*p_)) {
            }
        }
        if (at('e') || at('E')) {
            integer = false;
            ++p_;
            if (at('+') || at('-')) {
                ++p_;
            }
            if (p_ == end_ || !is_digit(*p_)) {
                return reject();
            }
            while (++p_ != end_ && is_digit(*p_)) {
            }
        }
        if (integer) {
            if (*start == '-') {
                if (std::from_chars(start, p_, value.signed_number).ec == std::errc()) {
                    value.kind = Kind::Signed;
                    return true;
                }
            } else if (std::from_chars(start, p_, value.unsigned_number).ec == std::errc()) {
                value.kind = Kind::Unsigned;
                return true;
            }
        }
        // from_chars reports overflow to infinity (which makes the document
        // invalid) and underflow to zero (which does not) alike; such numbers
        // never occur in an archive the program wrote, so the general parser
        // decides.
        if (std::from_chars(start, p_, value.float_number).ec != std::errc()) {
            if (!salvage_) {
                return unusual();
            }
            // What the general parser would do: a number too small reads as
            // zero; one too large costs only itself.
            const std::string_view token(start, static_cast<std::size_t>(p_ - start));
            if (util::number_text_overflows(token)) {
                ++lost_numbers_;
                value.kind = Kind::Null;
                return true;
            }
            value.float_number = *start == '-' ? -0.0 : 0.0;
        }
        value.kind = Kind::Float;
        return true;
    }

    // A string, p_ at its opening quote. `out` views the archive text when
    // there are no escapes, else `buffer`.
    bool scan_string(std::string& buffer, std::string_view& out) {
        const char* start = ++p_;
        for (;;) {
            while (p_ != end_ && STRING_CLASSES[byte_at(p_)] == PLAIN) {
                ++p_;
            }
            if (p_ == end_) {
                return reject();
            }
            switch (STRING_CLASSES[byte_at(p_)]) {
                case QUOTE:
                    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                    ++p_;
                    return true;
                case MULTIBYTE:
                    if (!skip_multibyte()) {
                        return reject();
                    }
                    break;
                case BACKSLASH:
                    buffer.assign(start, p_);
                    return scan_escaped_string(buffer, out);
                default:
                    return reject();
            }
        }
    }

    bool scan_escaped_string(std::string& buffer, std::string_view& out) {
        for (;;) {
            const char* plain = p_;
            while (p_ != end_ && STRING_CLASSES[byte_at(p_)] == PLAIN) {
                ++p_;
            }
            buffer.append(plain, p_);
            if (p_ == end_) {
                return reject();
            }
            switch (STRING_CLASSES[byte_at(p_)]) {
                case QUOTE:
                    ++p_;
                    out = buffer;
                    return true;
                case MULTIBYTE: {
                    const char* character = p_;
                    if (!skip_multibyte()) {
                        return reject();
                    }
                    buffer.append(character, p_);
                    break;
                }
                case BACKSLASH:
                    if (!decode_escape(buffer)) {
                        return reject();
                    }
                    break;
                default:
                    return reject();
            }
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes: no overlong forms,
    // no UTF-16 surrogates, nothing above U+10FFFF.
    bool skip_multibyte() {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p_);
        const unsigned char lead = bytes[0];
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end_ - p_) < length || bytes[1] < low || bytes[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if ((bytes[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p_ += length;
        return true;
    }

    // One escape, p_ at its backslash. A \u escape of a high surrogate must be
    // followed by one of a low surrogate; a lone surrogate is an error.
    bool decode_escape(std::string& buffer) {
        if (end_ - p_ < 2) {
            return false;
        }
        const char kind = p_[1];
        p_ += 2;
        switch (kind) {
            case '"':
                buffer += '"';
                return true;
            case '\\':
                buffer += '\\';
                return true;
            case '/':
                buffer += '/';
                return true;
            case 'b':
                buffer += '\b';
                return true;
            case 'f':
                buffer += '\f';
                return true;
            case 'n':
                buffer += '\n';
                return true;
            case 'r':
                buffer += '\r';
                return true;
            case 't':
                buffer += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!read_hex4(code)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                return false;
            }
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        util::append_utf8(buffer, static_cast<char32_t>(code));
        return true;
    }

    bool read_hex4(std::uint32_t& code) {
        if (end_ - p_ < 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            code = code * 16 + digit;
        }
        return true;
    }

    // Checks a nested array or object, p_ at its opening bracket, without
    // recursion: the open brackets are kept on a stack of their own, so deep
    // nesting cannot exhaust the call stack.
    bool skip_nested() {
        open_brackets_.clear();
        Value& scratch = values_[OTHER];
        std::string_view ignored_key;
        for (;;) {
            // A value starts here.
            skip_whitespace();
            if (at('[') || at('{')) {
                const char bracket = *p_++;
                skip_whitespace();
                if (at(bracket == '[' ? ']' : '}')) {
                    ++p_;
                } else {
                    open_brackets_ += bracket;
                    if (bracket == '{' && !scan_key_and_colon(ignored_key)) {
                        return false;
                    }
                    continue;
                }
            } else if (!scan_scalar(scratch)) {
                return false;
            }
            // A value has ended: close the containers that end here, then go
            // on with the next value.
            for (;;) {
                if (open_brackets_.empty()) {
                    return true;
                }
                skip_whitespace();
                const bool in_object = open_brackets_.back() == '{';
                if (at(',')) {
                    ++p_;
                    skip_whitespace();
                    if (in_object && !scan_key_and_colon(ignored_key)) {
                        return false;
                    }
                    break;
                }
                if (at(in_object ? '}' : ']')) {
                    ++p_;
                    open_brackets_.pop_back();
                    continue;
                }
                return reject();
            }
        }
    }

    // A member's key and the colon after it, p_ at the key's quote.
    bool scan_key_and_colon(std::string_view& key) {
        if (!at('"')) {
            return reject();
        }
        if (!scan_string(key_buffer_, key)) {
            return false;
        }
        skip_whitespace();
        if (!at(':')) {
            return reject();
        }
        ++p_;
        return true;
    }
};

}  // namespace

ScanResult scan_history_archive_strictly(std::string_view text, std::vector<HistoryRecord>& runs,
                                         ScanCounts* counts) {
    // The program writes well over 256 bytes per run, so this is enough for
    // its own files; pages reserved beyond the end are never touched.
    runs.reserve(runs.size() + text.size() / 256);
    return Scanner(text).run(runs, counts);
}

ScanResult scan_history_archive(std::string_view text, std::vector<HistoryRecord>& runs,
                                ScanCounts* counts, std::size_t piece_size) {
    runs.reserve(runs.size() + text.size() / 256);
    TextSource source(text);
    if (read_archive_in_pieces(source, text.size(), runs, counts, piece_size)) {
        return ScanResult::Read;
    }
    return scan_history_archive_strictly(text, runs, counts);
}

ScanResult scan_history_archive(std::istream& stream, std::vector<HistoryRecord>& runs,
                                std::size_t piece_size, ScanCounts* counts) {
    return Scanner(stream, piece_size).run(runs, counts);
}

ScanCounts salvage_history_archive(std::string_view text, std::vector<HistoryRecord>& runs) {
    return Scanner(text).salvage(runs);
}

namespace {

class StreamSource final : public ArchiveSource {
public:
    explicit StreamSource(std::istream& stream) : stream_(stream) {}

    std::size_t read(char* into, std::size_t size) override {
        stream_.read(into, static_cast<std::streamsize>(size));
        failed_ = failed_ || stream_.bad();
        return static_cast<std::size_t>(stream_.gcount());
    }

    bool failed() const override { return failed_; }

private:
    std::istream& stream_;
    bool failed_ = false;
};

}  // namespace

ScanResult scan_history_archive_file(const std::filesystem::path& file,
                                     std::vector<HistoryRecord>& runs, ScanCounts* counts) {
    std::size_t expected_size = 0;
    {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            return ScanResult::Rejected;
        }
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error) {
            expected_size = static_cast<std::size_t>(size);
            runs.reserve(runs.size() + expected_size / 256);
        }
        StreamSource source(stream);
        if (read_archive_in_pieces(source, expected_size, runs, counts, ARCHIVE_PIECE_SIZE)) {
            return ScanResult::Read;
        }
    }
    // The strict scanner decides from the file's start, read again.
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return ScanResult::Rejected;
    }
    return scan_history_archive(stream, runs, 64 * 1024, counts);
}

std::optional<detail::RunTimes> detail::read_run_times(std::optional<std::string_view> start,
                                                      EndValue end) {
    const OptionalDateTime start_time = start ? read_archive_time(*start) : std::nullopt;
    if (!start_time) {
        return std::nullopt;
    }
    RunTimes times{*start_time, std::nullopt};
    if (end.kind == EndValue::OTHER) {
        return std::nullopt;
    }
    if (end.kind == EndValue::TEXT && !end.text.empty()) {
        times.end = read_archive_time(end.text);
        if (!times.end) {
            return std::nullopt;
        }
    }
    return times;
}

OptionalDateTime read_archive_time(std::string_view text) {
    if (auto fast = util::parse_iso_local(text)) {
        return fast;
    }
    return util::parse_datetime(text);
}

std::optional<double> read_duration_text(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const double number = std::stod(text, &used);
        if (used == text.size()) {
            return number;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace planwarte::archive
