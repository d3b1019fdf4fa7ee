#pragma once

// Work shared out over a few threads that all end before the work is done.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace planwarte::util {

// Starts `work` on a thread of its own and gives its future; get() it for
// the result. Where the system has no thread to give, the work runs on the
// thread that calls get() instead of failing (libstdc++ and Microsoft's
// library try the new thread first when both ways are allowed).
template <class Work>
auto start_beside(Work&& work) {
    return std::async(std::launch::async | std::launch::deferred, std::forward<Work>(work));
}

// One thread per processor this process may run on, at least one: on a
// machine it shares through a CPU set, more threads would only take turns.
unsigned processor_threads();

// A few threads that work together on one task after another. They are
// started once and wait between tasks: starting a thread costs about as
// much as a short task itself.
class ThreadTeam {
public:
    // A team of `threads` threads (at least one), the calling thread among
    // them; fewer when the system cannot start as many.
    explicit ThreadTeam(unsigned threads);
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;
    // Ends the threads; only after run() has returned.
    ~ThreadTeam();

    // The number of threads, the calling one included.
    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs `work` on every thread of the team at once, each with its own
    // number from 0 to size() - 1 (the calling thread is 0), and returns when
    // all have returned. When any of them throws, the first exception is
    // thrown here once all have ended.
    void run(const std::function<void(unsigned thread)>& work);

private:
    void help(unsigned thread);
    void work_guarded(const std::function<void(unsigned)>& work, unsigned thread);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(unsigned)>* work_ = nullptr;
    std::uint64_t task_ = 0;  // counts the tasks handed out
    unsigned busy_ = 0;       // helpers still at the current task
    bool ending_ = false;
    std::exception_ptr failure_;
};

// Hands out the numbers 0 to count - 1, each once, to whichever thread asks
// next, so that threads which finish early take more of the work.
class WorkQueue {
public:
    explicit WorkQueue(std::size_t count) : count_(count) {}

    // True with the next number in `item`; false when all are handed out.
    bool take(std::size_t& item) {
        item = next_.fetch_add(1, std::memory_order_relaxed);
        return item < count_;
    }

private:
    std::size_t count_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace planwarte::util
