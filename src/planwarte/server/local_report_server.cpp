#include "planwarte/server/local_report_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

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

// Pauses before accepting again after a failure (no file handles or threads
// left): growing, so that a lasting shortage does not keep a core busy.
constexpr auto FIRST_RETRY = std::chrono::milliseconds(50);
constexpr auto LONGEST_RETRY = std::chrono::seconds(1);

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

// Sends what is unread to nowhere, without waiting, so that closing does not
// reset the connection before the client has the last answer.
void drain_and_close(tcp::socket& socket) {
    boost::system::error_code ignored;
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
    socket.close(ignored);
}

// One client connection: its own io_context, run by its own thread inside
// every read and write. Others reach it only by posting to that context.
struct Connection {
    asio::io_context io;
    TimedSocket stream;

    Connection(const ServerLimits& limits, std::function<void()> on_waiting)
        : stream(io, limits, std::move(on_waiting)) {}
};

}  // namespace

// Everything the serving thread and the connection threads share. Each of
// them holds it through a shared pointer, so it outlives the server object
// for as long as any of them still runs.
//
// Accepting goes one connection at a time, and at any moment exactly one of
// these is under way: an accept, a retry timer after a failure, or a
// connection accepted while all places were taken (`waiting`), which is
// served as soon as a connection ends.
struct LocalReportServer::State : std::enable_shared_from_this<State> {
    HandlerContext context;
    ServerLimits limits;
    asio::io_context io;
    // Keeps the serving loop running while accepting pauses for a free
    // place, when nothing else is pending on it; stop() ends the loop.
    asio::executor_work_guard<asio::io_context::executor_type> keep_serving{io.get_executor()};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry_timer{io};
    std::chrono::milliseconds retry_pause{0};
    std::mutex connections_mutex;
    std::vector<std::shared_ptr<Connection>> connections;  // each with its thread
    std::shared_ptr<Connection> waiting;
    std::atomic<bool> crowded{false};  // `waiting` is set
    bool making_room = false;          // a connection was asked to end for it
    bool stopping = false;
    std::promise<void> serving_ended;

    void accept_next();
    void admit(const std::shared_ptr<Connection>& connection);
    void admit_waiting();
    bool start_locked(const std::shared_ptr<Connection>& connection);
    void make_room_locked();
    void retry_later();
    void connection_ended(const std::shared_ptr<Connection>& connection);
    static void serve_one(std::shared_ptr<State> self, std::shared_ptr<Connection> connection);
};

// Serving thread only, like every member below that is not static.
void LocalReportServer::State::accept_next() {
    std::shared_ptr<Connection> connection;
    try {
        // A connection that starts to wait for a request while another one
        // waits for a place gives its place up. The handler runs only on the
        // serving thread, which keeps the state alive; a shared pointer
        // inside it would keep the state alive forever.
        connection = std::make_shared<Connection>(limits, [this] {
            if (crowded.load()) {
                asio::post(io, [this] {
                    const std::lock_guard<std::mutex> hold(connections_mutex);
                    make_room_locked();
                });
            }
        });
    } catch (const std::exception&) {
        // No handles left for the connection's event machinery.
        retry_later();
        return;
    }
    auto accepted = [this, connection](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (error) {
            // Out of file handles, for example; trying again at once would
            // fail at once, over and over.
            retry_later();
            return;
        }
        connection->stream.connected();
        connection->stream.enter_phase(ConnectionPhase::Head);
        admit(connection);
    };
    acceptor.async_accept(connection->stream.socket(), std::move(accepted));
}

void LocalReportServer::State::admit(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard<std::mutex> hold(connections_mutex);
    if (stopping) {
        return;
    }
    if (connections.size() < limits.max_connections) {
        if (start_locked(connection)) {
            accept_next();
        } else {
            retry_later();
        }
        return;
    }
    // Accepting pauses until a place is free; further clients wait in the
    // system's queue of the listening socket.
    waiting = connection;
    crowded.store(true);
    make_room_locked();
}

void LocalReportServer::State::admit_waiting() {
    const std::lock_guard<std::mutex> hold(connections_mutex);
    if (!waiting || stopping) {
        return;
    }
    if (connections.size() >= limits.max_connections) {
        make_room_locked();
        return;
    }
    const std::shared_ptr<Connection> connection = std::move(waiting);
    waiting.reset();
    crowded.store(false);
    making_room = false;
    // Its time for the request head counts from now, not from the wait.
    connection->stream.enter_phase(ConnectionPhase::Head);
    if (start_locked(connection)) {
        accept_next();
    } else {
        retry_later();
    }
}

