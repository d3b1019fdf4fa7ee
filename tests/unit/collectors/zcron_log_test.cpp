// The fast Z-Cron log reader against the plain reference reader: random log
// files full of near misses must give the very same runs and messages.

#include "planwarte/collectors/zcron_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planwarte/collectors/zcron.hpp"
#include "planwarte/util/text_decoding.hpp"
#include "support/test_support.hpp"
#include "support/zcron_log_reference.hpp"

namespace planwarte::collectors {
namespace {

namespace fs = std::filesystem;
namespace reference = test_support::zcron_reference;
using test_support::TempDir;
using test_support::write_text_file;

// The result of make_datetime is dereferenced without a check, so the arguments must form a real
// date and time; at(2023, 2, 29) must not be asked for.
LocalDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second);
}

// Ten minutes before midnight on the day before a leap day. Two hours of random offsets therefore
// cross into 29.02.24, up to 01:49:59, and day changes get compared as well.
const LocalDateTime BASE = at(2024, 2, 28, 23, 50);

// Everything a run carries, in one line, so that a difference shows at once.
std::string describe(const HistoryRecord& run) {
    std::string text = std::to_string(run.start.time_since_epoch().count());
    const std::string end = run.end ? std::to_string(run.end->time_since_epoch().count()) : "-";
    const std::string duration = run.duration_seconds ? std::to_string(*run.duration_seconds) : "-";
    for (const std::string_view field :
         {std::string_view(end), std::string_view(duration), run.task_id.view(), run.source.view(),
          run.task_name.view(), run.result.view(), run.result_code.view(), run.details.view(),
          run.precision.view()}) {
        text.append("|").append(field);
    }
    return text;
}

std::vector<std::string> describe(const std::vector<HistoryRecord>& runs) {
    // One string for a run, in the order given, so comparing two lists also compares the order of
    // their runs.
    std::vector<std::string> lines;
    for (const HistoryRecord& run : runs) lines.push_back(describe(run));
    return lines;
}

std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Random Z-Cron log text: mostly well-formed starts and failures close to
// them, mixed with lines that miss the format by one detail. In time order,
// as Z-Cron writes, failures and repeats mostly follow the latest start; out
// of order, any earlier start.
class LogGenerator {
public:
    // Every random choice draws from the one engine, so adding or removing a draw shifts what
    // follows it and changes the logs that belong to a seed.
    explicit LogGenerator(unsigned seed, bool in_time_order = false)
        : random_(seed), in_time_order_(in_time_order) {}

    bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
    // The count must not be zero, since it is the divisor. The result runs from 0 to count - 1.
    std::size_t below(std::size_t count) { return random_() % count; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty. The reference points into the list, so a caller that passes
        // a temporary has to use or copy the item within the same expression.
        return items[below(items.size())];
    }

    // One line without its line break.
    std::string line() {
        const int kind = static_cast<int>(below(100));
        // The other line kinds may need an earlier start to refer to, so the first line is forced
        // to be a start. After that a single draw splits 45 : 10 : 30 : 7 : 8 between starts,
        // repeats, failures, other messages and garbage.
        if (kind < 45 || starts_.empty()) return start_line();
        if (kind < 55) return repeated_start();
        if (kind < 85) return failure_line();
        if (kind < 92) return stamp(some_time(), pick(OTHER_MESSAGES));
        return garbage_line();
    }

    // A line break of any kind Z-Cron's readers know, or a near miss.
    std::string line_break() {
        if (chance(60)) return "\r\n";
        // The last two entries put a white-space character before the real break, so it ends up at
        // the end of the line's text. "\r\r\n" and "\n\n" hold more than one break character.
        static const std::vector<std::string> breaks = {
            "\n",       "\r",           "\v",           "\f",     "\x1C", "\x1D",   "\x1E",
            "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\r\r\n", "\n\n", "\x1F\n", "\t\r\n"};
        return pick(breaks);
    }

