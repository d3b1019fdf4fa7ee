#include "planwarte/collectors/zcron_log.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "planwarte/collectors/zcron_ini.hpp"
#include "planwarte/util/parallel.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/shared_read.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::collectors {
namespace fs = std::filesystem;
namespace {

// Z-Cron logs grow to millions of lines, so the reader below works on the
// file's bytes as they are: no copy of the text, no line list, no string per
// line, and a record only for what becomes a run.

constexpr const char* STARTED = "Gestartet";
constexpr const char* FAILED = "Fehlgeschlagen";
constexpr const char* TIMER_DETAILS = "Z-Cron-Timer ausgelöst";
constexpr const char* PRECISION = "Startzeit exakt; Z-Cron protokolliert hier kein Auftragsende";
constexpr auto FAILURE_WINDOW = std::chrono::seconds(30);
using Started = ZcronLoggedStarts::Start;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A word of up to 16 bytes matched ignoring the case of ASCII letters (and
// only of those) by two masked 8-byte comparisons instead of byte by byte.
class CaselessWord {
public:
    explicit constexpr CaselessWord(std::string_view word) : size_(word.size()) {
        std::array<unsigned char, 16> bytes{};
        std::array<unsigned char, 16> fold{};
        for (std::size_t i = 0; i < word.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(word[i]);
            // Setting bit 5 turns an upper-case ASCII letter into its lower
            // case and leaves the lower case as it is; nothing else becomes a
            // lower-case letter that way.
            if (word[i] >= 'a' && word[i] <= 'z') fold[i] = 0x20;
        }
        for (std::size_t half = 0; half < 2; ++half) {
            std::array<unsigned char, 8> b{};
            std::array<unsigned char, 8> f{};
            for (std::size_t i = 0; i < 8; ++i) {
                b[i] = bytes[8 * half + i];
                f[i] = fold[8 * half + i];
            }
            pattern_[half] = std::bit_cast<std::uint64_t>(b);
            fold_[half] = std::bit_cast<std::uint64_t>(f);
        }
    }

    std::size_t size() const { return size_; }

    // True when the word stands in `text` at `pos`.
    bool at(std::string_view text, std::size_t pos) const {
        if (pos > text.size() || text.size() - pos < size_) return false;
        const char* from = text.data() + pos;
        std::uint64_t low = 0;
        std::memcpy(&low, from, std::min<std::size_t>(size_, 8));
        if ((low | fold_[0]) != pattern_[0]) return false;
        if (size_ <= 8) return true;
        std::uint64_t high = 0;
        std::memcpy(&high, from + 8, size_ - 8);
        return (high | fold_[1]) == pattern_[1];
    }

private:
    std::size_t size_;
    std::uint64_t pattern_[2] = {};
    std::uint64_t fold_[2] = {};
};

constexpr CaselessWord TIMER("timer:");
constexpr CaselessWord JOB("job:");
constexpr CaselessWord BATCHJOB("batchjob");
constexpr CaselessWord FEHLER("fehler");
constexpr CaselessWord FEHLGESCHLAGEN("fehlgeschlagen");
constexpr CaselessWord NICHT_GEFUNDEN("nicht gefunden");
constexpr CaselessWord ERROR_WORD("error");
constexpr CaselessWord ABBRUCH("abbruch");

// Bit c is set for every ASCII white-space character c: TAB, LF, VT, FF, CR,
// FS, GS, RS, US and the blank.
constexpr std::uint64_t ASCII_SPACES = (0x1FULL << 0x09) | (0x1FULL << 0x1C);

// Byte length of the white-space character at `pos`, 0 for none. ASCII is
// decided here; anything else goes to the Unicode rules.
std::size_t space_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return c <= 0x20 && ((ASCII_SPACES >> c) & 1) ? 1 : 0;
    return zcron_space_length(text, pos);
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const std::size_t length = zcron_space_length(text, pos);
            if (length == 0) break;
            pos += length;
        } else if (c <= 0x20 && ((ASCII_SPACES >> c) & 1)) {
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// The digit run at `pos`, empty when no digit is there.
std::string_view digits_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end == pos ? std::string_view() : text.substr(pos, end - pos);
}

// "dd<sep>dd<sep>dd" at `pos`, the three numbers; false when not there.
bool three_pairs(std::string_view text, std::size_t pos, char sep, int (&values)[3]) {
    if (pos + 8 > text.size() || text[pos + 2] != sep || text[pos + 5] != sep) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char high = text[pos + 3 * i];
        const char low = text[pos + 3 * i + 1];
        if (!is_digit(high) || !is_digit(low)) return false;
        values[i] = (high - '0') * 10 + (low - '0');
    }
    return true;
}

