/*
 * Z-Cron's log files are decoded, split into lines and turned into one history record per job and
 * start time. history() reads the files from oldest to newest into one shared PendingStarts, where
 * timer lines add starts and later failure lines change the result of a start already there.
 * Because that state spans the files, a failure logged just after a change of file still finds its
 * start. Duplicates and starts before the cutoff are dropped only at the end.
 */
#include "support/zcron_log_reference.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "planwarte/collectors/zcron_ini.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/shared_read.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::test_support::zcron_reference {
namespace fs = std::filesystem;
using collectors::zcron_job_number;
using collectors::zcron_space_length;
using collectors::zcron_split_lines;
using collectors::ZcronJobRef;
using collectors::ZcronLogLine;

namespace {

constexpr const char* STARTED = "Gestartet";
constexpr const char* FAILED = "Fehlgeschlagen";
constexpr const char* TIMER_DETAILS = "Z-Cron-Timer ausgelöst";
constexpr const char* PRECISION = "Startzeit exakt; Z-Cron protokolliert hier kein Auftragsende";
constexpr auto FAILURE_WINDOW = std::chrono::seconds(30);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only A to Z change; the bytes of umlauts stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

// `word` has to be given in lower case, since only the text is folded. A word that would run past
// the end does not match.
bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

// A space may take more than one byte, so the position moves on by the reported length; length 0
// ends the loop.
std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (const std::size_t length = zcron_space_length(text, pos)) pos += length;
    return pos;
}

// Takes the whole run of digits from `pos`, so "12 x" hands "12" to zcron_job_number(); without a
// digit there is no number.
std::optional<std::string> number_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == pos) return std::nullopt;
    return zcron_job_number(text.substr(pos, end - pos));
}

// Reads eight characters with pairs at offsets 0, 3 and 6: "24.12.23" gives {24, 12, 23}. Ranges
// are not checked here, so "99.99.99" passes as well and is left to make_datetime().
std::optional<std::array<int, 3>> three_pairs(std::string_view text, std::size_t pos, char sep) {
    if (pos + 8 > text.size() || text[pos + 2] != sep || text[pos + 5] != sep) return std::nullopt;
    std::array<int, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        const char high = text[pos + 3 * i];
        const char low = text[pos + 3 * i + 1];
        if (!is_digit(high) || !is_digit(low)) return std::nullopt;
        values[i] = (high - '0') * 10 + (low - '0');
    }
    return values;
}

// A start counts as started, with the timer text as details, until a failure line overwrites both.
struct PendingStart {
    std::string job;
    LocalDateTime time;
    std::string result = STARTED;
    std::string details = TIMER_DETAILS;
};

// `starts` keeps the order of the log, and both maps hold indexes into it rather than pointers,
// because the vector moves its elements when it grows.
struct PendingStarts {
    std::vector<PendingStart> starts;
    std::unordered_map<std::string, std::multimap<LocalDateTime, std::size_t>> by_job;
    // The first start logged for each job and time: the one that becomes a run.
    std::map<std::pair<std::string, LocalDateTime>, std::size_t> first;

    void add(std::string job, LocalDateTime time) {
        // starts.size() is the index the new entry is about to get, so both maps are filled before
        // push_back(). emplace() on `first` leaves an earlier entry for the same job and time in
        // place.
        by_job[job].emplace(time, starts.size());
        first.emplace(std::make_pair(job, time), starts.size());
        starts.push_back({.job = std::move(job), .time = time});
    }

    // The latest start of the job within the failure window, or rather the
    // first one logged with that start's time, which survives de-duplication.
    PendingStart* latest_near(const std::string& job, LocalDateTime time) {
        const auto found = by_job.find(job);
        if (found == by_job.end()) return nullptr;
        const auto& times = found->second;
        std::size_t latest = starts.size();
        for (auto it = times.lower_bound(time - FAILURE_WINDOW);
             it != times.end() && it->first <= time + FAILURE_WINDOW; ++it) {
            // For a failure at 10:00:10 the window runs from 09:59:40 to 10:00:40. If the start at
            // 10:00:20 has index 3 and the one at 10:00:00 index 4, index 4 wins.
            if (latest == starts.size() || it->second > latest) latest = it->second;
        }
        if (latest == starts.size()) return nullptr;
        // If indexes 2 and 5 share job and time, a hit on 5 leads to 2, the entry that history()
        // keeps.
        return &starts[first.at({job, starts[latest].time})];
    }
};

// A file that cannot be read adds nothing. Failure lines match only starts already added, so files
// have to come in chronological order.
void read_log(const fs::path& file, PendingStarts& pending) {
    const auto bytes = util::read_shared_bytes(file);
    if (!bytes) return;
    const std::string text = collectors::decode_zcron_text(*bytes);
    for (const std::string_view raw_line : zcron_split_lines(text)) {
        const auto line = parse_log_line(raw_line);
        if (!line) continue;
        // A timer line is only a start and is never searched for failure words.
        if (auto job = timer_job(line->message)) {
            pending.add(std::move(*job), line->time);
            continue;
        }
        const auto job = referenced_job(line->message);
        if (!job || !reports_failure(line->message)) continue;
        if (PendingStart* start = pending.latest_near(*job, line->time)) {
            // A further failure line for the same start replaces the details, so the last one
            // stands.
            start->result = FAILED;
            start->details = line->message;
        }
    }
}

}  // namespace