    std::string text(std::size_t lines) {
        std::string out;
        for (std::size_t i = 0; i < lines; ++i) out += line() + line_break();
        // Some logs lose their last break, as if writing had stopped there. Only a CRLF goes as a
        // pair; otherwise one byte is cut, so E2 80 A8 leaves the broken sequence E2 80 at the end
        // of the file.
        if (chance(30) && out.size() > 2) out.resize(out.size() - (out.ends_with("\r\n") ? 2 : 1));
        return out;
    }

    std::string spaces(int count) {
        std::string out;
        // The count is in characters, not bytes: the rarer picks from SPACES can be two or three
        // bytes long. A count of zero gives an empty string.
        for (int i = 0; i < count; ++i) out += chance(70) ? std::string(" ") : pick(SPACES);
        return out;
    }

private:
    struct Start {
        // The number as the start line wrote it, leading zeros included.
        std::string job;
        LocalDateTime time;
    };

    std::string date_text(LocalDateTime time) {
        const util::CivilFields c = util::civil_fields(time);
        if (chance(93)) return two(c.day) + "." + two(c.month) + "." + two(c.year % 100);
        static const std::vector<std::string> misses = {
            "6.05.24",       "06.5.24",  "06.05.2024", "31.02.24", "29.02.23", "29.02.24",
            "00.05.24",      "06.13.24", "06-05-24",   "06.05,24", "O6.05.24", "\uFF106.05.24",
            "\u06606.05.24", "06.05.68", "06.05.69",   "31.12.99", "01.01.00"};
        return pick(misses);
    }

    std::string time_text(LocalDateTime time) {
        const util::CivilFields c = util::civil_fields(time);
        if (chance(95)) return two(c.hour) + ":" + two(c.minute) + ":" + two(c.second);
        // Out-of-range and misshapen times stand beside the valid limits 00:00:00 and 23:59:59,
        // which move a line to another time of day instead of spoiling it.
        static const std::vector<std::string> misses = {"24:00:00", "10:60:00", "10:00:60",
                                                        "10.00.00", "1:00:00",  "23:59:59",
                                                        "00:00:00", "10:00:0x"};
        return pick(misses);
    }

    // Date, white space, time, exactly two white-space characters (mostly).
    std::string stamp(LocalDateTime time, const std::string& message) {
        std::string out = date_text(time);
        // U+200B, the zero-width space, is not white space in Unicode although it directly follows
        // the space U+200A, which SPACES contains.
        out += chance(90) ? spaces(1 + static_cast<int>(below(2)))
                          : pick(std::vector<std::string>{"", "\xE2\x80\x8B", "x"});
        out += time_text(time);
        // The fallback draws 0 to 3 and so can hit 2 again: about 88 + 12 / 4 = 91 percent of the
        // lines get the two-character gap.
        out += spaces(chance(88) ? 2 : static_cast<int>(below(4)));
        return out + message;
    }

    std::string job_text() {
        // Several entries are one number written with and without leading zeros, such as 7 and
        // 007. The 24-digit ones do not fit into 64 bits, so a reader that converts job numbers to
        // integers would differ here.
        static const std::vector<std::string> jobs = {"7",
                                                      "007",
                                                      "12",
                                                      "0012",
                                                      "0",
                                                      "000",
                                                      "99",
                                                      "5000",
                                                      "05000",
                                                      "123456789012345678901234",
                                                      "0123456789012345678901234"};
        return pick(jobs);
    }

    // Another way to write the same job number.
    static std::string same_job(const std::string& job, bool padded) {
        return padded ? "0" + job : job;
    }

    LocalDateTime some_time() {
        // Out of time order, the times fall anywhere from 0 to 7199 seconds after BASE,
        // independent of one another.
        if (!in_time_order_) return BASE + std::chrono::seconds(static_cast<long>(below(7200)));
        // Steps of 0 to 39 seconds never go back but can stand still, so neighbouring lines may
        // share a second.
        clock_ += std::chrono::seconds(static_cast<long>(below(40)));
        return clock_;
    }

    const Start& earlier_start() {
        // starts_ must not be empty, which line() ensures. The reference points into starts_, so a
        // caller must not add a start while still using it.
        return in_time_order_ && chance(85) ? starts_.back() : pick(starts_);
    }