// The date of a log line, remembered between lines: a log holds thousands
// of lines of the same day, and the calendar check is the costly part.
class DateCache {
public:
    // Midnight of "DD.MM.YY" in the first eight bytes of `line` (at least
    // eight long); nullopt when they hold no possible date.
    OptionalDateTime midnight(std::string_view line) {
        std::uint64_t key = 0;
        std::memcpy(&key, line.data(), sizeof key);
        if (!filled_ || key != key_) {
            key_ = key;
            filled_ = true;
            int date[3];
            value_ = std::nullopt;
            if (three_pairs(line, 0, '.', date)) {
                const int year = date[2] >= 69 ? 1900 + date[2] : 2000 + date[2];
                value_ = util::make_datetime(year, date[1], date[0]);
            }
        }
        return value_;
    }

private:
    std::uint64_t key_ = 0;
    bool filled_ = false;
    OptionalDateTime value_;
};

struct Stamp {
    LocalDateTime time;
    std::size_t message;  // where the message starts
};

std::optional<Stamp> read_stamp(std::string_view line, DateCache& dates) {
    // Date, one white-space character, time, two white-space characters.
    if (line.size() < 19) return std::nullopt;
    const OptionalDateTime day = dates.midnight(line);
    if (!day) return std::nullopt;
    std::size_t pos = skip_spaces(line, 8);
    if (pos == 8) return std::nullopt;
    int time[3];
    if (!three_pairs(line, pos, ':', time) || time[0] > 23 || time[1] > 59 || time[2] > 59) {
        return std::nullopt;
    }
    pos += 8;
    for (int i = 0; i < 2; ++i) {
        const std::size_t length = space_length(line, pos);
        if (length == 0) return std::nullopt;
        pos += length;
    }
    return Stamp{*day + std::chrono::seconds(time[0] * 3600 + time[1] * 60 + time[2]), pos};
}

// The digits after "Timer: Job:" at the start of the message.
std::string_view timer_digits(std::string_view message) {
    if (!TIMER.at(message, 0)) return {};
    const std::size_t pos = skip_spaces(message, TIMER.size());
    if (!JOB.at(message, pos)) return {};
    return digits_at(message, skip_spaces(message, pos + JOB.size()));
}

// The digits after the first "Job:" or "BatchJob" that has any. Each word
// has one "j", so only the places of a "j" need a look. "BatchJob" starts
// five bytes before its "j" and "batch" holds no "j", so checking it before
// "Job:" at each "j" keeps the order in which the words start.
std::string_view referenced_digits(std::string_view message) {
    for (std::size_t j = 0; j < message.size(); ++j) {
        if (message[j] != 'j' && message[j] != 'J') continue;
        if (j >= 5 && BATCHJOB.at(message, j - 5)) {
            const std::string_view digits = digits_at(message, skip_spaces(message, j + 3));
            if (!digits.empty()) return digits;
        }
        if (JOB.at(message, j)) {
            const std::string_view digits =
                digits_at(message, skip_spaces(message, j + JOB.size()));
            if (!digits.empty()) return digits;
        }
    }
    return {};
}

