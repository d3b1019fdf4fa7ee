#pragma once

// A job cut into pieces that are worked on side by side but taken and handed
// over in their order: the archive is read and written this way, a piece of
// runs per thread at a time, while the file itself is read and written
// front to back.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "planwarte/util/parallel.hpp"

namespace planwarte::archive {

// The threads worth starting for a job of `pieces` pieces: one per piece, at
// most four (the file is read or written by one thread at a time, and more
// threads only wait for it), at most one per processor.
inline unsigned piece_threads(std::size_t pieces) {
    return static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>({pieces, 4, util::processor_threads()})));
}

// Runs a job on `threads` threads, the calling one among them; `worker` (0 to
// threads - 1) names the thread, so that each can keep its own buffers. Each
// thread in turn takes the next piece (`take(worker)`: one thread at a time,
// in piece order; false when there is none left), works on it
// (`work(worker)`: side by side with the others) and hands its result over
// (`hand_over(worker)`: one thread at a time, in piece order). A false from
// `work` or `hand_over` stops the job: the pieces after it are not handed
// over. An exception stops it too and is rethrown here once every thread has
// ended.
template <typename Take, typename Work, typename HandOver>
void run_in_piece_order(unsigned threads, Take take, Work work, HandOver hand_over) {
    std::mutex take_mutex;
    std::size_t taken = 0;
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    std::size_t turn = 0;
    std::atomic<bool> stopped{false};
    std::exception_ptr error;

    const auto stop = [&](std::exception_ptr failure) {
        const std::lock_guard lock(turn_mutex);
        if (failure && !error) {
            error = failure;
        }
        stopped = true;
        turn_changed.notify_all();
    };
    const auto run = [&](unsigned worker) {
        try {
            for (;;) {
                std::size_t piece = 0;
                {
                    const std::lock_guard lock(take_mutex);
                    if (stopped || !take(worker)) {
                        return;
                    }
                    piece = taken++;
                }
                const bool worked = work(worker);
                std::unique_lock lock(turn_mutex);
                turn_changed.wait(lock, [&] { return turn == piece || stopped; });
                if (stopped) {
                    return;
                }
                // The lock is held while the piece is handed over: every
                // other thread waits for its own turn anyway.
                if (!worked || !hand_over(worker)) {
                    stopped = true;
                } else {
                    ++turn;
                }
                turn_changed.notify_all();
            }
        } catch (...) {
            stop(std::current_exception());
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads > 1 ? threads - 1 : 0);
    try {
        for (unsigned worker = 1; worker < threads; ++worker) {
            helpers.emplace_back(run, worker);
        }
    } catch (...) {
        // No thread to be had: the threads already started and this one
        // still do the whole job.
    }
    run(0);
    for (auto& helper : helpers) {
        helper.join();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace planwarte::archive
