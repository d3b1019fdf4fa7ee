// Measures the export writers on tables shaped like the report's largest:
//   planwarte_exports_bench FOLDER [FUTURE_ROWS] [PAST_ROWS] [ROUNDS]
// writes the future-run table (default 25000 rows) and the past-run table
// (default 100000 rows) as export sets into FOLDER, each format timed on its
// own, and prints one line per table and format: the best of ROUNDS
// (default 3) runs and the file size.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "planwarte/report/exports.hpp"

using namespace planwarte;
using Clock = std::chrono::steady_clock;
using util::Json;
namespace fs = std::filesystem;

namespace {

// Pads to two digits: 7 gives "07" and 12 stays "12". Larger values are not shortened, so iso_time
// reduces its numbers before it passes them in.
std::string two_digits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return value < 10 ? "0" + digits : digits;
}

// Counts every month as 28 days, so no combination yields a date the calendar lacks: day 30 gives
// month 30 / 28 + 1 = 2 and day 30 % 28 + 1 = 3, hence 2026-02-03. From day 336 on the months
// start again at January of the same year. Minutes beyond a day wrap too: 1444 becomes 00:04,
// without moving the date.
std::string iso_time(std::uint64_t day, std::uint64_t minute) {
    return "2026-" + two_digits(1 + day / 28 % 12) + "-" + two_digits(1 + day % 28) + "T" +
           two_digits(minute / 60 % 24) + ":" + two_digits(minute % 60) + ":00";
}

// Future runs as the scan lists them: German texts with umlauts, ISO times,
// integers and the occasional empty text.
std::vector<Json> future_rows(std::size_t count) {
    // The seed is fixed, so repeated runs of the program write the same table and their times can
    // be compared.
    std::mt19937_64 random(7);
    std::vector<Json> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One draw serves the id, the name and the note, so rows of the same task agree in all
        // three. With 400 tasks, ids repeat many times in a large table.
        const auto task = random() % 400;
        Json row;
        row["start"] = iso_time(random() % 90, random() % 1440);
        row["in_seconds"] = random() % (90 * 86400);
        row["task_id"] = "windows:\\planwarte\\aufgabe " + std::to_string(task);
        row["source"] = "Windows-Aufgabenplanung";
        row["task_name"] = "Sicherung Größe " + std::to_string(task);
        row["trigger"] = "Täglich um 07:30 – alle 15 Minuten für 1 Tag";
        // The backslashes and the inner double quotes need escaping in JSON, so this column costs
        // a writer more than plain text does.
        row["action"] = "C:\\Programme\\Werkzeug\\sicherung.exe /quelle \"D:\\Daten\" /ziel E:";
        row["note"] = task % 5 == 0 ? "Nach Verpassen sofort nachholen" : "";
        row["trigger_index"] = random() % 3;
        row["trigger_id"] = "";
        row["trigger_boundary"] = "";
        rows.push_back(std::move(row));
    }
    return rows;
}

// Past runs with durations (doubles with fractions) and result texts.
std::vector<Json> past_rows(std::size_t count) {
    std::mt19937_64 random(11);
    std::vector<Json> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto task = random() % 400;
        const auto minute = random() % 1440;
        Json row;
        row["start"] = iso_time(random() % 730, minute);
        row["end"] = iso_time(random() % 730, minute + 5);
        // Milliseconds turned into seconds: a draw of 1234567 gives 1234.567. The range is 0 to
        // 7199.999.
        row["duration_seconds"] = static_cast<double>(random() % 7200000) / 1000.0;
        row["task_id"] = "windows:\\planwarte\\aufgabe " + std::to_string(task);
        row["source"] = "Windows-Aufgabenplanung";
        row["task_name"] = "Sicherung Größe " + std::to_string(task);
        // Text and code test the same condition and so cannot contradict each other. Task 14 fails
        // in all its runs, task 15 in none.
        row["result"] = task % 7 == 0 ? "Fehler" : "Erfolgreich";
        row["result_code"] = task % 7 == 0 ? "0x80070005" : "0x0";
        row["details"] = "Ereignis 201; Aktion beendet";
        row["precision"] = "exakt";
        rows.push_back(std::move(row));
    }
    return rows;
}

// The columns come out in the order in which the object iterates its keys. One row is enough to
// learn them because the builders above set the same keys in every row.
std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    return keys;
}

// Times each format over all rounds before the next one begins. The rows must not be empty, since
// the columns are read from the first one.
void measure(const char* table, const fs::path& folder, const std::vector<Json>& rows, int rounds) {
    const std::vector<std::string> columns = keys_of(rows.front());
    const std::string name = table;
    using Writer = std::function<util::Result<bool>(const fs::path&)>;
    // The lambdas hold references to rows, columns and name, which all outlive this array. They
    // give the writers, whose parameters differ, one common signature for the loop below.
    const std::pair<const char*, Writer> formats[] = {
        {"json", [&](const fs::path& p) { return report::write_json_rows(p, rows); }},
        {"csv", [&](const fs::path& p) { return report::write_csv(p, rows, columns); }},
        {"txt", [&](const fs::path& p) { return report::write_txt(p, rows, columns); }},
        {"xml", [&](const fs::path& p) { return report::write_xml(p, name, rows, columns); }},
        {"ods", [&](const fs::path& p) { return report::write_ods(p, name, rows, columns); }},
        {"xls", [&](const fs::path& p) { return report::write_xls(p, rows, columns); }},
    };
    double set_seconds = 0;
    for (const auto& [extension, write] : formats) {
        const fs::path path = folder / (name + "." + extension);
        // A start value in seconds far above a real measurement, so the first round replaces it.
        double best = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            // A failed write ends the whole program with status 1, before a figure for this format
            // is printed.
            if (auto written = write(path); !written) {
                std::fprintf(stderr, "%s\n", written.error().message.c_str());
                std::exit(1);
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        // The set figure adds up the best time of each format, which may come from different
        // rounds.
        set_seconds += best;
        // Each round writes to the same path, so the size is that of the last round's file. It is
        // read outside the timed part.
        std::printf("exports %-10s %7zu rows %-4s %8.3f s %9.1f MiB\n", table, rows.size(),
                    extension, best, static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0));
    }
    std::printf("exports %-10s %7zu rows set  %8.3f s\n", table, rows.size(), set_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [FUTURE_ROWS] [PAST_ROWS] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    // Text that is not a number is read as 0, which the calls below raise to one row.
    const std::size_t future = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 25000;
    const std::size_t past = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    fs::create_directories(folder);
    // The rows are built before measure is entered, so building them is not timed. They are freed
    // at the end of the statement, before the second table is built.
    measure("zeitplan", folder, future_rows(std::max<std::size_t>(future, 1)), rounds);
    measure("verlauf", folder, past_rows(std::max<std::size_t>(past, 1)), rounds);
    return 0;
}