bool has_failure_word(std::string_view message) {
    for (std::size_t pos = 0; pos < message.size(); ++pos) {
        switch (ascii_lower(message[pos])) {
            case 'f':
                if (FEHLER.at(message, pos) || FEHLGESCHLAGEN.at(message, pos)) return true;
                break;
            case 'n':
                if (NICHT_GEFUNDEN.at(message, pos)) return true;
                break;
            case 'e':
                if (ERROR_WORD.at(message, pos)) return true;
                break;
            case 'a':
                if (ABBRUCH.at(message, pos)) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

// The digits without leading zeros; "0" for zeros only.
std::string_view without_leading_zeros(std::string_view digits) {
    std::size_t first = 0;
    while (first + 1 < digits.size() && digits[first] == '0') ++first;
    return digits.substr(first);
}

// The eight bytes at `from` with the high bit set in each byte >= 0x80 and,
// with `below_blank`, in each byte < 0x20. Subtracting 0x20 sets the high bit
// of a byte below 0x20; the borrow out of such a byte may mark the bytes
// above it as well, but the lowest marked byte is always a true one.
std::uint64_t marked_bytes(const char* from, bool below_blank) {
    std::uint64_t word = 0;
    std::memcpy(&word, from, sizeof word);
    const std::uint64_t low = below_blank ? word - 0x2020202020202020ULL : 0;
    return (word | low) & 0x8080808080808080ULL;
}

// True when the bytes are well-formed UTF-8; the same rules as
// util::is_valid_utf8, but runs of ASCII are passed 32 bytes at a time.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char* from = bytes.data() + pos;
        if (pos + 32 <= bytes.size() &&
            (marked_bytes(from, false) | marked_bytes(from + 8, false) |
             marked_bytes(from + 16, false) | marked_bytes(from + 24, false)) == 0) {
            pos += 32;
            continue;
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = util::utf8_sequence_length(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// Where the line that starts at `pos` ends, and where the next one starts.
// `text` is well-formed UTF-8; its line breaks are LF, CR, CR LF, VT, FF,
// FS, GS, RS, NEL, LS and PS.
struct LineEnd {
    std::size_t end;
    std::size_t next;
};

LineEnd find_line_end(std::string_view text, std::size_t pos) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    while (pos < size) {
        // Every line break starts with a byte below 0x20 or above 0x7F; pass
        // sixteen bytes at a time while there is none.
        if constexpr (std::endian::native == std::endian::little) {
            while (pos + 16 <= size) {
                const std::uint64_t first = marked_bytes(text.data() + pos, true);
                const std::uint64_t second = marked_bytes(text.data() + pos + 8, true);
                if ((first | second) == 0) {
                    pos += 16;
                    continue;
                }
                pos += first != 0 ? static_cast<std::size_t>(std::countr_zero(first)) / 8
                                  : 8 + static_cast<std::size_t>(std::countr_zero(second)) / 8;
                break;
            }
            // The skip may end exactly at the end of the text: there is no
            // byte at `pos` then, only memory of whoever owns what follows.
            if (pos == size) break;
        }
        const unsigned char c = bytes[pos];
        if ((c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E)) {
            const bool crlf = c == '\r' && pos + 1 < size && bytes[pos + 1] == '\n';
            return {pos, pos + (crlf ? 2 : 1)};
        }
        if (c == 0xC2 && pos + 1 < size && bytes[pos + 1] == 0x85) return {pos, pos + 2};
        if (c == 0xE2 && pos + 2 < size && bytes[pos + 1] == 0x80 &&
            (bytes[pos + 2] == 0xA8 || bytes[pos + 2] == 0xA9)) {
            return {pos, pos + 3};
        }
        ++pos;
    }
    return {size, size};
}

// The starts of one job by time, one entry per distinct time: the number of
// the latest start logged at that time. Entries are nearly always appended;
// a log out of order moves entries, and one far out of order moves the job
// to a tree so that no log can make the reading quadratic. `time_of` gives
// the time of a start by its number, in ticks.
class JobTimes {
public:
    // Records start `index` at `time`. Gives the start logged latest at
    // that time before, nullopt when the job was not logged at that time yet.
    std::optional<std::uint32_t> add(std::int64_t time, std::uint32_t index, const auto& time_of) {
        if (tree_) {
            auto [it, fresh] = tree_->try_emplace(time, index);
            if (fresh) return std::nullopt;
            return std::exchange(it->second, index);
        }
        if (latest_.empty() || last_ < time) {
            latest_.push_back(index);
            last_ = time;
            return std::nullopt;
        }
        const auto it =
            std::lower_bound(latest_.begin(), latest_.end(), time,
                             [&](std::uint32_t i, std::int64_t t) { return time_of(i) < t; });
        if (time_of(*it) == time) {
            return std::exchange(*it, index);
        }
        if (latest_.end() - it > MAX_SHIFT) {
            tree_ = std::make_unique<std::map<std::int64_t, std::uint32_t>>();
            for (const std::uint32_t i : latest_) tree_->emplace_hint(tree_->end(), time_of(i), i);
            tree_->emplace(time, index);
            latest_ = {};
            return std::nullopt;
        }
        latest_.insert(it, index);
        return std::nullopt;
    }

    // The latest start logged at a time in [from, to]; nullopt when none.
    std::optional<std::uint32_t> latest_between(std::int64_t from, std::int64_t to,
                                                const auto& time_of) const {
        // Times are whole seconds, so the window holds at most 61 entries.
        std::optional<std::uint32_t> latest;
        const auto take = [&](std::uint32_t i) {
            if (!latest || i > *latest) latest = i;
        };
        if (tree_) {
            for (auto it = tree_->lower_bound(from); it != tree_->end() && it->first <= to; ++it) {
                take(it->second);
            }
            return latest;
        }
        auto it = std::lower_bound(latest_.begin(), latest_.end(), from,
                                   [&](std::uint32_t i, std::int64_t t) { return time_of(i) < t; });
        for (; it != latest_.end() && time_of(*it) <= to; ++it) take(*it);
        return latest;
    }

    static std::int64_t ticks(LocalDateTime time) { return time.time_since_epoch().count(); }

private:
    static constexpr std::ptrdiff_t MAX_SHIFT = 1024;
    std::vector<std::uint32_t> latest_;
    std::int64_t last_ = 0;  // the time of latest_.back()
    std::unique_ptr<std::map<std::int64_t, std::uint32_t>> tree_;
};

// The text of one log file in memory, ready to be read: its bytes where
// they are UTF-8 already (without a leading byte order mark), else a decoded
// copy. Never moved once `text` is set, as `text` may point into the object.
struct LogText {
    std::string decoded;  // the text of bytes in another encoding
    std::string_view text;

    void prepare(std::string_view file_bytes) {
        const std::string_view utf8 = util::strip_utf8_bom(file_bytes);
        if (!util::utf16_bom_order(file_bytes) && is_valid_utf8(utf8)) {
            text = utf8;
        } else {
            decoded = decode_zcron_text(file_bytes);
            text = decoded;
        }
    }
};

// The log is read in pieces side by side; a piece is a run of whole lines of
// one file. Each thread gets several, so that threads whose pieces go quickly
// take over more of the rest, but none so small that handing it out costs
// more than reading it.
constexpr std::size_t MIN_PIECE_BYTES = 64 * 1024;
constexpr std::size_t PIECES_PER_THREAD = 4;

// The files' texts cut into pieces at line boundaries, in log order.
std::vector<std::string_view> split_into_pieces(const std::vector<LogText>& logs,
                                                unsigned threads) {
    std::size_t total = 0;
    for (const LogText& log : logs) total += log.text.size();
    const std::size_t size =
        std::max(MIN_PIECE_BYTES, total / (std::size_t{threads} * PIECES_PER_THREAD));
    std::vector<std::string_view> pieces;
    for (const LogText& log : logs) {
        const std::string_view text = log.text;
        std::size_t pos = 0;
        while (text.size() - pos > size) {
            // Whatever byte `pos + size` is, the first line break from there
            // on is one of the text's (UTF-8 never hides one inside another
            // character), and a CR LF is passed whole from either byte, so
            // the piece ends where a line of the whole text ends.
            const std::size_t end = find_line_end(text, pos + size).next;
            pieces.push_back(text.substr(pos, end - pos));
            pos = end;
        }
        if (pos < text.size()) pieces.push_back(text.substr(pos));
    }
    return pieces;
}

// Copies of texts that stay where they are while more are added, in blocks
// that are filled one after the other instead of one growing string, which
// would copy all texts again each time it grows.
class TextStore {
public:
    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > free_) {
            const std::size_t size = std::max(BLOCK_BYTES, text.size());
            blocks_.emplace_back(new char[size]);
            next_ = blocks_.back().get();
            free_ = size;
        }
        std::memcpy(next_, text.data(), text.size());
        const std::string_view kept(next_, text.size());
        next_ += text.size();
        free_ -= text.size();
        return kept;
    }

private:
    static constexpr std::size_t BLOCK_BYTES = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

// What one piece of the log holds, read without knowing the pieces before it:
// its starts with jobs numbered within the piece, and its failure lines.
struct PieceStarts {
    struct Failure {
        std::uint32_t before;  // how many of the piece's starts were logged before it
        std::uint32_t job;     // index into `jobs`
        LocalDateTime time;
        std::string_view message;  // kept in `messages`
    };

    std::vector<Started> starts;    // job: index into `jobs`
    std::vector<std::string> jobs;  // job numbers, leading zeros dropped
    std::vector<Failure> failures;  // in the order they were logged
    // The failure messages: the text they come from is gone by the time the
    // pieces are linked.
    TextStore messages;
};

// Reads pieces of the log, each in one piece of text or several in a row;
// one reader per thread.
class PieceReader {
public:
    // Reads the lines of `text` into `piece`, after those read into it before.
    void read(std::string_view text, PieceStarts& piece) {
        for (std::size_t pos = 0; pos < text.size();) {
            const LineEnd end = find_line_end(text, pos);
            read_line(text.substr(pos, end.end - pos), piece);
            pos = end.next;
        }
    }

    // Ends the piece; the next one numbers its jobs afresh.
    void finish(const PieceStarts& piece) {
        for (const std::string& number : piece.jobs) {
            if (number.size() <= 4) small_jobs_[small_value(number)] = 0;
        }
        other_jobs_.clear();
    }

private:
    void read_line(std::string_view line, PieceStarts& piece) {
        const auto stamp = read_stamp(line, dates_);
        if (!stamp) return;
        const std::string_view message = line.substr(stamp->message);
        if (const std::string_view digits = timer_digits(message); !digits.empty()) {
            piece.starts.push_back({stamp->time, job_index(digits, piece), 0});
            return;
        }
        const std::string_view digits = referenced_digits(message);
        if (digits.empty() || !has_failure_word(message)) return;
        piece.failures.push_back({static_cast<std::uint32_t>(piece.starts.size()),
                                  job_index(digits, piece), stamp->time,
                                  piece.messages.keep(message)});
    }

    static std::size_t small_value(std::string_view number) {
        std::size_t value = 0;
        for (const char c : number) value = value * 10 + static_cast<std::size_t>(c - '0');
        return value;
    }

    // Job numbers are kept once each; short ones, by far the usual kind, are
    // found by their value without building a string.
    std::uint32_t job_index(std::string_view digits, PieceStarts& piece) {
        const std::string_view number = without_leading_zeros(digits);
        const auto next = static_cast<std::uint32_t>(piece.jobs.size());
        if (number.size() <= 4) {
            std::uint32_t& slot = small_jobs_[small_value(number)];
            if (slot == 0) {
                piece.jobs.emplace_back(number);
                slot = next + 1;
            }
            return slot - 1;
        }
        const auto [found, fresh] = other_jobs_.try_emplace(std::string(number), next);
        if (fresh) piece.jobs.emplace_back(number);
        return found->second;
    }

    DateCache dates_;
    std::vector<std::uint32_t> small_jobs_ = std::vector<std::uint32_t>(10000);  // index + 1
    std::unordered_map<std::string, std::uint32_t> other_jobs_;
};

// A start line takes at least 31 bytes; room for that many starts costs
// nothing where it stays unused, while growing the list step by step would
// copy it again and again.
void reserve_starts(PieceStarts& piece, std::uint64_t bytes) {
    constexpr std::uint64_t HINT_LIMIT = 256 << 20;  // a size hint may be absurd
    piece.starts.reserve(static_cast<std::size_t>(std::min(bytes, HINT_LIMIT) / 31 + 1));
}

// Reads log files, each into a piece of its own, through a buffer that
// serves all the files it reads, so that a file never needs memory of its
// size; one reader per thread.
class LogFileReader {
public:
    // Reads the file into `piece` (empty before). An unreadable file leaves
    // it empty.
    void read(const fs::path& path, PieceStarts& piece) {
        switch (read_in_pieces(path, piece)) {
            case Outcome::read:
                break;
            case Outcome::unreadable:
                lines_.finish(piece);
                piece = PieceStarts{};
                break;
            case Outcome::other_encoding: {
                lines_.finish(piece);
                piece = PieceStarts{};
                const auto bytes = util::read_shared_bytes(path);
                if (!bytes) break;
                const std::string text = decode_zcron_text(*bytes);
                reserve_starts(piece, text.size());
                lines_.read(text, piece);
                break;
            }
        }
        lines_.finish(piece);
    }

private:
    enum class Outcome { read, unreadable, other_encoding };

    // The buffer is cut after its last LF, which ends a line whatever comes
    // before it, and the rest is carried over to the next read. The pieces
    // cut that way are well-formed UTF-8 exactly when the whole file is;
    // any other file is read whole and decoded instead.
    Outcome read_in_pieces(const fs::path& path, PieceStarts& piece) {
        auto file = util::SharedFileReader::open(path);
        // Z-Cron may be rotating the file; the next scan reads it.
        if (!file) return Outcome::unreadable;
        reserve_starts(piece, file->size_hint());
        // A few pages that stay in the processor's cache, whatever the size
        // of the file.
        if (buffer_.empty()) buffer_.resize(64 * 1024);
        std::size_t filled = 0;  // bytes in the buffer
        bool first = true;       // whether the buffer holds the start of the file
        for (bool at_end = false; !at_end;) {
            // A line longer than the buffer makes it grow.
            if (filled == buffer_.size()) buffer_.resize(2 * buffer_.size());
            const auto got = file->read(buffer_.data() + filled, buffer_.size() - filled);
            if (!got) return Outcome::unreadable;
            at_end = *got == 0;
            filled += *got;
            const std::string_view text(buffer_.data(), filled);
            // The first bytes tell the encoding; three of them are enough.
            if (first && filled < 3 && !at_end) continue;
            std::size_t begin = 0;
            if (first) {
                if (util::utf16_bom_order(text)) return Outcome::other_encoding;
                begin = text.size() - util::strip_utf8_bom(text).size();
            }
            const std::size_t cut = at_end ? filled : text.rfind('\n') + 1;
            if (cut == 0) continue;  // no line ends in the buffer yet
            const std::string_view lines = text.substr(begin, cut - begin);
            if (!is_valid_utf8(lines)) return Outcome::other_encoding;
            lines_.read(lines, piece);
            first = false;
            std::memmove(buffer_.data(), buffer_.data() + cut, filled - cut);
            filled -= cut;
        }
        return Outcome::read;
    }

    PieceReader lines_;
    std::string buffer_;
};

// Joins the pieces, in log order, into one list of starts: job numbers of the
// whole log, repeats and failures marked across pieces and files. Starts are
// numbered across all pieces in the order logged.
class StartLinker {
public:
    explicit StartLinker(std::size_t pieces) {
        logged_.pieces.reserve(pieces);
        piece_begin_.reserve(pieces);
    }

    // Links the next piece.
    void link(PieceStarts& piece) {
        remap_.clear();
        for (const std::string& number : piece.jobs) remap_.push_back(job_index(number));
        piece_begin_.push_back(linked_);
        std::vector<Started>& starts = logged_.pieces.emplace_back(std::move(piece.starts));
        const auto count = static_cast<std::uint32_t>(starts.size());
        auto failure = piece.failures.begin();
        const auto fail = [&] {
            mark_failed(remap_[failure->job], failure->time, failure->message);
            ++failure;
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            while (failure != piece.failures.end() && failure->before == i) fail();
            Started& start = starts[i];
            start.job = remap_[start.job];
            add_start(linked_++, start);
        }
        while (failure != piece.failures.end()) fail();
    }

    ZcronLoggedStarts finish() { return std::move(logged_); }

private:
    // The start of that number; only starts linked already have one.
    Started& start(std::uint32_t index) {
        std::size_t piece = piece_begin_.size() - 1;
        if (index < piece_begin_.back()) {
            piece = static_cast<std::size_t>(
                std::upper_bound(piece_begin_.begin(), piece_begin_.end(), index) -
                piece_begin_.begin() - 1);
        }
        return logged_.pieces[piece][index - piece_begin_[piece]];
    }

    std::int64_t ticks_of(std::uint32_t index) { return JobTimes::ticks(start(index).time); }

    // Z-Cron logs in time order. As long as every job's starts come in time
    // order, a job's latest start tells all that is needed: a start at the
    // same time is a repeat, and a failure belongs to that start or to none.
    // Only a log out of order, or a failure that reaches back behind the
    // latest start, needs the starts of each job by time: `indexed_`.
    void add_start(std::uint32_t index, Started& started) {
        const std::int64_t ticks = JobTimes::ticks(started.time);
        const auto time_of = [this](std::uint32_t i) { return ticks_of(i); };
        JobState& state = jobs_[started.job];
        std::optional<std::uint32_t> before;  // the same start logged earlier
        if (indexed_) {
            before = state.times.add(ticks, index, time_of);
        } else if (state.latest == NONE || state.latest_ticks < ticks) {
            state.latest = index;
            state.latest_ticks = ticks;
        } else if (state.latest_ticks == ticks) {
            before = std::exchange(state.latest, index);
        } else {
            build_index(index);
            before = state.times.add(ticks, index, time_of);
        }
        if (before) {
            started.outcome = ZcronLoggedStarts::REPEATED;
            first_logged_.emplace(index, surviving(*before));
        }
    }

    // The start that stands for `index` in the history: itself, or for a
    // repeated start the first one logged with its job and time.
    std::uint32_t surviving(std::uint32_t index) {
        if (start(index).outcome != ZcronLoggedStarts::REPEATED) return index;
        return first_logged_.at(index);
    }

    // Indexes the starts before `end`; later ones are indexed as they come.
    void build_index(std::uint32_t end) {
        indexed_ = true;
        const auto time_of = [this](std::uint32_t i) { return ticks_of(i); };
        std::uint32_t index = 0;
        for (const std::vector<Started>& piece : logged_.pieces) {
            for (const Started& started : piece) {
                if (index == end) return;
                jobs_[started.job].times.add(JobTimes::ticks(started.time), index++, time_of);
            }
        }
    }

    // The latest start of `job` logged at a time in [from, to], if any.
    std::optional<std::uint32_t> latest_between(std::uint32_t job, std::int64_t from,
                                                std::int64_t to) {
        const JobState& state = jobs_[job];
        if (!indexed_) {
            if (state.latest == NONE || state.latest_ticks < from) return std::nullopt;
            if (state.latest_ticks <= to) return state.latest;
            build_index(linked_);
        }
        return state.times.latest_between(from, to,
                                          [this](std::uint32_t i) { return ticks_of(i); });
    }

    // The failure belongs to the latest start of that job close to it; older
    // starts of the same job were handed over long before. When that start
    // is a rotated log's repeat of one logged before, the failure marks the
    // first of them, the one that becomes the run: the failure line may be
    // in the newer file only, or in both.
    void mark_failed(std::uint32_t job, LocalDateTime time, std::string_view message) {
        const auto latest = latest_between(job, JobTimes::ticks(time - FAILURE_WINDOW),
                                           JobTimes::ticks(time + FAILURE_WINDOW));
        if (!latest) return;
        std::uint32_t& outcome = start(surviving(*latest)).outcome;
        if (outcome == 0) {
            logged_.failures.emplace_back(message);
            outcome = static_cast<std::uint32_t>(logged_.failures.size());
        } else {
            logged_.failures[outcome - 1] = message;
        }
    }

    // The log's index of a job number (leading zeros dropped already).
    std::uint32_t job_index(std::string_view number) {
        if (number.size() <= 4) {
            std::size_t value = 0;
            for (const char c : number) value = value * 10 + static_cast<std::size_t>(c - '0');
            std::uint32_t& slot = small_jobs_[value];
            if (slot == 0) slot = new_job(number) + 1;
            return slot - 1;
        }
        const auto found = other_jobs_.find(std::string(number));
        if (found != other_jobs_.end()) return found->second;
        const std::uint32_t index = new_job(number);
        other_jobs_.emplace(std::string(number), index);
        return index;
    }

    std::uint32_t new_job(std::string_view number) {
        logged_.jobs.emplace_back(number);
        jobs_.emplace_back();
        return static_cast<std::uint32_t>(logged_.jobs.size() - 1);
    }

    static constexpr std::uint32_t NONE = UINT32_MAX;

    struct JobState {
        std::uint32_t latest = NONE;  // the job's last logged start
        std::int64_t latest_ticks = 0;
        JobTimes times;  // used once indexed_
    };

    ZcronLoggedStarts logged_;
    std::vector<std::uint32_t> piece_begin_;  // the number of each piece's first start
    std::uint32_t linked_ = 0;                // starts linked so far
    std::vector<std::uint32_t> remap_;        // the piece's job indices as the log's
    // Each repeated start's first logged start; repeats are few (the overlap
    // of rotated logs), so they need no room in every start.
    std::unordered_map<std::uint32_t, std::uint32_t> first_logged_;
    std::vector<JobState> jobs_;  // by job index
    bool indexed_ = false;
    std::vector<std::uint32_t> small_jobs_ = std::vector<std::uint32_t>(10000);  // index + 1
    std::unordered_map<std::string, std::uint32_t> other_jobs_;
};

// The pieces, read in log order, as one list of starts.
ZcronLoggedStarts link_pieces(std::vector<PieceStarts>& pieces) {
    StartLinker linker(pieces.size());
    for (PieceStarts& piece : pieces) linker.link(piece);
    return linker.finish();
}

// `threads`, but no more than there are tasks, and at least one.
unsigned team_size(unsigned threads, std::size_t tasks) {
    return static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, std::max(threads, 1U)));
}

// `read(i, reader)` for every i below `count` on the team, each thread with
// a Reader of its own.
template <typename Reader>
void read_side_by_side(util::ThreadTeam& team, std::size_t count, const auto& read) {
    util::WorkQueue queue(count);
    team.run([&](unsigned) {
        Reader reader;
        for (std::size_t i = 0; queue.take(i);) read(i, reader);
    });
}

// The smallest page size of the systems this runs on.
constexpr std::size_t PAGE_BYTES = 4096;

// Writes a byte into every page of [from, from + size), storage that holds
// no object yet.
void touch_pages(unsigned char* from, std::size_t size) {
    volatile unsigned char* bytes = from;
    for (std::size_t i = 0; i < size; i += PAGE_BYTES) bytes[i] = 0;
}

// The texts of runs as one thread hands them out. Its runs share them, but
// they are not shared with the runs of other threads, whose copies would
// otherwise all count references in the same few places of memory.
class RunTexts {
public:
    RunTexts(const std::vector<std::string>& numbers, const std::vector<const ZcronJobRef*>& refs)
        : numbers_(numbers), refs_(refs), names_(numbers.size()) {}

    struct Names {
        SharedText task_id;
        SharedText name;
    };

    // The task id and name of the job of that index.
    const Names& names(std::uint32_t job) {
        std::optional<Names>& names = names_[job];
        if (!names) {
            if (const ZcronJobRef* ref = refs_[job]) {
                names = Names{ref->task_id, ref->name};
            } else {
                names = Names{"zcron:" + numbers_[job], "Job " + numbers_[job]};
            }
        }
        return *names;
    }

    const SharedText source = SOURCE_ZCRON;
    const SharedText started = STARTED;
    const SharedText failed = FAILED;
    const SharedText timer_details = TIMER_DETAILS;
    const SharedText precision = PRECISION;

private:
    const std::vector<std::string>& numbers_;
    const std::vector<const ZcronJobRef*>& refs_;
    std::vector<std::optional<Names>> names_;  // by job index, made on first use
};

}  // namespace

