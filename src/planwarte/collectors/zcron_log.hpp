#pragma once

// Past starts of Z-Cron jobs from Z-Cron's log files. Z-Cron logs when it
// hands a job over and, sometimes, a failure shortly after, but never a job
// end. Used by the Z-Cron collector; exposed for its tests and the benchmark.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/models.hpp"

namespace planwarte::collectors {

// One log line: "DD.MM.YY  HH:MM:SS  message" (white space of any length
// between date and time, exactly two white-space characters before the
// message). Two-digit years 69..99 are 1969..1999, 00..68 are 2000..2068.
struct ZcronLogLine {
    LocalDateTime time;
    std::string message;
};

// The line read by the format above; nullopt when it does not fit or its
// date or time is impossible.
std::optional<ZcronLogLine> parse_zcron_log_line(std::string_view line);

// The job number (leading zeros dropped) of a message that starts with
// "Timer: Job: N" (any letter case, white space optional); nullopt else.
std::optional<std::string> zcron_timer_job(std::string_view message);

// The job number of the first "Job: N" or "BatchJob N" anywhere in the
// message (any letter case, leading zeros dropped); nullopt when none.
std::optional<std::string> zcron_referenced_job(std::string_view message);

// True when the message reports a failure: it contains "fehlgeschlagen",
// "nicht gefunden", "error", "fehler" or "abbruch" in any letter case.
bool zcron_reports_failure(std::string_view message);

// The log files of the folder (z-cron.log and z-cron.NNN, any letter case),
// oldest modification first; equal times keep name order.
std::vector<std::filesystem::path> zcron_log_files(const std::filesystem::path& data_dir);

// What the history needs to know of a job from the job file.
struct ZcronJobRef {
    std::string task_id;
    std::string name;
};

// The starts logged in a folder's log files before they become runs. Logs
// grow to millions of lines, so a start holds no text of its own: its job
// is an index into `jobs` and a failure message is stored only when it
// marks a start.
struct ZcronLoggedStarts {
    // `outcome` of a start whose job and time were logged before: only the
    // first of them becomes a run.
    static constexpr std::uint32_t REPEATED = UINT32_MAX;

    struct Start {
        LocalDateTime time;
        std::uint32_t job;  // index into `jobs`
        // 0: handed over; REPEATED; else failed with failures[outcome - 1]
        std::uint32_t outcome;
    };

    std::vector<std::string> jobs;  // job numbers, leading zeros dropped
    // The starts in the order they were logged, in pieces that follow each
    // other: the log is read in runs of whole lines side by side, each file
    // in one piece or more. Pieces may be empty.
    std::vector<std::vector<Start>> pieces;
    std::vector<std::string> failures;
};

// The number of threads the functions below use unless told otherwise: one
// per processor. None of them uses more threads than it has pieces of work
// to share out, and their results are the same for any number of threads.
unsigned zcron_reader_threads();

// Reads the folder's log files, oldest first, with one list of starts across
// all of them: a failure within 30 seconds of a start of the same job marks
// the latest such start logged before it, even in the previous file; when
// that start repeats one logged before (rotated logs overlap), the failure
// marks the first of them, which becomes the run. Unreadable log files are
// skipped. Files with a UTF-16 byte order mark are read as UTF-16. The files
// are read, and their lines matched, side by side on up to `threads`
// threads, one file per thread at a time.
ZcronLoggedStarts read_zcron_logs(const std::filesystem::path& data_dir,
                                  unsigned threads = zcron_reader_threads());

// read_zcron_logs for log files already in memory, oldest first. Here the
// threads share out runs of whole lines of at least 64 KiB each, so a large
// file is read by several of them.
ZcronLoggedStarts read_zcron_log_bytes(const std::vector<std::string_view>& files,
                                       unsigned threads = zcron_reader_threads());

// The logged starts as past runs, one per (job number, start), none before
// `cutoff`, in the order they were logged. Jobs missing from `jobs` (keyed
// by job number) are named "Job N". The runs are made on up to `threads`
// threads, each run of a thread sharing its texts with the thread's other
// runs.
std::vector<HistoryRecord> zcron_history(const ZcronLoggedStarts& logged,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff,
                                         unsigned threads = zcron_reader_threads());

// Both steps above for the log files in `data_dir`.
std::vector<HistoryRecord> zcron_history(const std::filesystem::path& data_dir,
                                         const std::map<std::string, ZcronJobRef>& jobs,
                                         LocalDateTime cutoff,
                                         unsigned threads = zcron_reader_threads());

}  // namespace planwarte::collectors