    std::string start_line() {
        const std::string job = job_text();
        const LocalDateTime time = some_time();
        // The plain prefix is listed twice to double its share. The others vary case and white
        // space, or miss by a single character or an accented letter.
        static const std::vector<std::string> prefixes = {"Timer: Job: ",
                                                          "Timer: Job: ",
                                                          "timer:job:",
                                                          "TIMER:\tJob:  ",
                                                          "Timer:Job:",
                                                          "Timer: JOB:",
                                                          "Timer:\xC2\xA0Job:\xE3\x80\x80",
                                                          "Timer :Job: ",
                                                          " Timer: Job: ",
                                                          "Timer: Job ",
                                                          "T\xC3\xAEmer: Job: ",
                                                          "Timer: J\u00F6b: ",
                                                          "Timer; Job: ",
                                                          "Timer: Job: x"};
        static const std::vector<std::string> suffixes = {
            "",        " gestartet",      " gestartet (Sicherung Laufwerk D: nach NAS)",
            " Fehler", "x Job: 12 error", " B\xC3\xBCro gro\xC3\x9F"};
        const std::string& prefix = pick(prefixes);
        // The start is remembered even if its prefix, date or time turns out to be a near miss.
        // Later failures can thus refer to a start that the log does not show in readable form.
        starts_.push_back({job, time});
        return stamp(time, prefix + job + pick(suffixes));
    }

    std::string repeated_start() {
        const Start& start = earlier_start();
        // Same job and same time as the earlier start, at times with one more leading zero, so 7
        // comes back as 07.
        return stamp(start.time, "Timer: Job: " + same_job(start.job, chance(30)) +
                                     (chance(50) ? " gestartet" : ""));
    }

    std::string failure_line() {
        const Start& start = earlier_start();
        // The values crowd around 30 seconds before and after the start, so two readers that
        // disagree by one second there, or about the direction, give different runs. 45 and 3600
        // lie clearly beyond.
        static const std::vector<int> deltas = {0, 1, 29, 30, 31, -1, -29, -30, -31, 45, -45, 3600};
        const LocalDateTime time = start.time + std::chrono::seconds(pick(deltas));
        const std::string job = chance(85) ? same_job(start.job, chance(30)) : job_text();
        // Text before and after the job number. With job 7 the first pair gives "BatchJob 7
        // fehlgeschlagen". Others have no failure word, a doubled blank, an accented letter inside
        // the word, or several job markers in one message.
        static const std::vector<std::pair<std::string, std::string>> bodies = {
            {"BatchJob ", " fehlgeschlagen"},
            {"Job: ", " Programmstart fehlgeschlagen: Datei nicht gefunden"},
            {"BATCHJOB ", " ERROR"},
            {"Batchjob:", " Abbruch"},
            {"Programm nicht gefunden (Job: ", ")"},
            {"Job: ", " Fehlermeldung"},
            {"job:\t", " FeHlEr"},
            {"Job: ", " nicht  gefunden"},
            {"Job:", " beendet"},
            {"Job ", " Fehler"},
            {"BatchJob-", " error"},
            {"BatchJob: ", " abbruch"},
            {"Auftrag BatchJob\xC2\xA0", " Fehler"},
            {"Job: ", " Fehlgeschl\xC3\xA4gen"},
            {"Job: ", " F\xC3\x89HLER"},
            {"JobJob: ", " Error"},
            {"Job: Job: ", " error"},
            {"BatchJobJob: ", " Fehler"},
            {"Job:  x Job: ", " Fehler"},
            {"BatchJob ", " Datei f\xC3\xBCr B\xC3\xBCro nicht gefunden"},
        };
        const auto& [before, after] = pick(bodies);
        return stamp(time, before + job + after);
    }