std::optional<ZcronLogLine> parse_zcron_log_line(std::string_view line) {
    DateCache dates;
    const auto stamp = read_stamp(line, dates);
    if (!stamp) return std::nullopt;
    return ZcronLogLine{stamp->time, std::string(line.substr(stamp->message))};
}

std::optional<std::string> zcron_timer_job(std::string_view message) {
    const std::string_view digits = timer_digits(message);
    if (digits.empty()) return std::nullopt;
    return zcron_job_number(digits);
}

std::optional<std::string> zcron_referenced_job(std::string_view message) {
    const std::string_view digits = referenced_digits(message);
    if (digits.empty()) return std::nullopt;
    return zcron_job_number(digits);
}

bool zcron_reports_failure(std::string_view message) { return has_failure_word(message); }

std::vector<fs::path> zcron_log_files(const fs::path& data_dir) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(data_dir, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        std::string name = util::path_to_utf8(it->path().filename());
        for (char& c : name) c = ascii_lower(c);
        const bool numbered = name.size() == 10 && name.starts_with("z-cron.") &&
                              std::all_of(name.begin() + 7, name.end(), is_digit);
        if (name != "z-cron.log" && !numbered) continue;
        const auto modified = fs::last_write_time(it->path(), entry_error);
        if (entry_error) continue;
        found.emplace_back(modified, it->path());
    }
    // Name order first so that files of equal age come in a fixed order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

