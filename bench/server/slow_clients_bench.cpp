// The report server while many clients hold connections with half-sent
// requests: how many threads the process has, and how long an ordinary GET
// takes meanwhile, next to the same GET on a quiet server. The server runs
// in this process with its default limits; the clients are plain sockets.
//
//   planwarte_slow_clients_bench [SLOW_CLIENTS] [GETS]     (default 300 200)
//
// Prints one line per phase: threads of the process, then the GET latency
// (median, p99, maximum) over GETS requests, each on a fresh connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "planwarte/server/local_report_server.hpp"

namespace {

namespace fs = std::filesystem;
using planwarte::bench::Clock;

const std::string PAGE = "<!DOCTYPE html><title>Planwarte</title>\n";

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("Verbindung fehlgeschlagen");
    }
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("Senden fehlgeschlagen");
    }
}

// One GET on a fresh connection until the server closes it; its duration in
// milliseconds, or a negative value when the answer is not the page.
double timed_get(std::uint16_t port) {
    const Clock::time_point start = Clock::now();
    const int fd = connect_to(port);
    send_all(fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n\r\n");
    std::string answer;
    char chunk[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) {
            break;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const double milliseconds = planwarte::bench::seconds_since(start) * 1000.0;
    const bool served = answer.starts_with("HTTP/1.1 200") && answer.ends_with(PAGE);
    return served ? milliseconds : -1.0;
}

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                                  fs::directory_iterator()));
}

// Sends the GETs and prints the phase's line; also samples the thread count
// before every request and reports the highest.
void measure(const char* phase, std::uint16_t port, int gets) {
    std::vector<double> times;
    std::size_t most_threads = thread_count();
    int failed = 0;
    for (int i = 0; i < gets; ++i) {
        most_threads = std::max(most_threads, thread_count());
        const double milliseconds = timed_get(port);
        if (milliseconds < 0) {
            ++failed;
        } else {
            times.push_back(milliseconds);
        }
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) {
        if (times.empty()) {
            return 0.0;
        }
        const auto index = static_cast<std::size_t>(share * static_cast<double>(times.size()));
        return times[std::min(times.size() - 1, index)];
    };
    std::printf("%-20s threads %4zu (most %4zu)  GET median %7.3f ms  p99 %7.3f ms  max %7.3f ms"
                "  failed %d\n",
                phase, thread_count(), most_threads, at(0.5), at(0.99),
                times.empty() ? 0.0 : times.back(), failed);
}

// Slow clients whose connection the server has ended (a 408 answer or the
// close is waiting to be read).
int closed_by_server(const std::vector<int>& clients) {
    int closed = 0;
    for (const int fd : clients) {
        pollfd ready{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&ready, 1, 0) > 0) {
            ++closed;
        }
    }
    return closed;
}

}  // namespace

int main(int argc, char** argv) {
    const int slow_clients = argc > 1 ? std::atoi(argv[1]) : 300;
    const int gets = argc > 2 ? std::atoi(argv[2]) : 200;
    const fs::path folder =
        fs::temp_directory_path() / ("planwarte-slow-clients-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "index.html", std::ios::binary) << PAGE;
    {
        const auto server = planwarte::server::serve(folder);
        const std::uint16_t port = server->port();
        measure("quiet server", port, gets);

        std::vector<int> clients;
        const Clock::time_point opened = Clock::now();
        for (int i = 0; i < slow_clients; ++i) {
            clients.push_back(connect_to(port));
            send_all(clients.back(), "GET /index.html HTTP/1.1\r\nHost: 127.");
        }
        std::printf("%d slow clients connected in %.3f s\n", slow_clients,
                    planwarte::bench::seconds_since(opened));
        measure("during slow clients", port, gets);
        std::printf("slow clients ended by the server so far: %d of %d\n",
                    closed_by_server(clients), slow_clients);
        // The head time limit (10 s by default) ends the rest.
        while (planwarte::bench::seconds_since(opened) < 11.5) {
            ::usleep(100000);
        }
        std::printf("slow clients ended by the server after %.1f s: %d of %d, threads %zu\n",
                    planwarte::bench::seconds_since(opened), closed_by_server(clients), slow_clients,
                    thread_count());
        for (const int fd : clients) {
            ::close(fd);
        }
        server->stop();
    }
    fs::remove_all(folder);
    return 0;
}