    std::string garbage_line() {
        // Fixed lines that ignore the remembered starts. The last two are well formed despite the
        // name: a start and a failure of job 7 on days the random logs also cover.
        static const std::vector<std::string> lines = {"",
                                                       "Kopfzeile ohne Datum",
                                                       "06.05.24",
                                                       "06.05.24 10:00:00",
                                                       "06.05.24 10:00:00 ",
                                                       "06.05.24  10:00:00  ",
                                                       "\uFEFF06.05.24 10:00:00  Timer: Job: 7",
                                                       "29.02.24 23:59:59  Timer: Job: 7",
                                                       "28.02.24 23:59:30  BatchJob 7 Fehler"};
        return pick(lines);
    }

    std::mt19937 random_;
    bool in_time_order_;
    // Moves only in time order and is carried from one text() call to the next, so a second log
    // continues where the first one stopped.
    LocalDateTime clock_ = BASE;
    std::vector<Start> starts_;

    // Single characters that stand in for a blank. U+2000 and U+200A are the two ends of a run of
    // space characters in Unicode.
    static inline const std::vector<std::string> SPACES = {
        "\t",           "\x1F",         "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    static inline const std::vector<std::string> OTHER_MESSAGES = {
        "Z-Cron gestartet",   "Job beendet",         "",
        "BatchJob 7 beendet", "Fehler ohne Auftrag", "Timer:",
        "Timer: Job:",        "Timer: Job: 007"};
};

// The bytes of a log file as some Windows program might have written it.
std::string encode(std::string text, int encoding) {
    switch (encoding) {
        case 1:  // UTF-8 with byte order mark
            return "\xEF\xBB\xBF" + text;
        case 2:  // Windows-1252; its 0x85 is an ellipsis, not a line break
            return util::encode_windows_1252(text) + "\x85 Ende";
        case 3:  // broken beyond every code page: read with replacement characters
            // 0x81 cannot begin a UTF-8 character and is unassigned in Windows-1252; the closing
            // 0xC3 announces a second byte that never comes.
            return "\x81" + text + "\xC3";
        case 4: {  // UTF-16 little endian with byte order mark
            std::string out = "\xFF\xFE";
            // Each Windows-1252 byte gets a zero high byte: ü is FC there and becomes FC 00, which
            // is U+00FC. The braces append both bytes, where a string literal would end at the
            // zero.
            for (const char c : util::encode_windows_1252(text)) out += {c, '\0'};
            return out;
        }
        default:
            return text;
    }
}

