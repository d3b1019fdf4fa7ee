#include "planwarte/util/parallel.hpp"

#include <gtest/gtest.h>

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