unsigned zcron_reader_threads() { return util::processor_threads(); }

ZcronLoggedStarts read_zcron_logs(const fs::path& data_dir, unsigned threads) {
    // One list across all files: a failure line may follow its start in the
    // next file when Z-Cron rotated the log in between. Each file is one piece.
    const std::vector<fs::path> files = zcron_log_files(data_dir);
    std::vector<PieceStarts> pieces(files.size());
    util::ThreadTeam team(team_size(threads, files.size()));
    read_side_by_side<LogFileReader>(team, files.size(), [&](std::size_t i, LogFileReader& reader) {
        reader.read(files[i], pieces[i]);
    });
    return link_pieces(pieces);
}

ZcronLoggedStarts read_zcron_log_bytes(const std::vector<std::string_view>& files,
                                       unsigned threads) {
    std::size_t bytes = 0;
    for (const std::string_view file : files) bytes += file.size();
    util::ThreadTeam team(team_size(threads, files.size() + bytes / MIN_PIECE_BYTES));
    std::vector<LogText> logs(files.size());
    util::WorkQueue queue(files.size());
    team.run([&](unsigned) {
        for (std::size_t i = 0; queue.take(i);) logs[i].prepare(files[i]);
    });
    // The bytes are in memory already, so a large file is read in several
    // pieces side by side.
    const std::vector<std::string_view> texts = split_into_pieces(logs, team.size());
    std::vector<PieceStarts> pieces(texts.size());
    read_side_by_side<PieceReader>(team, texts.size(), [&](std::size_t i, PieceReader& reader) {
        reserve_starts(pieces[i], texts[i].size());
        reader.read(texts[i], pieces[i]);
        reader.finish(pieces[i]);
    });
    return link_pieces(pieces);
}

