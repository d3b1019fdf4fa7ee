// Serves one website folder with the report server until SIGINT or SIGTERM,
// without a scan first: for browser tests against prepared folders.
//
//   planwarte_serve_folder FOLDER [PORT]
//
// Prints "Lokale Webseite: {url}" once the server listens.

#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "planwarte/platform/platform.hpp"
#include "planwarte/server/local_report_server.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Aufruf: planwarte_serve_folder ORDNER [PORT]\n";
        return 2;
    }
    planwarte::platform::watch_interrupts();
    try {
        const auto server = planwarte::server::serve(argv[1], argc == 3 ? std::stoll(argv[2]) : 0);
        std::cout << "Lokale Webseite: " << server->url() << std::endl;
        while (!planwarte::platform::interrupt_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        server->stop();
    } catch (const std::exception& failure) {
        std::cerr << "Fehler: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
