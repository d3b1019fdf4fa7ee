/*
 * Keeps the phase and deadlines of one client connection and runs work handed over by other
 * threads. Entering a phase fixes the deadline for waiting, while transfers get a fresh one per
 * operation. Reads and writes in the header pass through attempt_ready first, which runs posted
 * actions before it looks at the clock.
 */
#include "planwarte/server/timed_socket.hpp"

#include <boost/asio/post.hpp>

namespace planwarte::server {

TimedSocket::TimedSocket(boost::asio::io_context& io, const ServerLimits& limits,
                         std::function<void()> on_waiting)
    : io_(io), socket_(io), timer_(io), limits_(limits), on_waiting_(std::move(on_waiting)) {
    phase_start_.store(Clock::now().time_since_epoch().count());
    phase_deadline_ = Clock::now() + limits_.head_timeout;
}

void TimedSocket::enter_phase(ConnectionPhase phase) {
    const Clock::time_point now = Clock::now();
    switch (phase) {
    case ConnectionPhase::Head:
        phase_deadline_ = now + limits_.head_timeout;
        break;
    case ConnectionPhase::Idle:
        phase_deadline_ = now + limits_.idle_timeout;
        break;
    case ConnectionPhase::Transfer:
        phase_deadline_ = Clock::time_point::max();
        break;
    }
    // Phase and start time are both stored before the callback, so whatever it triggers sees the
    // new state.
    phase_start_.store(now.time_since_epoch().count());
    phase_.store(phase);
    if (is_waiting_for_request(phase) && on_waiting_) {
        on_waiting_();
    }
}

// A passed Head or Idle deadline stays passed, so further operations time out until enter_phase is
// called; sending an answer after a timeout needs Transfer first.
TimedSocket::Clock::time_point TimedSocket::operation_deadline() const {
    if (phase_.load() != ConnectionPhase::Transfer) {
        return phase_deadline_;
    }
    return Clock::now() + limits_.transfer_timeout;
}

void TimedSocket::connected() {
    boost::system::error_code ignored;
    // Non-blocking mode makes a stalled read or write report would_block, which leads it into
    // run_timed.
    socket_.non_blocking(true, ignored);
}

bool TimedSocket::attempt_ready(boost::system::error_code& error) {
    // The flag is cleared before polling, so an action posted meanwhile raises it again and is not
    // lost. restart() is needed because a context that ran out of work stays stopped and poll()
    // would do nothing.
    if (posted_.exchange(false)) {
        io_.restart();
        io_.poll();
    }
    if (Clock::now() >= operation_deadline()) {
        error = boost::asio::error::timed_out;
        return false;
    }
    return true;
}

void TimedSocket::post(std::function<void()> action) {
    // Queued before the flag is raised, so that a thread that sees the flag
    // finds the action.
    boost::asio::post(io_, std::move(action));
    posted_.store(true);
}

void TimedSocket::close() {
    boost::system::error_code ignored;
    // A failed shutdown, as on a socket no longer connected, must not keep the socket from being
    // closed.
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace planwarte::server
