/*
 * Composes the window's texts, appends log lines to disk and parses typed numbers. Both log
 * formats come from one clock helper, so they differ only in date and separator.
 * append_to_log_file writes the line it is given as is; the line feed has to be in it already, as
 * log_file_line provides.
 */
#include "gui/window_texts.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::gui {

namespace {

// format_iso gives "YYYY-MM-DDTHH:MM:SS"; the log wants a blank between
// date and time, the view only the time.
std::string clock_text(util::LocalDateTime now, bool with_date) {
    // The date fills positions 0 to 9, so position 10 is the "T" and the time starts at 11.
    std::string iso = util::format_iso(now);
    iso[10] = ' ';
    return with_date ? iso : iso.substr(11);
}

}  // namespace

std::string help_text(bool zcron_installed) {
    const std::string sources = zcron_installed ? "Windows-Aufgaben, Z-Cron, Windows-Autostarts"
                                                : "Windows-Aufgaben, Windows-Autostarts";
    // Starts with a blank because it follows "Wichtig:" directly; the sentence after it brings its
    // own, so an empty note leaves no gap.
    const std::string zcron_note =
        zcron_installed ? " Z-Cron protokolliert in der hier gefundenen Form nur den Start "
                          "beziehungsweise die Übergabe."
                        : "";
    return "Planwarte liest " + sources +
           " und ergänzende SyncBackFree-Laufdaten.\n\n"
           "Ein Aufruf ohne Parameter startet diese Oberfläche. Die CLI bietet mit --scan einen "
           "einmaligen Export und mit --serve einen dauerhaft laufenden lokalen Webserver.\n\n"
           "Die lokale Webseite ist in der GUI im Tab Auswertung eingebettet und kann zusätzlich "
           "im Standardbrowser geöffnet werden. Sie enthält Tabellen, eine Dauerstatistik sowie "
           "grafische Zeitachsen für Zukunft und Vergangenheit. Tabellen lassen sich sortieren, "
           "durchsuchen, nach Quelle filtern, in der Spaltenbreite verändern und als CSV, JSON, "
           "TXT, XML, ODS oder XLS exportieren.\n\n"
           "Wichtig:" +
           zcron_note +
           " Der Windows-Aufgabenplaner liefert historische Dauern nur bei eingeschaltetem "
           "operativem Ereignisprotokoll. SyncBackFree stellt eine eigene Laufzeit bereit.\n\n"
           "Alle Daten bleiben lokal; der Webserver ist nur über 127.0.0.1 erreichbar.";
}

std::string log_view_line(util::LocalDateTime now, std::string_view message) {
    return clock_text(now, false) + "  " + std::string(message);
}

std::string log_file_line(util::LocalDateTime now, std::string_view message) {
    return clock_text(now, true) + " | " + std::string(message) + "\n";
}

bool append_to_log_file(const std::string& data_dir_field, std::string_view line) {
    const std::filesystem::path folder = util::expand_home(data_dir_field);
    std::error_code ignored;
    // The error can be dropped: if the folder is still missing, opening the file fails and the
    // function returns false.
    std::filesystem::create_directories(folder, ignored);
    // Append mode keeps earlier lines, and binary mode keeps Windows from turning the line feed
    // into two characters.
    std::FILE* file = platform::open_file(folder / "planwarte.log", "ab");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition so that the file is closed even after a short write.
    return std::fclose(file) == 0 && written;
}

std::optional<long long> whole_number(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) {
        return std::nullopt;
    }
    std::string normal(text);
    // After this a comma and a point count alike: "7,9" is read as 7.9, while "1.000,5" has two
    // points and is rejected.
    std::replace(normal.begin(), normal.end(), ',', '.');
    // Only a plain decimal number counts: digits with at most one point and
    // a sign in front; "1e3", "0x10", "inf" are not what a user types here.
    std::size_t index = (normal[0] == '-' || normal[0] == '+') ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (; index < normal.size(); ++index) {
        const char c = normal[index];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Catches texts such as "-" or ".", which pass the loop without holding a digit.
    if (!digit) {
        return std::nullopt;
    }
    std::istringstream stream(normal);
    // The classic locale reads the point as the decimal sign whatever the program's global locale
    // is.
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    // The bound keeps the cast below within long long, and whole numbers up to 1e15 are exact in a
    // double.
    if (!stream || !std::isfinite(value) || std::fabs(value) > 1e15) {
        return std::nullopt;
    }
    return static_cast<long long>(std::trunc(value));
}

// low must not be greater than high, or std::clamp has undefined behaviour.
long long clamp_to(long long value, long long low, long long high) {
    return std::clamp(value, low, high);
}

}  // namespace planwarte::gui
