/*
 * Lets a test act as the window's user and observer. Waiting turns the Qt event loop on the
 * calling thread, so timers and queued events go on working until a condition holds. The seams
 * start from the program's defaults and swap what would reach the desktop for callbacks that write
 * into a shared Recorder. The process helpers read /proc afresh on each call, so their answer is a
 * snapshot.
 */
#include "gui_test_support.hpp"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QThread>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "planwarte/util/paths.hpp"

namespace planwarte::gui_test {

// The condition is checked before the clock, so one that already holds returns true without
// handling an event, even with a limit of zero. The short sleep keeps the wait from using up a
// core.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

gui::GuiSeams recording_seams(const std::shared_ptr<Recorder>& recorder,
                              const std::filesystem::path& data_dir,
                              gui::GuiSeams::ScanFunction scan) {
    gui::GuiSeams seams = gui::GuiSeams::defaults();
    seams.scan = std::move(scan);
    seams.zcron_available = [] { return false; };
    // The callbacks hold the shared pointer by value, so the recorder lives as long as any copy of
    // the seams.
    seams.open_url = [recorder](const QUrl& url) {
        recorder->opened.push_back(url);
        return true;
    };
    seams.show_message = [recorder](QMessageBox::Icon icon, const QString& text, QWidget*) {
        recorder->messages.push_back({icon, text});
    };
    seams.ask = [recorder](const QString& text, QWidget*) {
        recorder->questions.push_back(text);
        return recorder->answer;
    };
    seams.data_dir = QString::fromStdString(util::path_to_utf8(data_dir));
    seams.first_scan = false;
    seams.webview_host = stand_in_host("exit 2");
    return seams;
}

gui::WebviewHostCommand stand_in_host(const QString& script) {
    // After -c and the script, sh takes the next argument as $0; the name fills that place so that
    // the host's options begin at $1.
    return {"/bin/sh", {"-c", script, "planwarte-host"}};
}

namespace {

// The state letter and parent of /proc/<pid>/stat; the name in parentheses
// may hold blanks, so the fields are read after its closing parenthesis.
std::optional<std::pair<char, long long>> process_state(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return std::nullopt;
    }
    // The name may itself hold a closing parenthesis, so the last one counts: "12 (a) b) S 1"
    // leaves " S 1", state S and parent 1.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    long long parent = 0;
    rest >> state >> parent;
    return std::pair{state, parent};
}

}  // namespace

std::vector<long long> descendant_processes(long long pid) {
    // Each stat file names just the parent, so the table is turned round first and then walked
    // down from `pid`, which is not part of the result. A process that ends during the listing has
    // no state and is left out.
    std::map<long long, std::vector<long long>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long child = std::stoll(name);
        if (const auto state = process_state(child)) {
            children[state->second].push_back(child);
        }
    }
    std::vector<long long> found;
    std::vector<long long> open{pid};
    while (!open.empty()) {
        const long long next = open.back();
        open.pop_back();
        for (long long child : children[next]) {
            found.push_back(child);
            open.push_back(child);
        }
    }
    return found;
}

bool process_gone(long long pid) {
    const auto state = process_state(pid);
    return !state || state->first == 'Z';
}

std::vector<std::string> log_messages(const gui::PlanwarteGUI& window) {
    const auto* view = window.findChild<QPlainTextEdit*>("log_text");
    std::vector<std::string> lines;
    for (const QString& line : view->toPlainText().split('\n', Qt::SkipEmptyParts)) {
        // Eight characters of time and two blanks make ten: "12:34:56  eins" becomes "eins".
        lines.push_back(line.mid(10).toStdString());
    }
    return lines;
}

}  // namespace planwarte::gui_test
