#include "planwarte/archive/history_archive_pieces.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "planwarte/archive/ordered_pieces.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/shared_text.hpp"

namespace planwarte::archive {

std::size_t TextSource::read(char* into, std::size_t size) {
    const std::size_t count = std::min(size, text_.size());
    if (count != 0) {
        std::memcpy(into, text_.data(), count);
        text_.remove_prefix(count);
    }
    return count;
}

namespace {

namespace dom = simdjson::dom;
using detail::Member;
using enum detail::Member;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A piece of the archive text framed as a JSON array of its own, padded as
// simdjson wants it.
struct Piece {
    std::vector<char> framed;
    std::size_t length = 0;
    // The last piece runs to the end of the text: it ends with the archive's
    // own "]" and whatever follows it.
    bool last = false;

    std::string_view text() const { return {framed.data(), length}; }
};

// Cuts the elements of the archive array into pieces. A cut is made at a ","
// that is followed by white space with a line break in it and then a "{": in
// the program's own files, exactly the places between two runs. A line break
// can stand in no JSON string, so such a place is never inside a string; it
// may still lie inside a nested value, which the piece's reading then finds
// invalid. The comma is left out and the piece framed as "[" + elements +
// "]": when every piece reads as an array of at least one element, the whole
// text is an array of all their elements, in order.
class PieceCutter {
public:
    PieceCutter(ArchiveSource& source, std::size_t piece_size)
        : source_(source),
          piece_size_(std::max<std::size_t>(piece_size, 1)),
          longest_(std::max<std::size_t>(4 * piece_size_, 4 << 20)) {}

    // Reads up to the array's "[": an optional byte order mark, white space.
    // False when the text does not begin that way (the strict scanner then
    // says why).
    bool open() {
        for (;;) {
            std::size_t at = 0;
            const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
            const bool complete = at_end_ || pending_.size() >= longest_;
            if (!pending_.empty() && bytes[0] == 0xEF) {
                if (pending_.size() < 3 && !complete) {
                    if (!fill()) return false;
                    continue;
                }
                if (pending_.size() < 3 || bytes[1] != 0xBB || bytes[2] != 0xBF) {
                    return false;
                }
                at = 3;
            }
            while (at < pending_.size() && is_space(pending_[at])) {
                ++at;
            }
            if (at == pending_.size()) {
                if (complete || !fill()) return false;
                continue;
            }
            if (pending_[at] != '[') {
                return false;
            }
            start_ = at + 1;
            searched_ = start_;
            return true;
        }
    }

    // Puts the next piece into `piece`. False when there is none left or
    // when the text cannot be cut (see gave_up()).
    bool next(Piece& piece) {
        if (done_ || gave_up_) {
            return false;
        }
        for (;;) {
            const std::size_t available = pending_.size() - start_;
            if (at_end_) {
                frame(piece, available, true);
                done_ = true;
                return true;
            }
            if (available >= piece_size_) {
                const std::size_t comma = last_cut();
                if (comma != std::string::npos) {
                    frame(piece, comma - start_, false);
                    start_ = comma + 1;
                    searched_ = start_;
                    return true;
                }
                searched_ = pending_.size();
                if (available >= longest_) {
                    gave_up_ = true;
                    return false;
                }
            }
            if (start_ != 0) {
                pending_.erase(0, start_);
                searched_ -= start_;
                start_ = 0;
            }
            if (!fill()) {
                gave_up_ = true;
                return false;
            }
        }
    }

    // Whether every piece of the text has been handed out.
    bool done() const { return done_; }

    // Whether the text could not be cut or read.
    bool gave_up() const { return gave_up_; }

private:
    ArchiveSource& source_;
    const std::size_t piece_size_;
    // A piece this long without a place to cut is not cut at all.
    const std::size_t longest_;
    std::string pending_;
    std::size_t start_ = 0;
    // No cut begins before this place in pending_.
    std::size_t searched_ = 0;
    bool at_end_ = false;
    bool done_ = false;
    bool gave_up_ = false;

    // Appends the next bytes of the text; false on a read error.
    bool fill() {
        const std::size_t old_size = pending_.size();
        pending_.resize(old_size + piece_size_);
        const std::size_t count = source_.read(pending_.data() + old_size, piece_size_);
        pending_.resize(old_size + count);
        if (source_.failed()) {
            return false;
        }
        at_end_ = count < piece_size_;
        return true;
    }

    // The "," of the last cut at or after searched_, npos if there is none.
    std::size_t last_cut() const {
        for (std::size_t brace = pending_.size(); brace-- > searched_;) {
            if (pending_[brace] != '{') {
                continue;
            }
            std::size_t before = brace;
            bool line_break = false;
            while (before > start_ && is_space(pending_[before - 1])) {
                line_break = line_break || pending_[before - 1] == '\n';
                --before;
            }
            if (line_break && before > start_ && pending_[before - 1] == ',') {
                return before - 1;
            }
        }
        return std::string::npos;
    }

