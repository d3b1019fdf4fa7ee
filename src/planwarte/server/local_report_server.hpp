#pragma once

// The loopback HTTP server of the report: the website folder of one scan to
// GET and HEAD, the change API to POST, on 127.0.0.1 only. One serving thread
// accepts connections; each connection is served on a thread of its own, at
// most ServerLimits::max_connections at once, and every step of a connection
// has a time limit, so that slow or idle clients cannot use up the threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "planwarte/server/timed_socket.hpp"

namespace planwarte::server {

class LocalReportServer {
public:
    // Resolves `directory` and binds 127.0.0.1:`port` (0: a free port the
    // system chooses) without serving yet. Throws std::runtime_error with a
    // German text when the port is outside 0 to 65535, the folder does not
    // exist or the port cannot be bound. `limits` bound what clients may take.
    explicit LocalReportServer(const std::filesystem::path& directory, std::int64_t port = 0,
                               const ServerLimits& limits = {});

    // Stops a running server.
    ~LocalReportServer();

    LocalReportServer(const LocalReportServer&) = delete;
    LocalReportServer& operator=(const LocalReportServer&) = delete;

    // The website folder, absolute with links resolved.
    const std::filesystem::path& directory() const;

    // The port actually bound; never 0.
    std::uint16_t port() const;

    // "http://127.0.0.1:{port}/index.html".
    std::string url() const;

    // Starts the serving thread ("Planwarte-Webserver").
    LocalReportServer& start();

    // Stops accepting, ends the open connections, closes the listening
    // socket and waits up to 3 seconds for the serving thread. Connection
    // threads still busy with a change finish it on their own; they keep what
    // they use alive, so nothing they touch is freed under them. Calling it
    // twice is harmless.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    bool started_ = false;
    bool stopped_ = false;
};

// Constructs a server and starts it.
std::unique_ptr<LocalReportServer> serve(const std::filesystem::path& directory, std::int64_t port = 0,
                                         const ServerLimits& limits = {});

}  // namespace planwarte::server
