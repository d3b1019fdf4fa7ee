#include "planwarte/util/parallel.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace planwarte::util {
namespace {

// Each task reaches every thread of the team exactly once, the calling
// thread as number 0, and the team serves one task after another.
TEST(ThreadTeam, EveryThreadWorksOnEveryTaskOnce) {
    for (const unsigned threads : {0U, 1U, 4U}) {
        SCOPED_TRACE(threads);
        ThreadTeam team(threads);
        ASSERT_EQ(team.size(), std::max(threads, 1U));
        const std::thread::id caller = std::this_thread::get_id();
        for (int task = 0; task < 3; ++task) {
            std::vector<std::atomic<int>> calls(team.size());
            std::atomic<bool> caller_is_zero{false};
            team.run([&](unsigned thread) {
                ++calls.at(thread);
                if (thread == 0) caller_is_zero = std::this_thread::get_id() == caller;
            });
            for (const auto& count : calls) EXPECT_EQ(count.load(), 1);
            EXPECT_TRUE(caller_is_zero);
        }
    }
}

// An exception comes back only once every thread has ended the task, and
// the team works on afterwards.
TEST(ThreadTeam, AnExceptionComesBackAfterAllThreadsHaveEnded) {
    ThreadTeam team(4);
    std::atomic<int> ended{0};
    EXPECT_THROW(team.run([&](unsigned thread) {
        if (thread == 2) throw std::runtime_error("Fehler");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++ended;
    }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
    std::atomic<int> calls{0};
    team.run([&](unsigned) { ++calls; });
    EXPECT_EQ(calls.load(), 4);
}

#ifdef __linux__
// A thread pinned to some processors (as `taskset` pins a process, whose
// threads inherit it) counts only those, whatever the machine has.
TEST(ProcessorThreads, CountOnlyTheProcessorsThePinnedThreadMayUse) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(processor_threads(), static_cast<unsigned>(CPU_COUNT(&own)));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &own)) allowed.push_back(cpu);
    }
    for (std::size_t pinned = 1; pinned <= allowed.size(); ++pinned) {
        SCOPED_TRACE(pinned);
        unsigned seen = 0;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < pinned; ++i) CPU_SET(allowed[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) == 0) seen = processor_threads();
        }).join();
        EXPECT_EQ(seen, pinned);
    }
}
#endif

TEST(WorkQueue, HandsOutEveryNumberOnceAcrossThreads) {
    ThreadTeam team(4);
    WorkQueue queue(10000);
    std::vector<std::atomic<int>> taken(10000);
    team.run([&](unsigned) {
        for (std::size_t i = 0; queue.take(i);) ++taken[i];
    });
    for (const auto& count : taken) ASSERT_EQ(count.load(), 1);
    std::size_t item = 0;
    EXPECT_FALSE(queue.take(item));
}

}  // namespace
}  // namespace planwarte::util
