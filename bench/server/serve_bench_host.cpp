// The report server alone, for the throughput benchmark: serves a website
// folder on a free loopback port, prints its address and runs until SIGINT
// or SIGTERM. Unlike `planwarte --serve` it scans nothing first, so the
// benchmark measures the server and not the scan.
//
//   planwarte_serve_bench_host WEBSITE_FOLDER

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "planwarte/server/local_report_server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: planwarte_serve_bench_host WEBSEITENORDNER\n");
        return 2;
    }
    // Blocked before any thread starts, so every server thread inherits the
    // mask and only the sigwait below receives the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        const auto server = planwarte::server::serve(std::filesystem::path(argv[1]), 0);
        std::printf("%s\n", server->url().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        server->stop();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
