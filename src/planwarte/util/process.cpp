#include "planwarte/util/process.hpp"

namespace planwarte::util::detail {

std::string program_not_found_message(const std::string& program) {
    return "Programm nicht gefunden: " + program;
}

std::string program_start_failed_message(const std::string& program, const std::string& reason) {
    return "Programm konnte nicht gestartet werden: " + program + " (" + reason + ")";
}

std::string working_directory_missing_message(const std::filesystem::path& folder) {
    return "Arbeitsordner nicht gefunden: " + folder.string();
}

std::string timeout_message(const std::string& program, std::chrono::milliseconds timeout) {
    const long long total = timeout.count() < 0 ? 0 : timeout.count();
    std::string seconds = std::to_string(total / 1000);
    if (const long long millis = total % 1000; millis != 0) {
        // German decimal comma; trailing zeros of the fraction say nothing.
        std::string fraction = std::to_string(millis + 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        seconds += "," + fraction;
    }
    return "Zeitüberschreitung nach " + seconds + " Sekunden: " + program;
}

}  // namespace planwarte::util::detail
