/*
 * Keeps helper threads waiting and gives them one task at a time. run() publishes the work under
 * the mutex with a new task number, takes part as thread 0 and then waits until the busy count is
 * zero, while each helper loops in help(). Calls to run() must not overlap, since they share one
 * task slot.
 */
#include "planwarte/util/parallel.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "planwarte/platform/platform.hpp"

namespace planwarte::util {

unsigned processor_threads() { return std::max(1U, platform::usable_processors()); }

ThreadTeam::ThreadTeam(unsigned threads) {
    const unsigned helpers = std::max(threads, 1U) - 1;
    helpers_.reserve(helpers);
    try {
        for (unsigned t = 1; t <= helpers; ++t) helpers_.emplace_back(&ThreadTeam::help, this, t);
    } catch (const std::system_error&) {
        // The system has no more threads to give: the team is smaller.
    }
}

ThreadTeam::~ThreadTeam() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void ThreadTeam::run(const std::function<void(unsigned thread)>& work) {
    {
        const std::lock_guard lock(mutex_);
        // Storing only the address is enough because run() does not return before every helper is
        // done with it.
        work_ = &work;
        ++task_;
        busy_ = static_cast<unsigned>(helpers_.size());
        failure_ = nullptr;
    }
    wake_.notify_all();
    work_guarded(work, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ThreadTeam::help(unsigned thread) {
    std::uint64_t done = 0;  // the last task this thread worked on
    for (;;) {
        const std::function<void(unsigned)>* work = nullptr;
        {
            std::unique_lock lock(mutex_);
            // The number, not the signal, tells a helper about work: one that starts late still
            // sees task_ 1 against its own 0.
            wake_.wait(lock, [&] { return ending_ || task_ != done; });
            if (ending_) return;
            done = task_;
            work = work_;
        }
        work_guarded(*work, thread);
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void ThreadTeam::work_guarded(const std::function<void(unsigned)>& work, unsigned thread) {
    try {
        work(thread);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        // Later exceptions are dropped. Catching here also lets the helper go on to lower busy_,
        // without which run() would wait forever.
        if (!failure_) failure_ = std::current_exception();
    }
}

}  // namespace planwarte::util
