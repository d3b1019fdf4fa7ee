// The desktop window on the sample machine: how long from the process start
// until the window stands and takes input, and how long from pressing the
// scan button until the log shows the finished scan and its server.
//
//   xvfb-run -a scripts/sample-machine-env build/release/bench/planwarte_gui_bench [ROUNDS]
//
// One process per window start is what a user sees, so the first figure is
// taken once per process (run the command several times); the scan is
// repeated ROUNDS times in the same window (default 5).

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "gui/gui_style.hpp"
#include "gui/main_window.hpp"

namespace {

// Seconds since this process started, from /proc (Linux): the clock runs
// from the exec, so loading the Qt libraries counts too.
double seconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string field;
    for (int index = 1; index <= 22 && stat >> field; ++index) {
    }
    const double start = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return uptime - start;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    planwarte::gui::apply_look(application);
    QTemporaryDir data;
    planwarte::gui::GuiSeams seams = planwarte::gui::GuiSeams::defaults();
    seams.data_dir = data.path();
    seams.first_scan = false;
    seams.open_url = [](const QUrl&) { return true; };
    planwarte::gui::PlanwarteGUI window(seams);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "Das Fenster erschien nicht.\n");
        return 1;
    }
    std::printf("start to usable window: %.3f s\n", seconds_since_process_start());

    auto* button = window.findChild<QPushButton*>("scan_button");
    for (int round = 1; round <= rounds; ++round) {
        QString last_url = window.server_url();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        while (window.running() || window.server_url() == last_url) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(500);
        }
        std::printf("round %d: scan button to finished log: %.3f s\n", round,
                    static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    window.close_window();
    return 0;
}
