// A stand-in for powershell.exe on machines without Windows: it answers the
// two Task Scheduler scripts of Planwarte with the tasks and event history
// of the simulated office PC in this folder, as Windows PowerShell would
// answer them there. Any other script fails as PowerShell would.
//
//   powershell.exe [-NoLogo ...] -File <...>\collect_windows_tasks.ps1 [-ExcludeMicrosoft]
//   powershell.exe [-NoLogo ...] -File <...>\collect_windows_history.ps1 -HistoryDays <n>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "planwarte/util/text.hpp"
#include "sample_machine.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = planwarte::sample_machine;
using planwarte::util::to_lower;

// PowerShell matches parameter names without regard to letter case.
std::vector<std::string>::const_iterator find_parameter(
    const std::vector<std::string>& arguments, std::vector<std::string>::const_iterator from,
    const std::string& name) {
    const std::string wanted = to_lower(name);
    for (auto it = from; it != arguments.end(); ++it) {
        if (to_lower(*it) == wanted) {
            return it;
        }
    }
    return arguments.end();
}

int history_days_of(const std::vector<std::string>& arguments,
                    std::vector<std::string>::const_iterator from) {
    const auto found = find_parameter(arguments, from, "-HistoryDays");
    if (found == arguments.end()) {
        return 30;  // the script's default
    }
    std::size_t used = 0;
    const std::string value = found + 1 == arguments.end() ? "" : *(found + 1);
    try {
        const int days = std::stoi(value, &used);
        if (used == value.size()) {
            return days;
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(
        "Der Parameter \"HistoryDays\" kann nicht gebunden werden. Der Wert \"" + value +
        "\" kann nicht in den Typ \"System.Int32\" konvertiert werden.");
}

// The machine's tasks: the task store shared with the stand-in
// schtasks.exe when PLANWARTE_SAMPLE_TASK_STORE names one, so that a task
// renamed or re-registered there shows at the next scan; else the data of
// this folder as it is.
fs::path machine_folder() {
    const char* store = std::getenv("PLANWARTE_SAMPLE_TASK_STORE");
    return store != nullptr && *store != '\0' ? fs::path(store)
                                               : fs::path(PLANWARTE_SAMPLE_MACHINE_DIR);
}

// The PC's own description as it is: the failure shapes below are settings
// of the PC, not of its tasks.
planwarte::util::Json machine_document() {
    std::ifstream in(machine_folder() / "tasks.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return planwarte::util::Json::parse(text.str(), nullptr, false);
}

// UTF-8 text in code page 850, the OEM code page in which a German Windows
// PowerShell writes its own errors into a pipe. Enough for its messages:
// ASCII and the German letters; anything else becomes "?".
std::string to_cp850(const std::string& text) {
    static const std::vector<std::pair<std::string, char>> letters = {
        {"ä", '\x84'}, {"ö", '\x94'}, {"ü", '\x81'}, {"ß", '\xE1'},
        {"Ä", '\x8E'}, {"Ö", '\x99'}, {"Ü", '\x9A'}};
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            bytes.push_back(text[i++]);
            continue;
        }
        bool known = false;
        for (const auto& [letter, byte] : letters) {
            if (text.compare(i, letter.size(), letter) == 0) {
                bytes.push_back(byte);
                i += letter.size();
                known = true;
                break;
            }
        }
        if (!known) {
            bytes.push_back('?');
            for (++i; i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++i) {
            }
        }
    }
    return bytes;
}

// What Windows PowerShell 5.1 answers when an execution policy set by Group
// Policy (which -ExecutionPolicy Bypass cannot lift) refuses the script.
std::string execution_policy_refusal(const std::string& policy, const std::string& script) {
    const std::string reason =
        policy == "Restricted"
            ? ", da die Ausführung von Skripts auf diesem System deaktiviert ist."
            : ". Die Datei \"" + script +
                  "\" ist nicht digital signiert. Sie können dieses Skript im aktuellen System "
                  "nicht ausführen.";
    return to_cp850("Die Datei \"" + script + "\" kann nicht geladen werden" + reason +
                    " Weitere Informationen zum Ausführen von Skripts und Festlegen der "
                    "Ausführungsrichtlinie finden Sie unter \"about_Execution_Policies\" "
                    "(https:/go.microsoft.com/fwlink/?LinkID=135170).\r\n"
                    "    + CategoryInfo          : Sicherheitsfehler: (:) [], "
                    "PSSecurityException\r\n"
                    "    + FullyQualifiedErrorId : UnauthorizedAccess\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto file = find_parameter(arguments, arguments.begin(), "-File");
    if (file == arguments.end() || file + 1 == arguments.end()) {
        std::cerr
            << "Diese Beispielmaschine führt nur Skripte aus, die mit -File übergeben werden.\n";
        return 1;
    }
    const fs::path script = *(file + 1);
    if (!fs::exists(script)) {
        std::cerr
            << "Das Argument \"" << script.string()
            << "\" für den Parameter \"-File\" ist nicht vorhanden. Geben Sie den Pfad zu einer "
               "vorhandenen \".ps1\"-Datei als Argument für den Parameter \"-File\" an.\n";
        return 1;
    }
    const std::string name = to_lower(script.filename().string());
    const auto script_arguments = file + 2;

    const planwarte::util::Json document = machine_document();
    const std::string policy = document.is_object() ? document.value("execution_policy", "") : "";
    if (policy == "AllSigned" || policy == "Restricted") {
        std::cerr << execution_policy_refusal(policy, script.string());
        return 1;
    }
    if (name == "collect_windows_tasks.ps1" && document.is_object() &&
        document.contains("task_list_error")) {
        // What the script writes when the Task Scheduler cannot be read.
        std::cerr << document.value("task_list_error", "") << '\n';
        return 1;
    }

    try {
        planwarte::util::Json answer;
        if (name == "collect_windows_tasks.ps1") {
            const bool exclude =
                find_parameter(arguments, script_arguments, "-ExcludeMicrosoft") != arguments.end();
            answer = sm::task_list(
                sm::load_machine(machine_folder(), planwarte::util::now_local()),
                exclude);
        } else if (name == "collect_windows_history.ps1") {
            const int days = history_days_of(arguments, script_arguments);
            answer = sm::event_history(
                sm::load_machine(machine_folder(), planwarte::util::now_local()), days);
        } else {
            std::cerr << "Die Beispielmaschine kennt das Skript \"" << script.filename().string()
                      << "\" nicht.\n";
            return 1;
        }
        std::cout << answer.dump(-1, ' ', false, planwarte::util::Json::error_handler_t::replace);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
