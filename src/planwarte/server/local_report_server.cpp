#include "planwarte/server/local_report_server.hpp"

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "planwarte/platform/platform.hpp"
#include "planwarte/server/quiet_handler.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto STOP_WAIT = std::chrono::seconds(3);

// What a closing connection reads and throws away at most, so that unread
// request bytes do not turn the close into a reset that could swallow the
// answer just sent.
constexpr std::size_t DRAIN_LIMIT = 1 << 20;

std::string bind_failure_text(std::int64_t port, const boost::system::error_code& error) {
    std::string reason;
    if (error == asio::error::address_in_use) {
        reason = "Der Port ist bereits belegt.";
    } else if (error == asio::error::access_denied) {
        reason = "Keine Berechtigung für diesen Port.";
    } else {
        reason = error.message();
    }
    return "Der Webserver kann 127.0.0.1:" + std::to_string(port) + " nicht belegen: " + reason;
}

}  // namespace

// Everything the serving thread and the connection threads share. Each of
// them holds it through a shared pointer, so it outlives the server object
// for as long as any of them still runs.
struct LocalReportServer::State : std::enable_shared_from_this<State> {
    HandlerContext context;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::mutex connections_mutex;
    std::set<tcp::socket*> connections;
    bool stopping = false;
    std::promise<void> serving_ended;

    void accept_next();
    static void serve_one(std::shared_ptr<State> self, tcp::socket socket);
};

void LocalReportServer::State::accept_next() {
    // The handler runs only on the serving thread, which keeps the state
    // alive; a shared pointer inside the handler would keep it alive forever.
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (!error) {
            std::thread(serve_one, shared_from_this(), std::move(socket)).detach();
        }
        accept_next();
    });
}

void LocalReportServer::State::serve_one(std::shared_ptr<State> self, tcp::socket socket) {
    // Threads inherit their creator's name; this one is not the serving thread.
    platform::set_current_thread_name("Planwarte-Verbindung");
    {
        const std::lock_guard<std::mutex> hold(self->connections_mutex);
        if (self->stopping) {
            return;
        }
        self->connections.insert(&socket);
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    serve_connection(socket, self->context);

    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.non_blocking(true, ignored);
    std::array<char, 16384> sink{};
    for (std::size_t drained = 0; drained < DRAIN_LIMIT;) {
        boost::system::error_code error;
        drained += socket.read_some(asio::buffer(sink), error);
        if (error) {
            break;
        }
    }
    const std::lock_guard<std::mutex> hold(self->connections_mutex);
    self->connections.erase(&socket);
    socket.close(ignored);
}

LocalReportServer::LocalReportServer(const std::filesystem::path& directory, std::int64_t port)
    : state_(std::make_shared<State>()) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Ungültiger Port " + std::to_string(port) +
                                 ": erlaubt sind 0 bis 65535.");
    }
    std::error_code missing;
    const std::filesystem::path resolved = std::filesystem::canonical(directory, missing);
    if (missing || !std::filesystem::is_directory(resolved, missing)) {
        throw std::runtime_error("Der Webseitenordner fehlt: " + util::path_to_utf8(directory));
    }
    state_->context.website_dir = resolved;
    state_->context.data_dir = resolved.parent_path();

    tcp::acceptor& acceptor = state_->acceptor;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<std::uint16_t>(port));
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && !platform::is_windows()) {
        // Lets a restarted server take its port back at once. On Windows the
        // same option would let other programs bind the port too.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        throw std::runtime_error(bind_failure_text(port, error));
    }
    state_->context.port = acceptor.local_endpoint().port();
}

LocalReportServer::~LocalReportServer() {
    if (started_) {
        stop();
    }
}

const std::filesystem::path& LocalReportServer::directory() const {
    return state_->context.website_dir;
}

std::uint16_t LocalReportServer::port() const { return state_->context.port; }

std::string LocalReportServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/index.html";
}

LocalReportServer& LocalReportServer::start() {
    if (started_) {
        return *this;
    }
    started_ = true;
    state_->accept_next();
    thread_ = std::thread([state = state_] {
        platform::set_current_thread_name("Planwarte-Webserver");
        state->io.run();
        state->serving_ended.set_value();
    });
    return *this;
}

void LocalReportServer::stop() {
    if (!started_ || stopped_) {
        return;
    }
    stopped_ = true;
    std::future<void> ended = state_->serving_ended.get_future();
    // The acceptor is closed once the loop has ended: a handler posted to a
    // stopping loop might never run, and one holding the state would keep it
    // alive for good.
    state_->io.stop();
    {
        // Open connections end now; their threads see the error and finish.
        const std::lock_guard<std::mutex> hold(state_->connections_mutex);
        state_->stopping = true;
        for (tcp::socket* socket : state_->connections) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    if (ended.wait_for(STOP_WAIT) == std::future_status::ready) {
        thread_.join();
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
    } else {
        thread_.detach();
    }
}

std::unique_ptr<LocalReportServer> serve(const std::filesystem::path& directory, std::int64_t port) {
    auto server = std::make_unique<LocalReportServer>(directory, port);
    server->start();
    return server;
}

}  // namespace planwarte::server