std::vector<HistoryRecord> zcron_history(const ZcronLoggedStarts& logged,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff, unsigned threads) {
    // Rotated logs repeat lines of their predecessor; the first one counts.
    const auto counts = [&](const Started& start) {
        return start.outcome != ZcronLoggedStarts::REPEATED && start.time >= cutoff;
    };
    // The starts in blocks that the threads take one at a time: first each
    // block's count of runs, then its runs, into the slice of the result
    // that the counts of the blocks before it leave for it.
    struct Block {
        const std::vector<Started>* piece;
        std::size_t begin;
        std::size_t end;
        std::size_t first_run = 0;
    };
    constexpr std::size_t BLOCK_STARTS = 2048;
    std::vector<Block> blocks;
    for (const std::vector<Started>& piece : logged.pieces) {
        for (std::size_t begin = 0; begin < piece.size(); begin += BLOCK_STARTS) {
            blocks.push_back({&piece, begin, std::min(piece.size(), begin + BLOCK_STARTS)});
        }
    }
    util::ThreadTeam team(team_size(threads, blocks.size()));
    std::vector<std::size_t> block_runs(blocks.size());
    {
        util::WorkQueue queue(blocks.size());
        team.run([&](unsigned) {
            for (std::size_t i = 0; queue.take(i);) {
                const auto first = blocks[i].piece->begin();
                block_runs[i] = static_cast<std::size_t>(
                    std::count_if(first + static_cast<std::ptrdiff_t>(blocks[i].begin),
                                  first + static_cast<std::ptrdiff_t>(blocks[i].end), counts));
            }
        });
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].first_run = total;
        total += block_runs[i];
    }

    std::vector<const ZcronJobRef*> refs;
    refs.reserve(logged.jobs.size());
    for (const std::string& number : logged.jobs) {
        const auto job = jobs.find(number);
        refs.push_back(job != jobs.end() ? &job->second : nullptr);
    }
    const auto make = [&](HistoryRecord& run, const Started& start, RunTexts& texts) {
        const RunTexts::Names& names = texts.names(start.job);
        run.start = start.time;
        run.task_id = names.task_id;
        run.source = texts.source;
        run.task_name = names.name;
        run.result = start.outcome == 0 ? texts.started : texts.failed;
        run.details = start.outcome == 0 ? texts.timer_details
                                         : SharedText(logged.failures[start.outcome - 1]);
        run.precision = texts.precision;
    };

    std::vector<HistoryRecord> runs;
    runs.reserve(total);
    if (team.size() == 1) {
        RunTexts texts(logged.jobs, refs);
        for (const std::vector<Started>& piece : logged.pieces) {
            for (const Started& start : piece) {
                if (counts(start)) make(runs.emplace_back(), start, texts);
            }
        }
        return runs;
    }
    {
        // Fresh memory gets its pages one page fault at a time, on the first
        // write to each, and for this many records the faults cost more than
        // making the records. The system serves the faults of several
        // threads side by side, so the team touches every page before one
        // thread makes the records there (the vector's resize) and the team
        // fills them in.
        constexpr std::size_t SLICE_BYTES = 256 * PAGE_BYTES;
        auto* const room = reinterpret_cast<unsigned char*>(runs.data());
        const std::size_t bytes = total * sizeof(HistoryRecord);
        util::WorkQueue queue((bytes + SLICE_BYTES - 1) / SLICE_BYTES);
        team.run([&](unsigned) {
            for (std::size_t i = 0; queue.take(i);) {
                const std::size_t from = i * SLICE_BYTES;
                touch_pages(room + from, std::min(SLICE_BYTES, bytes - from));
            }
        });
    }
    runs.resize(total);
    util::WorkQueue queue(blocks.size());
    team.run([&](unsigned) {
        RunTexts texts(logged.jobs, refs);
        for (std::size_t i = 0; queue.take(i);) {
            const Block& block = blocks[i];
            std::size_t next = block.first_run;
            for (std::size_t s = block.begin; s < block.end; ++s) {
                const Started& start = (*block.piece)[s];
                if (counts(start)) make(runs[next++], start, texts);
            }
        }
    });
    return runs;
}

std::vector<HistoryRecord> zcron_history(const fs::path& data_dir,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff, unsigned threads) {
    return zcron_history(read_zcron_logs(data_dir, threads), jobs, cutoff, threads);
}

}  // namespace planwarte::collectors
