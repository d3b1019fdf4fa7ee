#include "planwarte/collectors/zcron_log.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "planwarte/collectors/zcron_ini.hpp"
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

// The starts of one job by time, one entry per distinct time: the index of
// the latest start logged at that time. Entries are nearly always appended;
// a log out of order moves entries, and one far out of order moves the job
// to a tree so that no log can make the reading quadratic.
class JobTimes {
public:
    // Records start `index` at `time`. Gives the start logged latest at
    // that time before, nullopt when the job was not logged at that time yet.
    std::optional<std::uint32_t> add(std::int64_t time, std::uint32_t index,
                                     const std::vector<Started>& starts) {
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
        const auto time_of = [&](std::uint32_t i) { return ticks(starts[i].time); };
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
                                                const std::vector<Started>& starts) const {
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
        const auto time_of = [&](std::uint32_t i) { return ticks(starts[i].time); };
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

// Reads log files one after the other into one list of starts.
class LogReader {
public:
    void read_file(const fs::path& file) {
        // Rotated logs are several megabytes each: one buffer serves them all.
        auto bytes = util::read_shared_bytes(file, std::move(buffer_));
        if (!bytes) return;  // Z-Cron may be rotating the file; the next scan reads it
        read_bytes(*bytes);
        buffer_ = std::move(*bytes);
    }

    // One log file's bytes, after the files read before.
    void read_bytes(std::string_view bytes) {
        reserve(bytes.size());
        // UTF-8 text is read as it is, without a leading byte order mark;
        // only other encodings need a decoded copy.
        const std::string_view utf8 = util::strip_utf8_bom(bytes);
        if (!util::utf16_bom_order(bytes) && is_valid_utf8(utf8)) {
            read_text(utf8);
        } else {
            read_text(decode_zcron_text(bytes));
        }
    }

    // Makes room for the starts that `bytes` more of log text can hold. A
    // start line takes at least 31 bytes; room for that many starts costs
    // nothing where it stays unused, while growing the list step by step
    // would copy it again and again.
    void reserve(std::size_t bytes) {
        const std::size_t most = logged_.starts.size() + bytes / 31 + 1;
        if (most > logged_.starts.capacity()) {
            logged_.starts.reserve(std::max(most, 2 * logged_.starts.capacity()));
        }
    }

    ZcronLoggedStarts finish() { return std::move(logged_); }

private:
    void read_text(std::string_view text) {
        for (std::size_t pos = 0; pos < text.size();) {
            const LineEnd end = find_line_end(text, pos);
            read_line(text.substr(pos, end.end - pos));
            pos = end.next;
        }
    }

    void read_line(std::string_view line) {
        const auto stamp = read_stamp(line, dates_);
        if (!stamp) return;
        const std::string_view message = line.substr(stamp->message);
        if (const std::string_view digits = timer_digits(message); !digits.empty()) {
            add_start(job_index(digits), stamp->time);
            return;
        }
        const std::string_view digits = referenced_digits(message);
        if (digits.empty() || !has_failure_word(message)) return;
        mark_failed(job_index(digits), stamp->time, message);
    }

    // Z-Cron logs in time order. As long as every job's starts come in time
    // order, a job's latest start tells all that is needed: a start at the
    // same time is a repeat, and a failure belongs to that start or to none.
    // Only a log out of order, or a failure that reaches back behind the
    // latest start, needs the starts of each job by time: `indexed_`.
    void add_start(std::uint32_t job, LocalDateTime time) {
        const auto index = static_cast<std::uint32_t>(logged_.starts.size());
        const std::int64_t ticks = JobTimes::ticks(time);
        logged_.starts.push_back({time, job, 0});
        JobState& state = jobs_[job];
        std::optional<std::uint32_t> before;  // the same start logged earlier
        if (indexed_) {
            before = state.times.add(ticks, index, logged_.starts);
        } else if (state.latest == NONE || state.latest_ticks < ticks) {
            state.latest = index;
            state.latest_ticks = ticks;
        } else if (state.latest_ticks == ticks) {
            before = std::exchange(state.latest, index);
        } else {
            build_index(index);
            before = state.times.add(ticks, index, logged_.starts);
        }
        if (before) {
            logged_.starts.back().outcome = ZcronLoggedStarts::REPEATED;
            first_logged_.emplace(index, surviving(*before));
        }
    }

    // The start that stands for `index` in the history: itself, or for a
    // repeated start the first one logged with its job and time.
    std::uint32_t surviving(std::uint32_t index) const {
        if (logged_.starts[index].outcome != ZcronLoggedStarts::REPEATED) return index;
        return first_logged_.at(index);
    }

    // Indexes the starts before `end`; later ones are indexed as they come.
    void build_index(std::uint32_t end) {
        indexed_ = true;
        for (std::uint32_t i = 0; i < end; ++i) {
            const Started& start = logged_.starts[i];
            jobs_[start.job].times.add(JobTimes::ticks(start.time), i, logged_.starts);
        }
    }

    // The latest start of `job` logged at a time in [from, to], if any.
    std::optional<std::uint32_t> latest_between(std::uint32_t job, std::int64_t from,
                                                std::int64_t to) {
        const JobState& state = jobs_[job];
        if (!indexed_) {
            if (state.latest == NONE || state.latest_ticks < from) return std::nullopt;
            if (state.latest_ticks <= to) return state.latest;
            build_index(static_cast<std::uint32_t>(logged_.starts.size()));
        }
        return state.times.latest_between(from, to, logged_.starts);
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
        std::uint32_t& outcome = logged_.starts[surviving(*latest)].outcome;
        if (outcome == 0) {
            logged_.failures.emplace_back(message);
            outcome = static_cast<std::uint32_t>(logged_.failures.size());
        } else {
            logged_.failures[outcome - 1] = message;
        }
    }

    // Job numbers are kept once each; short ones, by far the usual kind, are
    // found by their value without building a string.
    std::uint32_t job_index(std::string_view digits) {
        const std::string_view number = without_leading_zeros(digits);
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
    // Each repeated start's first logged start; repeats are few (the overlap
    // of rotated logs), so they need no room in every start.
    std::unordered_map<std::uint32_t, std::uint32_t> first_logged_;
    std::string buffer_;
    std::vector<JobState> jobs_;  // by job index
    bool indexed_ = false;
    std::vector<std::uint32_t> small_jobs_ = std::vector<std::uint32_t>(10000);  // index + 1
    std::unordered_map<std::string, std::uint32_t> other_jobs_;
    DateCache dates_;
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

ZcronLoggedStarts read_zcron_logs(const fs::path& data_dir) {
    // One list across all files: a failure line may follow its start in the
    // next file when Z-Cron rotated the log in between.
    const std::vector<fs::path> files = zcron_log_files(data_dir);
    LogReader reader;
    std::uintmax_t total = 0;
    for (const fs::path& file : files) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (!error) total += size;
    }
    // Only a hint, and no more than a few hundred megabytes of log are
    // usual, so a giant file cannot make it ask for absurd amounts.
    constexpr std::uintmax_t HINT_LIMIT = 256 << 20;
    reader.reserve(static_cast<std::size_t>(std::min(total, HINT_LIMIT)));
    for (const fs::path& file : files) reader.read_file(file);
    return reader.finish();
}

ZcronLoggedStarts read_zcron_log_bytes(const std::vector<std::string_view>& files) {
    LogReader reader;
    for (const std::string_view bytes : files) reader.read_bytes(bytes);
    return reader.finish();
}

std::vector<HistoryRecord> zcron_history(const ZcronLoggedStarts& logged,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff) {
    // Rotated logs repeat lines of their predecessor; the first one counts.
    const auto counts = [&](const Started& start) {
        return start.outcome != ZcronLoggedStarts::REPEATED && start.time >= cutoff;
    };
    std::vector<HistoryRecord> runs;
    runs.reserve(static_cast<std::size_t>(
        std::count_if(logged.starts.begin(), logged.starts.end(), counts)));

    // Every text once; the runs share them.
    struct Names {
        SharedText task_id;
        SharedText name;
    };
    std::vector<Names> names;
    names.reserve(logged.jobs.size());
    for (const std::string& number : logged.jobs) {
        const auto job = jobs.find(number);
        if (job != jobs.end()) {
            names.push_back({job->second.task_id, job->second.name});
        } else {
            names.push_back({"zcron:" + number, "Job " + number});
        }
    }
    std::vector<SharedText> failures(logged.failures.begin(), logged.failures.end());
    const SharedText source = SOURCE_ZCRON;
    const SharedText started = STARTED;
    const SharedText failed = FAILED;
    const SharedText timer_details = TIMER_DETAILS;
    const SharedText precision = PRECISION;
    for (const Started& start : logged.starts) {
        if (!counts(start)) continue;
        HistoryRecord& run = runs.emplace_back();
        run.start = start.time;
        run.task_id = names[start.job].task_id;
        run.source = source;
        run.task_name = names[start.job].name;
        run.result = start.outcome == 0 ? started : failed;
        run.details = start.outcome == 0 ? timer_details : failures[start.outcome - 1];
        run.precision = precision;
    }
    return runs;
}

std::vector<HistoryRecord> zcron_history(const fs::path& data_dir,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff) {
    return zcron_history(read_zcron_logs(data_dir), jobs, cutoff);
}

}  // namespace planwarte::collectors
