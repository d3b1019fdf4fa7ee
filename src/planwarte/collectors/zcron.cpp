/*
 * Turns the bytes of the job file into task records, planned runs and a table of job numbers, then
 * adds the logged starts. collect_zcron drives it: it reads the file, has read_zcron_jobs build
 * everything the file tells, and hands the resulting refs to zcron_history, which therefore has to
 * run last. For each numeric section, the due-day test and the five-minute slots combine into the
 * future starts, while the text helpers word the same settings for display. The helpers keep no
 * state between calls; each works on the section passed in.
 */
#include "planwarte/collectors/zcron.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <regex>
#include <system_error>

#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/shared_read.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::collectors {
namespace fs = std::filesystem;
namespace {

constexpr const char* JOB_FILE = "zcronjob.ini";
constexpr const char* TRIGGER = "Z-Cron-Zeitplan";
constexpr const char* RUN_NOTE =
    "Bei 'höchstens einmal täglich' wird nur die erste mögliche Tageszeit gezeigt.";
constexpr const char* DURATION_HINT =
    "Z-Cron protokolliert in den vorhandenen Dateien die Übergabe eines Auftrags, aber kein "
    "verlässliches Auftragsende. Deshalb bleibt die Dauer dort leer.";
constexpr int MINUTES_PER_DAY = 24 * 60;

// `upper` has to be a capital ASCII letter, because the small form is derived by offset: 'W' also
// accepts "w". Longer values such as "W " do not match.
bool is_letter(std::string_view value, char upper) {
    return value.size() == 1 && (value[0] == upper || value[0] == upper - 'A' + 'a');
}

// A missing OnlyOne key reads as empty text and so counts as no.
bool only_one(const ZcronIniSection& job) { return zcron_is_yes(job.value("OnlyOne")); }

// Upper case for the frequency text shown when Z-Cron uses a rhythm we do
// not compute; Latin letters are all that Z-Cron writes there.
std::string upper_case(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        // Plain char may be signed, which would make bytes from 0x80 on negative and the
        // comparison with 0xC3 fail.
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 'a' && byte <= 'z') {
            out += static_cast<char>(byte - 'a' + 'A');
            ++pos;
        } else if (byte == 0xC3 && pos + 1 < text.size()) {
            // In UTF-8, à to þ are 0xC3 followed by 0xA0 to 0xBE, with the capital 0x20 lower: ä
            // (C3 A4) becomes Ä (C3 84). ÷ (C3 B7) sits in that range without being a letter and
            // is copied unchanged.
            const auto next = static_cast<unsigned char>(text[pos + 1]);
            if (next == 0x9F) out += "SS";  // ß
            else if (next == 0xBF) out += "\xC5\xB8";  // ÿ -> Ÿ
            else if (next >= 0xA0 && next <= 0xBE && next != 0xB7)
                out += {static_cast<char>(0xC3), static_cast<char>(next - 0x20)};
            else out += text.substr(pos, 2);
            pos += 2;
        } else {
            // Longer sequences pass through here byte by byte and stay intact, since their
            // trailing bytes (0x80 to 0xBF) match neither branch above.
            out += static_cast<char>(byte);
            ++pos;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string two_digits(int value) {
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

std::string rhythm_text(const ZcronIniSection& job) {
    const std::string freq = job.value("freq");
    if (is_letter(freq, 'W')) {
        static const char* const LABELS[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
        std::vector<std::string> days;
        for (const std::size_t position : zcron_yes_positions(job.value("DayOfWeek"))) {
            // The pattern may be longer than a week; positions from 7 on would read past LABELS.
            if (position < 7) days.emplace_back(LABELS[position]);
        }
        return days.size() == 7 ? "täglich" : join(days, ", ");
    }
    if (is_letter(freq, 'M')) {
        std::vector<std::string> days;
        for (const std::size_t position : zcron_yes_positions(job.value("DayOfMonth"))) {
            days.push_back(std::to_string(position + 1));
        }
        return "monatlich am " + join(days, ", ");
    }
    return freq.empty() ? "Unbekannt" : upper_case(freq);
}

// The job number as JSON: an integer where it fits, else its digits.
util::Json number_value(const std::string& number) {
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Both tests are needed: the error reports a number too large for the type, the end pointer
    // that all digits were used. "99999999999999999999" exceeds 64 bits and stays text.
    if (error == std::errc() && end == number.data() + number.size()) return value;
    return number;
}

}  // namespace

fs::path default_zcron_dir() { return util::windows_path("C:\\ProgramData\\Z-Manufaktur\\Z-Cron"); }

bool is_zcron_available(const fs::path& data_dir) {
    std::error_code error;
    // The overload with an error code reports a failed file query as false instead of throwing.
    return fs::is_regular_file(data_dir / JOB_FILE, error);
}

bool zcron_due_on(const ZcronIniSection& job, LocalDateTime day) {
    const std::string freq = job.value("freq");
    if (is_letter(freq, 'W')) {
        // iso_encoding counts Monday as 1 and Sunday as 7, so Wednesday gives 3 - 1 = position 2,
        // the same order as LABELS in rhythm_text.
        const std::chrono::weekday weekday{std::chrono::floor<std::chrono::days>(day)};
        return zcron_yes_at(job.value("DayOfWeek"), weekday.iso_encoding() - 1);
    }
    if (is_letter(freq, 'M')) {
        const util::CivilFields fields = util::civil_fields(day);
        if (!zcron_yes_at(job.value("DayOfMonth"), static_cast<std::size_t>(fields.day - 1)))
            return false;
        const std::string months = job.value("MonthOfYear");
        // An empty position list covers both a missing key and a pattern without any "Y".
        return zcron_yes_positions(months).empty() ||
               zcron_yes_at(months, static_cast<std::size_t>(fields.month - 1));
    }
    return false;
}

std::vector<int> zcron_start_minutes(const ZcronIniSection& job) {
    std::vector<int> minutes;
    for (const std::size_t position : zcron_yes_positions(job.value("TimeOfDay"))) {
        // Position 96 gives 480 minutes (08:00), position 150 gives 750 (12:30); position 288 is
        // already 1440, the next midnight.
        minutes.push_back(static_cast<int>(position) * 5);
    }
    return minutes;
}

std::vector<LocalDateTime> zcron_future_starts(const ZcronIniSection& job, LocalDateTime now,
                                               LocalDateTime end) {
    // The minutes arrive in ascending order. The OnlyOne cut relies on that to keep the earliest
    // slot, and the result needs no sorting. Slots from 1440 on are dropped because they would
    // land on the following day, whether or not the job is due then.
    std::vector<int> minutes = zcron_start_minutes(job);
    std::erase_if(minutes, [](int minute) { return minute >= MINUTES_PER_DAY; });
    // Z-Cron runs such a job at its first slot only; when that slot has
    // passed today, it does not fall back to a later one.
    if (only_one(job) && minutes.size() > 1) minutes.erase(minutes.begin() + 1, minutes.end());
    std::vector<LocalDateTime> starts;
    const LocalDateTime last_day = util::start_of_day(end);
    // Days are walked from midnight, so today's earlier slots come up too and are filtered one by
    // one. With now at 10:00 on 1 March, end 24 hours later and daily slots 08:00 and 12:30, the
    // result is 1 March 12:30 and 2 March 08:00. With OnlyOne just 2 March 08:00 remains. An end
    // before now gives an empty list.
    for (LocalDateTime day = util::start_of_day(now); day <= last_day;
         day += std::chrono::days(1)) {
        if (!zcron_due_on(job, day)) continue;
        for (const int minute : minutes) {
            const LocalDateTime start = day + std::chrono::minutes(minute);
            if (now <= start && start <= end) starts.push_back(start);
        }
    }
    return starts;
}

// Lists the slots of the whole day even with OnlyOne, where zcron_future_starts plans with the
// first one alone.
std::string zcron_schedule_text(const ZcronIniSection& job) {
    std::string text = rhythm_text(job);
    if (only_one(job)) text += "; höchstens einmal täglich";
    std::vector<std::string> times;
    for (const int minute : zcron_start_minutes(job)) {
        // Slots past the 288 of a day (a longer TimeOfDay text) are no time
        // of day; they start nothing either.
        if (minute >= MINUTES_PER_DAY) continue;
        times.push_back(two_digits(minute / 60) + ":" + two_digits(minute % 60));
    }
    text += times.empty() ? "; keine Uhrzeit" : " um " + join(times, ", ");
    return text;
}

std::string zcron_command_text(const ZcronIniSection& job) {
    std::string command = job.value("BatchToRun");
    // The fallback looks at the value as written, before trimming: a BatchToRun of blanks still
    // takes precedence over ProgramToRun and then drops out below.
    if (command.empty()) command = job.value("ProgramToRun");
    std::string parameters = job.value("prgParameter");
    if (parameters.empty()) parameters = job.value("BatchParameter");
    std::vector<std::string> parts;
    // The braces hold copies that live as long as the loop; the trimmed views point into them, so
    // each part is stored as a string of its own.
    for (const std::string& part : {command, parameters}) {
        const std::string_view trimmed = zcron_trim(part);
        if (!trimmed.empty()) parts.emplace_back(trimmed);
    }
    return join(parts, " ");
}

OptionalDateTime zcron_last_run(const ZcronIniSection& job) {
    // Day and month take one or two digits (a single one may follow a blank),
    // the year exactly four.
    static const std::regex PATTERN(
        R"(^(3[01]|[12]\d|0[1-9]|[1-9]| [1-9])\.(1[0-2]|0[1-9]|[1-9])\.(\d{4})$)");
    // The match results refer to this string, so it must be a named variable that outlives them.
    const std::string text = job.value("LastRun");
    std::smatch match;
    if (!std::regex_match(text, match, PATTERN)) return std::nullopt;
    const int year = std::stoi(match[3].str());
    if (year <= 1900) return std::nullopt;
    // std::stoi skips a leading blank, so the day in " 5.3.2024" becomes 5. The pattern limits day
    // and month separately; 31.02.2024 gets this far and is passed to make_datetime.
    return util::make_datetime(year, std::stoi(match[2].str()), std::stoi(match[1].str()));
}

ZcronJobs read_zcron_jobs(std::string_view job_file_bytes, LocalDateTime now, LocalDateTime end) {
    ZcronJobs jobs;
    // The decoded text is a temporary that may be gone once the loop begins. That works because
    // the sections own copies of their names and values.
    for (const ZcronIniSection& job : parse_zcron_ini(decode_zcron_text(job_file_bytes))) {
        // Other sections (such as "Allgemein") hold Z-Cron's own settings.
        if (!zcron_all_digits(job.name)) continue;
        // Without leading zeros, section "007" gets the id "zcron:7", and the same form is the key
        // in refs.
        const std::string number = zcron_job_number(job.name);
        const bool active = zcron_is_yes(job.value("Enabled"));
        std::string name(zcron_trim(job.value("Taskname")));
        if (name.empty()) name = "Job " + number;
        // A disabled job still becomes a task with its schedule text, but gets no planned runs and
        // no next run.
        const std::vector<LocalDateTime> starts =
            active ? zcron_future_starts(job, now, end) : std::vector<LocalDateTime>{};

        TaskRecord task;
        task.task_id = "zcron:" + number;
        task.source = SOURCE_ZCRON;
        task.name = name;
        task.enabled = active;
        task.status = active ? "Aktiv" : "Deaktiviert";
        task.schedule = zcron_schedule_text(job);
        task.trigger_type = TRIGGER;
        // The starts are in time order, so the first is the next run. It stays unset when nothing
        // falls between now and end.
        if (!starts.empty()) task.next_run = starts.front();
        task.last_run = zcron_last_run(job);
        task.last_result = task.last_run ? "Aus Z-Cron-Log siehe Verlauf" : "";
        task.action = zcron_command_text(job);
        task.path = "Job " + number;
        task.description = job.value("Beschreibung");
        task.raw["number"] = number_value(number);

        for (const LocalDateTime start : starts) {
            OccurrenceRecord run;
            run.start = start;
            run.task_id = task.task_id;
            run.source = SOURCE_ZCRON;
            run.task_name = name;
            run.trigger = TRIGGER;
            run.action = task.action;
            run.note = RUN_NOTE;
            jobs.occurrences.push_back(std::move(run));
        }
        // Must come before the task is moved into the list, as its id is still read here.
        jobs.refs[number] = ZcronJobRef{task.task_id, name};
        jobs.tasks.push_back(std::move(task));
    }
    return jobs;
}

CollectionResult collect_zcron(LocalDateTime now, int future_days, int history_days,
                               const fs::path& data_dir) {
    CollectionResult result;
    if (!is_zcron_available(data_dir)) return result;
    const auto bytes = util::read_shared_bytes(data_dir / JOB_FILE);
    if (!bytes) {
        result.messages.push_back({SOURCE_ZCRON, LEVEL_ERROR,
                                   "Auftragsdatei nicht lesbar: " + bytes.error().message});
        return result;
    }
    // Zero or negative day counts are raised to one day, here and for the cutoff below.
    const LocalDateTime end = now + std::chrono::days(std::max(1, future_days));
    ZcronJobs jobs = read_zcron_jobs(*bytes, now, end);
    // Tasks and runs are moved out, while refs stays in `jobs` for zcron_history.
    result.tasks = std::move(jobs.tasks);
    result.occurrences = std::move(jobs.occurrences);

    const LocalDateTime cutoff = now - std::chrono::days(std::max(1, history_days));
    result.history = zcron_history(data_dir, jobs.refs, cutoff);
    // The counts come from `result`, because the list in `jobs` has been moved from by now.
    result.messages.push_back({SOURCE_ZCRON, LEVEL_INFO,
                               std::to_string(result.tasks.size()) + " Aufträge und " +
                                   std::to_string(result.history.size()) +
                                   " protokollierte Starts gelesen."});
    result.messages.push_back({SOURCE_ZCRON, LEVEL_HINT, DURATION_HINT});
    return result;
}

}  // namespace planwarte::collectors