// "05.03.24 07:08:09  Timer: Job: 12" gives 5 March 2024, 07:08:09 and the message "Timer: Job:
// 12". At least one space must follow the date and two the time; further spaces stay in the
// message.
std::optional<ZcronLogLine> parse_log_line(std::string_view line) {
    const auto date = three_pairs(line, 0, '.');
    if (!date) return std::nullopt;
    std::size_t pos = skip_spaces(line, 8);
    if (pos == 8) return std::nullopt;
    const auto time = three_pairs(line, pos, ':');
    if (!time) return std::nullopt;
    pos += 8;
    for (int i = 0; i < 2; ++i) {
        const std::size_t length = zcron_space_length(line, pos);
        if (length == 0) return std::nullopt;
        pos += length;
    }
    // Two-digit years turn at 69: 69 becomes 1969, 68 becomes 2068.
    const int year = (*date)[2] >= 69 ? 1900 + (*date)[2] : 2000 + (*date)[2];
    const auto when =
        util::make_datetime(year, (*date)[1], (*date)[0], (*time)[0], (*time)[1], (*time)[2]);
    if (!when) return std::nullopt;
    return ZcronLogLine{*when, std::string(line.substr(pos))};
}

// Both words must open the message in this order, with optional spaces after each: "Timer: Job:
// 12" gives job 12.
std::optional<std::string> timer_job(std::string_view message) {
    if (!word_at(message, 0, "timer:")) return std::nullopt;
    std::size_t pos = skip_spaces(message, 6);
    if (!word_at(message, pos, "job:")) return std::nullopt;
    return number_at(message, skip_spaces(message, pos + 4));
}

// A keyword without a number does not end the search. In "Batchjob: 7" the colon stops "batchjob"
// at position 0, but "job:" at position 5 then finds the 7.
std::optional<std::string> referenced_job(std::string_view message) {
    for (std::size_t pos = 0; pos < message.size(); ++pos) {
        std::size_t after = 0;
        if (word_at(message, pos, "job:"))
            after = pos + 4;
        else if (word_at(message, pos, "batchjob"))
            after = pos + 8;
        else
            continue;
        if (auto job = number_at(message, skip_spaces(message, after))) return job;
    }
    return std::nullopt;
}

// Plain substring search, so "Fehlercode" counts as a failure too.
bool reports_failure(std::string_view message) {
    const std::string lower = ascii_lower(message);
    for (const std::string_view word :
         {"fehlgeschlagen", "nicht gefunden", "error", "fehler", "abbruch"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<fs::path> log_files(const fs::path& data_dir) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(data_dir, error), end; !error && it != end;
         it.increment(error)) {
        // Errors of a single entry are kept apart from `error`, which would end the whole loop. A
        // missing folder sets `error` at once and gives an empty list.
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        const std::string name = ascii_lower(util::path_to_utf8(it->path().filename()));
        // The prefix has seven characters, so a length of ten leaves exactly three digits, as in
        // "z-cron.001".
        const bool numbered = name.size() == 10 && name.starts_with("z-cron.") &&
                              std::all_of(name.begin() + 7, name.end(), is_digit);
        if (name != "z-cron.log" && !numbered) continue;
        const auto modified = fs::last_write_time(it->path(), entry_error);
        if (entry_error) continue;
        found.emplace_back(modified, it->path());
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    // Being stable, this sort keeps the path order from above for files with the same modification
    // time.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

std::vector<HistoryRecord> history(const fs::path& data_dir,
                                   const std::map<std::string, ZcronJobRef>& jobs,
                                   LocalDateTime cutoff) {
    PendingStarts pending;
    for (const fs::path& file : log_files(data_dir)) read_log(file, pending);

    std::vector<HistoryRecord> runs;
    std::set<std::pair<std::string, LocalDateTime>> taken;
    for (PendingStart& start : pending.starts) {
        // The pair is entered before the cutoff test, and the first entry for it wins, the same
        // one latest_near() marks as failed. A start exactly at the cutoff is kept.
        if (!taken.emplace(start.job, start.time).second || start.time < cutoff) continue;
        const auto job = jobs.find(start.job);
        HistoryRecord run;
        run.start = start.time;
        // A job missing from `jobs` still gets a record: job 12 becomes "zcron:12" with the name
        // "Job 12".
        run.task_id = job != jobs.end() ? job->second.task_id : "zcron:" + start.job;
        run.source = SOURCE_ZCRON;
        run.task_name = job != jobs.end() ? job->second.name : "Job " + start.job;
        run.result = std::move(start.result);
        run.details = std::move(start.details);
        run.precision = PRECISION;
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace planwarte::test_support::zcron_reference