void set_age(const fs::path& file, int minutes_ago) {
    // This has to run after the file is written, because writing sets the time anew.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

// Keys are job numbers without leading zeros. The table must agree with JOB_FILE, since runs built
// from either one are compared with the same expected list.
const std::map<std::string, ZcronJobRef> JOBS = {
    {"7", {"zcron:7", "Sicherung B\xC3\xBCro"}},
    {"12", {"zcron:12", "Job 12"}},
    {"5000", {"zcron:5000", "Gro\xC3\x9F"}},
};

// Section [007] belongs to key 7, and [12] has no Taskname, which is why the table calls it "Job
// 12".
const std::string JOB_FILE =
    "[007]\r\nTaskname=Sicherung "
    "B\xC3\xBCro\r\n[12]\r\nEnabled=N\r\n[5000]\r\nTaskname=Gro\xC3\x9F\r\n";

// Log bytes in memory need not be followed by anything: a last line of 32
// ASCII bytes without a line break ends where the reader passes sixteen
// bytes at a time, and the byte after it belongs to someone else (the
// sanitizer build of the unit tests sees a read of it).
TEST(ZcronLogBytes, ALastLineEndingOnTheSixteenByteStepIsNotReadPastItsEnd) {
    const std::string_view line = "20.03.26  12:30:00  Timer: Job:1";
    ASSERT_EQ(line.size(), 32u);
    const auto exact = std::make_unique<char[]>(line.size());
    std::copy(line.begin(), line.end(), exact.get());
    const ZcronLoggedStarts logged =
        read_zcron_log_bytes({std::string_view(exact.get(), line.size())});
    ASSERT_EQ(logged.pieces.size(), 1u);
    ASSERT_EQ(logged.pieces[0].size(), 1u);
    EXPECT_EQ(logged.jobs, std::vector<std::string>{"1"});
    EXPECT_EQ(logged.pieces[0][0].time, at(2026, 3, 20, 12, 30));
}

TEST(ZcronLogEquivalence, LinesReadAsTheReferenceReadsThem) {
    LogGenerator generator(20240506);
    for (int i = 0; i < 20000; ++i) {
        std::string line = generator.line();
        // Now and then a stray byte: broken UTF-8 reaches these functions too.
        if (generator.chance(10) && !line.empty()) {
            static const char STRAY[] = {'\x85', '\xA0', '\xC2', '\xE2', '\x80', '\xFF', '\x0A'};
            // The position may be the very end of the line, hence the size plus one. STRAY is a
            // list of characters without a terminator, so sizeof counts just the seven bytes.
            line.insert(generator.below(line.size() + 1), 1, STRAY[generator.below(sizeof STRAY)]);
        }
        SCOPED_TRACE(line);
        const auto expected = reference::parse_log_line(line);
        const auto parsed = parse_zcron_log_line(line);
        // Both must agree on whether the line parses before either is dereferenced below.
        ASSERT_EQ(parsed.has_value(), expected.has_value());
        if (parsed) {
            ASSERT_EQ(parsed->time, expected->time);
            ASSERT_EQ(parsed->message, expected->message);
        }
        // A line that does not parse is passed on whole, so the message functions also meet dates,
        // garbage and stray bytes.
        const std::string message = expected ? expected->message : line;
        ASSERT_EQ(zcron_timer_job(message), reference::timer_job(message));
        ASSERT_EQ(zcron_referenced_job(message), reference::referenced_job(message));
        ASSERT_EQ(zcron_reports_failure(message), reference::reports_failure(message));
    }
}

TEST(ZcronLogEquivalence, RandomLogPairsGiveTheReferenceRuns) {
    int failed_runs = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Two seeds in three write in time order: of 300 seeds, 200 do and 100 do not.
        LogGenerator generator(seed, seed % 3 != 0);
        TempDir temp;
        write_text_file(temp / "zcronjob.ini", JOB_FILE);
        // The fallback can pick 0 again, so about 70 + 30 / 5 = 76 percent of the files stay plain
        // UTF-8. The two files draw separately and may differ in encoding.
        const int encoding_old = generator.chance(70) ? 0 : static_cast<int>(generator.below(5));
        const int encoding_new = generator.chance(70) ? 0 : static_cast<int>(generator.below(5));
        // Rotation: the older file under a numbered name, both sometimes equally old.
        const std::string old_name = generator.chance(50) ? "z-cron.001" : "Z-CRON.002";
        // The older log must be generated first: the generator keeps its clock and starts, so a
        // failure in the newer file can belong to a start in the older one.
        write_text_file(temp / old_name,
                        encode(generator.text(5 + generator.below(40)), encoding_old));
        write_text_file(temp / "z-cron.log",
                        encode(generator.text(5 + generator.below(40)), encoding_new));
        set_age(temp / old_name, 30);
        set_age(temp / "z-cron.log", generator.chance(80) ? 10 : 30);
        // A directory that is named like a log file, to see that both readers treat it alike.
        if (generator.chance(5)) fs::create_directories(temp / "z-cron.003");

        // The cutoff comes out at BASE plus 0, 1 or 2 hours. With starts spread over two hours out
        // of order, that keeps nearly all, about half or almost none of them.
        const LocalDateTime now = BASE + std::chrono::hours(24 + generator.below(3));
        const LocalDateTime cutoff = now - std::chrono::days(1);
        const auto expected = reference::history(temp.path(), JOBS, cutoff);
        ASSERT_EQ(zcron_log_files(temp.path()), reference::log_files(temp.path()));
        ASSERT_EQ(describe(zcron_history(temp.path(), JOBS, cutoff)), describe(expected));
        // The same files' bytes in memory, oldest first, read the same.
        std::vector<std::string> contents;
        for (const fs::path& file : zcron_log_files(temp.path())) {
            contents.push_back(test_support::read_text_file(file));
        }
        // The views point into the strings of contents, so that list must be complete by now and
        // stay unchanged while they are used.
        const std::vector<std::string_view> in_memory(contents.begin(), contents.end());
        ASSERT_EQ(describe(zcron_history(read_zcron_log_bytes(in_memory), JOBS, cutoff)),
                  describe(expected));

        // The full collector gets the current time instead of a cutoff and the job file instead of
        // JOBS, yet must reach the same runs.
        const CollectionResult result = collect_zcron(now, 1, 1, temp.path());
        ASSERT_EQ(describe(result.history), describe(expected));
        ASSERT_EQ(result.messages.size(), 2u);
        // The three jobs are the sections of JOB_FILE, the one with Enabled=N included.
        EXPECT_EQ(result.messages[0].message, "3 Aufträge und " + std::to_string(expected.size()) +
                                                  " protokollierte Starts gelesen.");
        for (const HistoryRecord& run : expected) failed_runs += run.result == "Fehlgeschlagen";
    }
    // The generator must reach the interesting paths, or the comparison proves little.
    EXPECT_GT(failed_runs, 100);
}

