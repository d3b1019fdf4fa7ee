// A signal handler may do next to nothing: it writes one byte into a pipe,
// and the GUI thread reads it through the event loop.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "gui/host_signals.hpp"

namespace planwarte::gui {

namespace {

int wake_pipe[2] = {-1, -1};

void on_terminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &byte, 1);
}

}  // namespace

void close_on_terminate_request(std::function<void()> close) {
    if (pipe(wake_pipe) != 0) {
        return;
    }
    fcntl(wake_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(wake_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [close = std::move(close)] {
                         char byte = 0;
                         [[maybe_unused]] const ssize_t got = read(wake_pipe[0], &byte, 1);
                         close();
                     });
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace planwarte::gui