bool LocalReportServer::State::start_locked(const std::shared_ptr<Connection>& connection) {
    connections.push_back(connection);
    try {
        std::thread(serve_one, shared_from_this(), connection).detach();
    } catch (const std::exception&) {
        // No thread to be had (std::system_error, or no memory for its
        // start): the client hears so, the server goes on.
        connections.pop_back();
        tcp::socket& socket = connection->stream.socket();
        boost::system::error_code ignored;
        socket.non_blocking(true, ignored);
        std::ostringstream answer;
        answer << error_response(http::status::service_unavailable, 11);
        const std::string bytes = answer.str();
        socket.write_some(asio::buffer(bytes), ignored);
        drain_and_close(socket);
        return false;
    }
    retry_pause = std::chrono::milliseconds(0);
    return true;
}

void LocalReportServer::State::make_room_locked() {
    if (!waiting || making_room) {
        return;
    }
    // The connection that has waited longest for a request: a client that
    // trickles its request, or one that keeps its connection unused.
    Connection* oldest = nullptr;
    TimedSocket::Clock::time_point oldest_start{};
    for (const auto& connection : connections) {
        const TimedSocket& stream = connection->stream;
        const TimedSocket::Clock::time_point start = stream.phase_start();
        if (is_waiting_for_request(stream.phase()) && (oldest == nullptr || start < oldest_start)) {
            oldest = connection.get();
            oldest_start = start;
        }
    }
    if (oldest == nullptr) {
        // Every connection is busy with a request; the next one to end or to
        // start waiting makes room.
        return;
    }
    making_room = true;
    // Runs on the connection's thread, inside its read. A request that got
    // under way meanwhile is not cut off; another connection is asked then.
    oldest->stream.post([this, oldest, oldest_start] {
        TimedSocket& stream = oldest->stream;
        if (is_waiting_for_request(stream.phase()) && stream.phase_start() == oldest_start) {
            stream.close();
            return;
        }
        asio::post(io, [this] {
            const std::lock_guard<std::mutex> hold(connections_mutex);
            making_room = false;
            make_room_locked();
        });
    });
}

void LocalReportServer::State::retry_later() {
    retry_pause = retry_pause.count() == 0
                      ? FIRST_RETRY
                      : std::min<std::chrono::milliseconds>(retry_pause * 2, LONGEST_RETRY);
    retry_timer.expires_after(retry_pause);
    retry_timer.async_wait([this](const boost::system::error_code& error) {
        if (!error && acceptor.is_open()) {
            accept_next();
        }
    });
}

// On the connection's thread, when it is done.
void LocalReportServer::State::connection_ended(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard<std::mutex> hold(connections_mutex);
    std::erase(connections, connection);
    if (waiting && !stopping) {
        asio::post(io, [this] { admit_waiting(); });
    }
}

void LocalReportServer::State::serve_one(std::shared_ptr<State> self,
                                         std::shared_ptr<Connection> connection) {
    // Threads inherit their creator's name; this one is not the serving thread.
    platform::set_current_thread_name("Planwarte-Verbindung");
    TimedSocket& stream = connection->stream;
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> hold(self->connections_mutex);
        stopping = self->stopping;
    }
    if (!stopping) {
        boost::system::error_code ignored;
        stream.socket().set_option(tcp::no_delay(true), ignored);
        try {
            serve_connection(stream, self->context);
        } catch (const std::exception&) {
            // Out of memory, for example: this connection ends, the server
            // and the process go on.
        }
    }
    drain_and_close(stream.socket());
    self->connection_ended(connection);
}

LocalReportServer::LocalReportServer(const std::filesystem::path& directory, std::int64_t port,
                                     const ServerLimits& limits)
    : state_(std::make_shared<State>()) {
    state_->limits = limits;
    state_->limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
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
    {
        // Open connections end now: a thread waiting for its client sees the
        // close at once, one busy with a change when it next reads or writes.
        const std::lock_guard<std::mutex> hold(state_->connections_mutex);
        state_->stopping = true;
        state_->waiting.reset();
        state_->crowded.store(false);
        for (const auto& connection : state_->connections) {
            connection->stream.post([target = connection.get()] { target->stream.close(); });
        }
    }
    // The serving thread closes the listening socket itself and runs on until
    // the cancelled accept has come back, then its loop ends for want of
    // work: only then is the port free on every system (Wine keeps a socket
    // listening while an accept on it is pending). The handler holds no
    // shared pointer, since one that never ran would keep the state alive.
    asio::post(state_->io, [state = state_.get()] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->retry_timer.cancel();
        state->keep_serving.reset();
    });
    if (ended.wait_for(STOP_WAIT) == std::future_status::ready) {
        thread_.join();
    } else {
        // Stuck in a handler: the loop is told to end, the thread left to it.
        state_->io.stop();
        thread_.detach();
    }
}

std::unique_ptr<LocalReportServer> serve(const std::filesystem::path& directory, std::int64_t port,
                                         const ServerLimits& limits) {
    auto server = std::make_unique<LocalReportServer>(directory, port, limits);
    server->start();
    return server;
}

}  // namespace planwarte::server
