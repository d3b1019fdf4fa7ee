#pragma once

// A client connection as the connection thread sees it: blocking reads and
// writes, each of which gives up at a deadline. A client that sends its
// request slowly, or keeps a connection open without using it, or takes
// nothing of an answer, would otherwise hold its thread for good.
//
// A read or write first tries without waiting, which is all that most of
// them need. One that has to wait becomes asynchronous on an io_context of
// the connection's own, run on the calling thread until the operation or its
// timer completes: cancelling an operation that way works the same on every
// system, which a timeout on a blocking socket call does not.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace planwarte::server {

// How long a client may take, and how many clients are served at once.
// The defaults suit a browser on the same computer; tests use short ones.
struct ServerLimits {
    // From the start of a connection, or from the first byte of a further
    // request on a kept-alive one, until the request head is complete.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
    // How long a kept-alive connection waits for its next request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    // How long one step of reading a request body or of sending an answer
    // may wait for the client to send or take something.
    std::chrono::milliseconds transfer_timeout = std::chrono::seconds(30);
    // Connections served at once, each on a thread of its own. A further
    // one first ends the connection that has waited longest for a request
    // (a stalled or idle client); when every connection is busy with a
    // request it waits until one ends.
    std::size_t max_connections = 64;
};

// Where a connection stands, which decides the deadline of its next read or
// write and whether the server may end it to make room for another.
enum class ConnectionPhase {
    Head,      // waiting for the request head: one deadline for all of it
    Idle,      // kept alive between requests, nothing received yet
    Transfer,  // reading a body, working on a request or sending the answer
};

// A phase in which nothing of a request is being worked on, so that ending
// the connection loses nothing the client cannot send again.
inline bool is_waiting_for_request(ConnectionPhase phase) {
    return phase == ConnectionPhase::Head || phase == ConnectionPhase::Idle;
}

class TimedSocket {
public:
    using Clock = std::chrono::steady_clock;

    // A socket on `io`, not yet connected: accept into socket(). `io` is run
    // only by the thread that reads and writes. `on_waiting` (may be empty)
    // is called whenever the connection starts to wait for a request.
    // Creating the timer here sets up the context's event machinery, so that
    // a lack of resources shows before a connection is accepted, not after.
    TimedSocket(boost::asio::io_context& io, const ServerLimits& limits,
                std::function<void()> on_waiting = {});

    TimedSocket(const TimedSocket&) = delete;
    TimedSocket& operator=(const TimedSocket&) = delete;

    // Sets the phase and, from it, the deadline: Head and Idle count from now
    // for the whole phase, Transfer gives every single operation its limit.
    void enter_phase(ConnectionPhase phase);

    ConnectionPhase phase() const { return phase_.load(); }

    // When the current phase began; the server ends the longest waiting
    // connection first.
    Clock::time_point phase_start() const {
        return Clock::time_point(Clock::duration(phase_start_.load()));
    }

    // Call once the socket is connected: from then on a read or write that
    // cannot go on at once waits with a time limit instead of blocking.
    void connected();

    // Reads and writes as a blocking stream would. A deadline that passes
    // ends the operation with boost::asio::error::timed_out; the connection
    // stays usable, so that an answer can still go out.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        if (!attempt_ready(error)) {
            return 0;
        }
        const std::size_t read = socket_.read_some(buffers, error);
        if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
            return read;
        }
        return run_timed(
            [&](auto handler) { socket_.async_read_some(buffers, std::move(handler)); }, error);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t read = read_some(buffers, error);
        if (error) {
            throw boost::system::system_error(error);
        }
        return read;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
        if (!attempt_ready(error)) {
            return 0;
        }
        const std::size_t written = socket_.write_some(buffers, error);
        if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
            return written;
        }
        return run_timed(
            [&](auto handler) { socket_.async_write_some(buffers, std::move(handler)); }, error);
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t written = write_some(buffers, error);
        if (error) {
            throw boost::system::system_error(error);
        }
        return written;
    }

    // Closes the connection; a running or later operation ends with an
    // error. Only on the connection's thread (see post()).
    void close();

    // Has `action` run on the connection's thread: at once when that thread
    // waits in a read or write, else at the start of its next one. The only
    // way for other threads to act on the connection.
    void post(std::function<void()> action);

    boost::asio::ip::tcp::socket& socket() { return socket_; }

private:
    // The deadline of an operation that starts now.
    Clock::time_point operation_deadline() const;

    // Runs what was posted, then checks the deadline: false (and timed_out)
    // when it has passed before the operation could start.
    bool attempt_ready(boost::system::error_code& error);

    template <class Start>
    std::size_t run_timed(Start start, boost::system::error_code& error) {
        std::size_t transferred = 0;
        bool timed_out = false;
        const Clock::time_point deadline = operation_deadline();
        if (Clock::now() >= deadline) {
            error = boost::asio::error::timed_out;
            return 0;
        }
        timer_.expires_at(deadline);
        timer_.async_wait([&](const boost::system::error_code& wait_error) {
            if (!wait_error) {
                timed_out = true;
                boost::system::error_code ignored;
                socket_.cancel(ignored);
            }
        });
        start([&](const boost::system::error_code& operation_error, std::size_t count) {
            error = operation_error;
            transferred = count;
            timer_.cancel();
        });
        // Runs until both the operation and the timer have completed, and
        // anything posted to the connection meanwhile (the server ending it).
        io_.restart();
        io_.run();
        if (timed_out && error == boost::asio::error::operation_aborted) {
            error = boost::asio::error::timed_out;
        }
        return transferred;
    }

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    ServerLimits limits_;
    std::function<void()> on_waiting_;
    std::atomic<ConnectionPhase> phase_{ConnectionPhase::Head};
    std::atomic<Clock::rep> phase_start_{0};
    std::atomic<bool> posted_{false};
    Clock::time_point phase_deadline_ = Clock::time_point::max();
};

}  // namespace planwarte::server