    void frame(Piece& piece, std::size_t size, bool last) const {
        piece.length = size + (last ? 1 : 2);
        if (piece.framed.size() < piece.length + simdjson::SIMDJSON_PADDING) {
            piece.framed.resize(piece.length + simdjson::SIMDJSON_PADDING);
        }
        piece.framed[0] = '[';
        std::memcpy(piece.framed.data() + 1, pending_.data() + start_, size);
        if (!last) {
            piece.framed[size + 1] = ']';
        }
        piece.last = last;
    }
};

// Whether a number of this text may have read as zero, or below the
// smallest normal double, only because it is too small for a double. The
// strict scanner hands such a number to the general parser; simdjson reads
// it as zero. Written out, such a number has a negative exponent (always
// right after a digit, which tells it from a hyphen in a text such as
// "Online-Update") or hundreds of zeros after the point.
bool may_hide_too_small_number(std::string_view text) {
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == 'e' || c == 'E') && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9' &&
            i + 1 < text.size() && text[i + 1] == '-') {
            return true;
        }
        zeros = c == '0' ? zeros + 1 : 0;
        if (zeros >= 300) {
            return true;
        }
    }
    return false;
}

// What one thread keeps from piece to piece: its parser, buffers and pools.
class PieceReader {
public:
    Piece piece;
    std::vector<HistoryRecord> runs;
    std::size_t unreadable = 0;

    PieceReader(std::size_t piece_size, std::size_t expected_size) {
        // Room for a piece and a long run beyond it, so that the parser's
        // buffers are taken once and not again for a slightly longer piece;
        // no more than the whole text needs, when its size is known.
        std::size_t room = 2 * piece_size + 64 * 1024;
        if (expected_size != 0) {
            room = std::min(room, expected_size + 2);
        }
        piece.framed.reserve(room + simdjson::SIMDJSON_PADDING);
        // When the buffers cannot be had now, parse() tries again itself;
        // the answer is only looked at because the library insists.
        if (parser_.allocate(room) != simdjson::SUCCESS) {
            return;
        }
    }

    // Reads the runs of `piece`, exactly as the strict scanner does. False
    // when the piece does not read as an array of elements (for the last
    // piece: of any number of elements).
    bool read() {
        runs.clear();
        unreadable = 0;
        if (!read_with_simdjson()) {
            // simdjson found the piece invalid, or it holds something whose
            // reading it leaves to the strict scanner.
            runs.clear();
            unreadable = 0;
            ScanCounts counts;
            if (scan_history_archive_strictly(piece.text(), runs, &counts) != ScanResult::Read) {
                return false;
            }
            unreadable = counts.unreadable_elements;
        }
        return piece.last || runs.size() + unreadable != 0;
    }

private:
    dom::parser parser_;
    bool too_small_number_ = false;
    // One pool a member, as the strict scanner keeps them.
    util::TextPool task_ids_;
    util::TextPool sources_;
    util::TextPool task_names_;
    util::TextPool results_;
    util::TextPool result_codes_;
    util::TextPool precisions_;

    bool read_with_simdjson() {
        dom::element root;
        if (parser_.parse(piece.framed.data(), piece.length, false).get(root) != simdjson::SUCCESS) {
            return false;
        }
        dom::array elements;
        if (root.get_array().get(elements) != simdjson::SUCCESS) {
            return false;
        }
        too_small_number_ = false;
        for (const dom::element element : elements) {
            if (!read_element(element)) {
                return false;
            }
        }
        return !too_small_number_ || !may_hide_too_small_number(piece.text());
    }

    // Notes a number anywhere in `value` that may have been too small for a
    // double.
    void check_numbers(const dom::element& value) {
        switch (value.type()) {
            case dom::element_type::DOUBLE:
                if (std::fabs(value.get_double().value_unsafe()) < DBL_MIN) {
                    too_small_number_ = true;
                }
                break;
            case dom::element_type::ARRAY: {
                const dom::array items(value);
                for (const dom::element item : items) {
                    check_numbers(item);
                }
                break;
            }
            case dom::element_type::OBJECT: {
                const dom::object members(value);
                for (const dom::key_value_pair member : members) {
                    check_numbers(member.value);
                }
                break;
            }
            default:
                break;
        }
    }

