/*
 * Carries one console call from its arguments to an exit status. run hands an empty argument list
 * to the installed window launcher; otherwise it parses, switches on the Windows history if asked,
 * checks the numbers and goes on to run_scan, for --serve as well as for --scan. run_scan scans
 * first, and the website folder it gets back is what run_server then serves until an interrupt.
 * scan_options turns the parsed arguments into scan settings, both for this first scan and for
 * later rescans from the served page.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/windows_history.hpp"
#include "planwarte/app_info.hpp"
#include "planwarte/scan/scan_system.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::cli {

namespace {

constexpr const char* PROGRAM = "PlanwarteCLI";

constexpr const char* DESCRIPTION =
    "Liest vorhandene lokale Aufgabenquellen und Laufhistorien und erzeugt eine sortierbare "
    "Webseite.";

constexpr const char* EPILOG =
    "Beispiele:\n"
    "  PlanwarteCLI.exe --scan\n"
    "  PlanwarteCLI.exe --scan --future-days 14 --history-days 90 --output E:\\Aufgabenbericht\n"
    "  PlanwarteCLI.exe --serve --open\n"
    "  PlanwarteCLI.exe --enable-windows-history\n"
    "\n"
    "Ein Aufruf ohne Parameter startet die grafische Oberfläche.";

// Holds the launcher that install_gui_launcher stores and launch_gui calls. As a local static it
// is built on first use, so it can be filled even while other static objects are still being set
// up. It starts out empty.
GuiLauncher& gui_launcher() {
    static GuiLauncher launcher;
    return launcher;
}

// A build without the window explains itself instead of doing nothing.
int launch_gui(std::ostream& err) {
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (gui_launcher()) {
        return gui_launcher()(err);
    }
    err << "Die grafische Oberfläche ist in dieser Ausgabe noch nicht enthalten. Bitte --scan "
           "verwenden.\n";
    return 2;
}

// Both bounds belong to the range: with 1 and 90, the values 1 and 90 pass while 0 and 91 throw.
// The message is complete as passed, since run prints it unchanged after the usage line. dest must
// name an Integer option, or integer() throws something other than ArgumentError.
void check_range(const ParsedArguments& arguments, const char* dest, long long low, long long high,
                 const std::string& message) {
    const long long value = arguments.integer(dest);
    if (value < low || value > high) {
        throw ArgumentError(message);
    }
}

// Checked in this order; the first failure is the one reported.
void check_values(const ParsedArguments& arguments) {
    // The checks must come before scan_options narrows the values. A parsed number may be as large
    // as a long long holds: 4294967303 would become 7 in a 32-bit int, but it is rejected here.
    check_range(arguments, "future_days", 1, 90, "--future-days muss zwischen 1 und 90 liegen.");
    check_range(arguments, "history_days", 1, 730,
                "--history-days muss zwischen 1 und 730 liegen.");
    // The lower bound matters for the later cast to std::size_t, where -1 would turn into the
    // largest possible count.
    if (arguments.integer("max_occurrences") < 1) {
        throw ArgumentError("--max-occurrences muss mindestens 1 sein.");
    }
}

// The scan's messages that the user must not miss on the console: a source
// that could not be read (level "Fehler") or only in part ("Warnung"). The
// scan itself still succeeded, so they are warnings here.
std::vector<CollectorMessage> console_warnings(const CollectionResult& result) {
    std::vector<CollectorMessage> warnings;
    for (const CollectorMessage& message : result.messages) {
        if (message.level == LEVEL_WARNING || message.level == LEVEL_ERROR) {
            warnings.push_back(message);
        }
    }
    return warnings;
}

// The five summary keys callers read, then `warnings`: the messages of
// console_warnings in their row form (source, level, message).
util::Json summary_of(const CollectionResult& result, const std::filesystem::path& website) {
    // count_if gives a signed number, which is why run_scan reads durations back as long long but
    // the three sizes as std::size_t.
    const auto durations =
        std::count_if(result.history.begin(), result.history.end(),
                      [](const HistoryRecord& run) { return run.has_duration(); });
    util::Json summary = util::Json::object();
    summary["tasks"] = result.tasks.size();
    summary["occurrences"] = result.occurrences.size();
    summary["history"] = result.history.size();
    summary["durations"] = durations;
    summary["report"] = util::path_to_utf8(website / "index.html");
    util::Json warnings = util::Json::array();
    for (const CollectorMessage& message : console_warnings(result)) {
        warnings.push_back(message.as_row());
    }
    summary["warnings"] = std::move(warnings);
    return summary;
}

// The scan the command line asks for, without progress.
scan::ScanOptions scan_options(const ParsedArguments& arguments) {
    scan::ScanOptions options;
    options.output_dir = arguments.path("output");
    // The casts in this function lose nothing because run calls check_values first: the day counts
    // are at most 90 and 730, and max_occurrences is at least 1.
    options.future_days = static_cast<int>(arguments.integer("future_days"));
    options.history_days = static_cast<int>(arguments.integer("history_days"));
    // The command line words these two switches as exclusions, the scan options as inclusions,
    // hence the negations. A switch not given is false, so both sources are included by default.
    options.include_system_tasks = !arguments.flag("exclude_system_tasks");
    options.include_startup = !arguments.flag("without_startup");
    options.max_occurrences = static_cast<std::size_t>(arguments.integer("max_occurrences"));
    return options;
}

// "Neu einlesen" on the served page scans the served data folder again with
// the options of this command line.
void install_rescan(const ParsedArguments& arguments) {
    server::RescanService service;
    // The options are copied into the closure, so it does not depend on the lifetime of arguments,
    // and a rescan keeps the day ranges and switches of the first scan.
    service.run = [options = scan_options(arguments)](
                      const std::filesystem::path& data_dir,
                      const std::function<void(const std::string&)>& progress) {
        // Each rescan works on its own copy: folder and progress differ from call to call, and the
        // copy is moved into the scan, while the captured options stay intact for the next one.
        scan::ScanOptions scan = options;
        scan.output_dir = data_dir;
        scan.progress = progress;
        scan::scan_system(std::move(scan));
    };
    server::install_rescan_service(std::move(service));
}

// Serves the website folder until Ctrl+C. Status 1 when the server cannot
// start; a browser that cannot be opened is only reported.
int run_server(const ParsedArguments& arguments, const std::filesystem::path& website,
               std::ostream& out, std::ostream& err) {
    platform::watch_interrupts();
    // Installed before serve is called, so that a rescan requested as soon as the page is
    // reachable finds its service.
    install_rescan(arguments);
    std::unique_ptr<server::LocalReportServer> running;
    try {
        running = server::serve(website, arguments.integer("port"));
    } catch (const std::exception& failure) {
        err << "Fehler: " << failure.what() << '\n';
        return 1;
    }
    // The address comes from the running server, because with --port 0 the port is not known
    // earlier. It is flushed at once, since the call now stays in the waiting loop and buffered
    // text might not appear until the end.
    out << "Lokale Webseite: " << running->url() << '\n' << std::flush;
    if (arguments.flag("open")) {
        if (const auto failure = platform::open_in_default_browser(running->url())) {
            err << "Hinweis: " << *failure << '\n' << std::flush;
        }
    }
    // The request is polled twice a second, so an interrupt can take about half a second to be
    // noticed. The closing line is printed after stop has returned.
    while (!platform::interrupt_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    running->stop();
    out << "Webserver beendet.\n" << std::flush;
    return 0;
}

// Progress and warnings go to err and the summary to out, so the JSON form is not mixed with
// progress lines when the two streams are read separately.
int run_scan(const ParsedArguments& arguments, std::ostream& out, std::ostream& err) {
    scan::ScanOptions options = scan_options(arguments);
    // Lines the scan already sent as progress; a warning among them is not
    // repeated after the scan.
    std::set<std::string> progress_lines;
    // Both captures are references, and progress_lines is local, so the callback must not be
    // called once this function has returned.
    options.progress = [&err, &progress_lines](const std::string& message) {
        err << message << '\n' << std::flush;
        progress_lines.insert(message);
    };

    // Declared outside the try block because the output and the server below need them. After a
    // failed scan neither is used: the function returns 1 without a summary.
    util::Json summary;
    std::filesystem::path website;
    try {
        auto scanned = scan::scan_system(std::move(options));
        website = std::move(scanned.second);
        summary = summary_of(scanned.first, website);
        for (const CollectorMessage& message : console_warnings(scanned.first)) {
            // The whole line is compared, without the source: a progress line "Warnung: X"
            // silences a message whose text is X. Messages of the error level are matched and
            // printed with the same "Warnung: " in front.
            if (!progress_lines.contains("Warnung: " + message.message)) {
                err << "Warnung: " << message.source << ": " << message.message << '\n';
            }
        }
        err << std::flush;
    } catch (const std::exception& failure) {
        err << "Fehler: " << failure.what() << '\n';
        return 1;
    }
    if (arguments.flag("summary_json")) {
        out << util::to_json_file_text(summary);
    } else {
        out << "Fertig: " << summary["tasks"].get<std::size_t>() << " Aufgaben, "
            << summary["occurrences"].get<std::size_t>() << " kommende, "
            << summary["history"].get<std::size_t>() << " vergangene Aufrufe, davon "
            << summary["durations"].get<long long>() << " mit Laufzeit.\n"
            << "Webseite: " << summary["report"].get<std::string>() << '\n';
    }
    // Flushed before the server takes over, so a reader of the stream gets the summary while the
    // site is still being served.
    out << std::flush;
    if (arguments.flag("serve")) {
        return run_server(arguments, website, out, err);
    }
    return 0;
}

}  // namespace

void install_gui_launcher(GuiLauncher launcher) { gui_launcher() = std::move(launcher); }

ArgumentParser make_parser(int width) {
    ArgumentParser parser(PROGRAM, DESCRIPTION, EPILOG,
                          std::string(APP_NAME) + " " + std::string(APP_VERSION), width);
    // --scan and --serve share this group and so cannot be given together.
    // --enable-windows-history stays outside it and can be combined with either.
    const int mode = parser.add_exclusive_group();
    // The fields are positional: long name, short name, kind, metavar, help, default, group. The
    // help of --output takes its default from the default field through the placeholder. The day
    // ranges and the occurrence limit spell theirs out in the text as well, so a new default must
    // be entered in both places, and a new day range also in check_values.
    const std::vector<OptionDefinition> options = {
        {"--help", "-h", OptionKind::Help, "", "Diese Hilfe anzeigen und beenden.", "", -1},
        {"--scan", "", OptionKind::Switch, "",
         "Quellen einmalig auslesen, Webseite und Exporte erzeugen und danach beenden.", "", mode},
        {"--serve", "", OptionKind::Switch, "",
         "Quellen auslesen und die lokale Webseite bis Strg+C auf 127.0.0.1 bereitstellen.", "",
         mode},
        {"--open", "", OptionKind::Switch, "",
         "Bei --serve die lokale Webseite im Standardbrowser öffnen.", "", -1},
        {"--output", "", OptionKind::Path, "",
         "Datenordner für Webseite, Exporte und Verlaufsarchiv. Standard: %(default)s",
         util::path_to_utf8(util::default_data_dir()), -1},
        {"--future-days", "", OptionKind::Integer, "TAGE",
         "Zeitraum der chronologischen Vorschau, 1 bis 90 Tage. Standard: 7", "7", -1},
        {"--history-days", "", OptionKind::Integer, "TAGE",
         "Anzuzeigender Verlauf, 1 bis 730 Tage. Standard: 30", "30", -1},
        {"--max-occurrences", "", OptionKind::Integer, "ANZAHL",
         "Maximal auszugebende kommende Einzelaufrufe. Standard: 25000", "25000", -1},
        {"--exclude-system-tasks", "", OptionKind::Switch, "",
         "Windows-Aufgaben unter \\Microsoft\\ nicht in die Erfassung aufnehmen.", "", -1},
        {"--without-startup", "", OptionKind::Switch, "",
         "Registry- und Ordner-Autostarts nicht als weitere Quelle aufnehmen.", "", -1},
        {"--port", "", OptionKind::Integer, "PORT",
         "Port für --serve; 0 wählt automatisch einen freien lokalen Port.", "0", -1},
        {"--summary-json", "", OptionKind::Switch, "",
         "Die Abschlusszusammenfassung als JSON statt als Text ausgeben.", "", -1},
        {"--enable-windows-history", "", OptionKind::Switch, "",
         "Das operative Windows-TaskScheduler-Protokoll ausdrücklich einschalten. "
         "Administratorrechte können erforderlich sein; alte Läufe werden nicht rekonstruiert.",
         "", -1},
        {"--version", "", OptionKind::Version, "", "Programmversion anzeigen und beenden.", "", -1},
    };
    for (const OptionDefinition& option : options) {
        parser.add_option(option);
    }
    return parser;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        return launch_gui(err);
    }
    // Built outside the try block because the handler below needs it for the usage line.
    const ArgumentParser parser =
        make_parser(help_width_from_columns(platform::environment_variable("COLUMNS")));
    try {
        const ParseOutcome outcome = parser.parse(arguments, out);
        if (outcome.exit_status) {
            return *outcome.exit_status;
        }
        const ParsedArguments& parsed = outcome.arguments;
        const bool scan = parsed.flag("scan");
        const bool serve = parsed.flag("serve");
        // This step comes before the scan, and its failure ends the call with status 2, so a scan
        // asked for in the same call does not start.
        if (parsed.flag("enable_windows_history")) {
            const util::Result<bool> enabled = enable_windows_history(out);
            if (!enabled) {
                err << "Fehler: " << enabled.error().message << '\n';
                return 2;
            }
            if (!scan && !serve) {
                return 0;
            }
        }
        // Options that only modify a scan or the server do not start one: --open or --future-days
        // 14 alone ends here.
        if (!scan && !serve) {
            throw ArgumentError(
                "Bitte --scan oder --serve angeben, sofern nicht nur --enable-windows-history "
                "verwendet wird.");
        }
        check_values(parsed);
        return run_scan(parsed, out, err);
    } catch (const ArgumentError& rejected) {
        // Rejections by the parser, by check_values and by the test above all arrive here and look
        // the same to the user.
        err << parser.format_error(rejected.what());
        return 2;
    }
}

int main(const std::vector<std::string>& arguments) { return run(arguments, std::cout, std::cerr); }

}  // namespace planwarte::cli