// A start line at `time` with the message as given.
std::string log_line(LocalDateTime time, const std::string& message) {
    const util::CivilFields f = util::civil_fields(time);
    return two(f.day) + "." + two(f.month) + "." + two(f.year % 100) + "  " + two(f.hour) + ":" +
           two(f.minute) + ":" + two(f.second) + "  " + message + "\r\n";
}

// Up to ten rotated log files of a few thousand lines each, as Z-Cron
// leaves them: each file begins with the last lines of the one before, and
// a failure right after the rotation belongs to a start in the older file,
// which the newer file repeats. Read on any number of threads, and in
// memory cut into pieces at any line, they give the runs of the reference
// reader, and so the runs of one thread.
TEST(ZcronLogEquivalence, RotatedLogsReadSideBySideGiveTheRunsOfOneThread) {
    constexpr int BOUNDARY_JOB = 4242;  // a job the generator never writes
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        LogGenerator generator(700 + seed, true);
        TempDir temp;
        const std::size_t file_count = 3 + generator.below(8);
        std::vector<std::string> boundary_messages;
        std::vector<std::string> overlap;  // the last lines of the file before
        for (std::size_t f = 0; f < file_count; ++f) {
            std::string text;
            for (const std::string& line : overlap) text += line;
            if (f > 0) {
                // Ten seconds after the older file's last start of the job.
                boundary_messages.push_back("Job: " + std::to_string(BOUNDARY_JOB) +
                                            " Fehler nach dem Dateiwechsel " + std::to_string(f));
                text += log_line(BASE + std::chrono::hours(f - 1) + std::chrono::seconds(10),
                                 boundary_messages.back());
            }
            std::vector<std::string> lines;
            // One file long enough for the runs of one piece to be made in
            // several blocks.
            const std::size_t line_count = f == 0 ? 9000 : 2500 + generator.below(1500);
            for (std::size_t i = 0; i < line_count; ++i) {
                lines.push_back(generator.line() + generator.line_break());
            }
            // The job's start among the file's last lines, which the next
            // file repeats.
            lines.insert(lines.end() - 3,
                         log_line(BASE + std::chrono::hours(f),
                                  "Timer: Job: " + std::to_string(BOUNDARY_JOB) + " gestartet"));
            for (const std::string& line : lines) text += line;
            overlap.assign(lines.end() - 6, lines.end());
            if (!overlap.back().ends_with('\n')) overlap.back() += "\r\n";
            // Oldest first: z-cron.009 ... z-cron.001, then z-cron.log.
            char name[16];
            std::snprintf(name, sizeof name, "z-cron.%03zu", file_count - 1 - f);
            const fs::path file = temp / (f + 1 == file_count ? std::string("z-cron.log") : name);
            const int encoding = generator.chance(75) ? 0 : static_cast<int>(generator.below(5));
            write_text_file(file, encode(text, encoding));
            set_age(file, static_cast<int>(file_count - f));
        }

        const LocalDateTime cutoff =
            generator.chance(50) ? BASE : BASE + std::chrono::hours(generator.below(40));
        const auto expected = reference::history(temp.path(), JOBS, cutoff);
        // The fixture must hold what it is about: failures that mark a start
        // the older file logged first.
        for (std::size_t f = 1; f < file_count; ++f) {
            if (BASE + std::chrono::hours(f - 1) < cutoff) continue;
            const std::string& message = boundary_messages[f - 1];
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                    [&](const HistoryRecord& run) {
                                        return run.details == message &&
                                               run.result == "Fehlgeschlagen";
                                    }))
                << message;
        }
        const std::vector<std::string> one_thread =
            describe(zcron_history(temp.path(), JOBS, cutoff, 1));
        ASSERT_EQ(one_thread, describe(expected));

        std::vector<std::string> contents;
        for (const fs::path& file : zcron_log_files(temp.path())) {
            contents.push_back(test_support::read_text_file(file));
        }
        const std::vector<std::string_view> in_memory(contents.begin(), contents.end());
        for (const unsigned threads : {2U, 3U, 8U, 16U}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ASSERT_EQ(describe(zcron_history(temp.path(), JOBS, cutoff, threads)), one_thread);
            ASSERT_EQ(describe(zcron_history(read_zcron_log_bytes(in_memory, threads), JOBS, cutoff,
                                             threads)),
                      one_thread);
        }
    }
}

