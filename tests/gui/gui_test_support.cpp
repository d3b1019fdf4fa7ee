/*
 * Turns the Qt event loop from test code, builds window seams that write into a shared Recorder,
 * and reads the log view back as plain strings. A test makes the seams first, builds the window
 * with them, and then alternates between waiting and looking at what was recorded.
 */
#include "gui_test_support.hpp"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QThread>

#include "planwarte/util/paths.hpp"

namespace planwarte::gui_test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Leaves the processor to worker threads between two rounds of events; the condition
        // itself is evaluated on the calling thread.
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
    // The lambdas hold the shared_ptr by value, so the recorder lives at least as long as the
    // seams that write to it.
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
    return seams;
}

std::vector<std::string> log_messages(const gui::PlanwarteGUI& window) {
    const auto* view = window.findChild<QPlainTextEdit*>("log_text");
    std::vector<std::string> lines;
    for (const QString& line : view->toPlainText().split('\n', Qt::SkipEmptyParts)) {
        // Eight characters of time and two spaces make ten; a shorter line comes out empty.
        lines.push_back(line.mid(10).toStdString());
    }
    return lines;
}

}  // namespace planwarte::gui_test