    // One element, read by the strict scanner's rules (see its add_run):
    // a run when it is an object with a readable start and, if given, end;
    // otherwise counted as unreadable. False when the element is left to the
    // strict scanner.
    bool read_element(const dom::element& element) {
        dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            check_numbers(element);
            ++unreadable;
            return true;
        }
        std::array<dom::element, detail::MEMBER_SLOTS> values;
        std::array<bool, detail::MEMBER_SLOTS> given{};
        for (const dom::key_value_pair member : object) {
            // A later duplicate key wins.
            const Member slot = detail::member_of(member.key);
            values[slot] = member.value;
            given[slot] = true;
            check_numbers(member.value);
        }
        const auto text_of = [&](Member slot) -> std::optional<std::string_view> {
            if (!given[slot] || values[slot].type() != dom::element_type::STRING) {
                return std::nullopt;
            }
            return values[slot].get_string().value_unsafe();
        };
        detail::EndValue end;
        if (const std::optional<std::string_view> text = text_of(END)) {
            end = {detail::EndValue::TEXT, *text};
        } else if (given[END] && values[END].type() != dom::element_type::NULL_VALUE) {
            end.kind = detail::EndValue::OTHER;
        }
        const std::optional<detail::RunTimes> times = detail::read_run_times(text_of(START), end);
        if (!times) {
            ++unreadable;
            return true;
        }
        HistoryRecord& run = runs.emplace_back();
        run.start = times->start;
        run.end = times->end;
        if (given[DURATION]) {
            run.duration_seconds = duration_of(values[DURATION]);
        }
        // Details name the run itself and rarely repeat: not pooled.
        return assign_text(run.task_id, given[TASK_ID], values[TASK_ID], &task_ids_) &&
               assign_text(run.source, given[SOURCE], values[SOURCE], &sources_) &&
               assign_text(run.task_name, given[TASK_NAME], values[TASK_NAME], &task_names_) &&
               assign_text(run.result, given[RESULT], values[RESULT], &results_) &&
               assign_text(run.result_code, given[RESULT_CODE], values[RESULT_CODE],
                           &result_codes_) &&
               assign_text(run.details, given[DETAILS], values[DETAILS], nullptr) &&
               assign_text(run.precision, given[PRECISION], values[PRECISION], &precisions_);
    }

    static std::optional<double> duration_of(const dom::element& value) {
        switch (value.type()) {
            case dom::element_type::INT64:
                return static_cast<double>(value.get_int64().value_unsafe());
            case dom::element_type::UINT64:
                return static_cast<double>(value.get_uint64().value_unsafe());
            case dom::element_type::DOUBLE:
                return value.get_double().value_unsafe();
            case dom::element_type::STRING: {
                const std::string_view text = value.get_string().value_unsafe();
                if (text.empty()) {
                    return std::nullopt;
                }
                return read_duration_text(std::string(text));
            }
            default:
                return std::nullopt;
        }
    }

    // A member's text as the strict scanner gives it. False for a nested
    // value, whose text form the scanner takes from a document tree.
    static bool assign_text(SharedText& out, bool given, const dom::element& value,
                            util::TextPool* pool) {
        if (!given) {
            return true;
        }
        switch (value.type()) {
            case dom::element_type::NULL_VALUE:
                return true;
            case dom::element_type::STRING: {
                const std::string_view text = value.get_string().value_unsafe();
                out = pool ? pool->get(text) : SharedText(text);
                return true;
            }
            case dom::element_type::BOOL:
                out = value.get_bool().value_unsafe() ? "True" : "False";
                return true;
            case dom::element_type::INT64:
                out = std::to_string(value.get_int64().value_unsafe());
                return true;
            case dom::element_type::UINT64:
                out = std::to_string(value.get_uint64().value_unsafe());
                return true;
            case dom::element_type::DOUBLE:
                out = util::format_float(value.get_double().value_unsafe());
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

bool read_archive_in_pieces(ArchiveSource& source, std::size_t expected_size,
                            std::vector<HistoryRecord>& runs, ScanCounts* counts,
                            std::size_t piece_size) {
    PieceCutter cutter(source, piece_size);
    if (!cutter.open()) {
        return false;
    }
    const unsigned threads = piece_threads(expected_size / std::max<std::size_t>(piece_size, 1) + 1);
    std::vector<std::unique_ptr<PieceReader>> readers;
    for (unsigned worker = 0; worker < threads; ++worker) {
        readers.push_back(std::make_unique<PieceReader>(piece_size, expected_size));
    }
    const std::size_t kept_runs = runs.size();
    std::size_t unreadable = 0;
    std::atomic<bool> read_whole{true};
    run_in_piece_order(
        threads, [&](unsigned worker) { return cutter.next(readers[worker]->piece); },
        [&](unsigned worker) {
            if (readers[worker]->read()) {
                return true;
            }
            read_whole = false;
            return false;
        },
        [&](unsigned worker) {
            PieceReader& reader = *readers[worker];
            runs.insert(runs.end(), std::make_move_iterator(reader.runs.begin()),
                        std::make_move_iterator(reader.runs.end()));
            unreadable += reader.unreadable;
            return true;
        });
    if (!read_whole || !cutter.done() || cutter.gave_up()) {
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept_runs), runs.end());
        return false;
    }
    if (counts != nullptr) {
        counts->unreadable_elements = unreadable;
        counts->lost_numbers = 0;
    }
    return true;
}

}  // namespace planwarte::archive