// Long logs in an order no clock would write: starts of one job far out of
// time order, so the reader cannot rely on times only growing.
TEST(ZcronLogEquivalence, LogsOutOfTimeOrderGiveTheReferenceRuns) {
    struct Case {
        const char* label;
        std::vector<int> seconds;  // start times of job 7, in log order
    };
    std::vector<int> ascending(3000);
    // Starts 20 seconds apart from 0 to 59980, so a failure shifted by up to 40 seconds can land
    // on a start two places away.
    for (int i = 0; i < 3000; ++i) ascending[i] = i * 20;
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<int> sawtooth;
    for (int block = 0; block < 30; ++block) {
        // 37 and 30 share no factor, so the blocks take each position from 0 to 29 once, in the
        // order 0, 7, 14, 21, 28, 5 and so on. A block spans 100 * 20 = 2000 seconds, so the
        // sawtooth holds the same times as the ascending list.
        for (int i = 0; i < 100; ++i) sawtooth.push_back(((block * 37) % 30) * 2000 + i * 20);
    }
    const Case cases[] = {{"ascending", ascending},
                          {"descending", descending},
                          {"shuffled", shuffled},
                          {"sawtooth", sawtooth}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir temp;
        std::string text;
        // Seeded anew for each case, and the draws do not depend on the times, so the four logs
        // differ only in the order of their start times.
        std::mt19937 random(11);
        for (std::size_t i = 0; i < c.seconds.size(); ++i) {
            const auto stamp = [&](int second) {
                const util::CivilFields f = util::civil_fields(BASE + std::chrono::seconds(second));
                return two(f.day) + "." + two(f.month) + "." + two(f.year % 100) + " " +
                       two(f.hour) + ":" + two(f.minute) + ":" + two(f.second) + "  ";
            };
            text += stamp(c.seconds[i]) + "Timer: Job: 7\r\n";
            if (random() % 4 == 0) text += stamp(c.seconds[i]) + "Timer: Job: 007\r\n";
            if (random() % 3 == 0) {
                // The cast comes before the subtraction because the engine's values are unsigned
                // and would wrap below zero. The range is -40 to 40, so the first start can get a
                // failure stamped before BASE.
                const int delta = static_cast<int>(random() % 81) - 40;
                // The index makes each failure text unique, so two readers that choose different
                // failures for a run can be told apart by the message.
                text += stamp(c.seconds[i] + delta) + "Job: 7 Fehler " + std::to_string(i) + "\r\n";
            }
        }
        write_text_file(temp / "z-cron.log", text);
        // The cutoff equals the earliest start time, which puts that start exactly on the limit
        // for both readers.
        const auto expected = reference::history(temp.path(), JOBS, BASE);
        ASSERT_EQ(describe(zcron_history(temp.path(), JOBS, BASE)), describe(expected));
    }
}

}  // namespace
}  // namespace planwarte::collectors
