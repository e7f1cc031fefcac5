// The run's one memory budget, shared by every job: what waits for room
// and what is refused rather than left waiting for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "memory/budget.h"

namespace {

// A job that holds nothing waits its turn; one that holds memory waits
// while another that holds some may give it back, and is refused, never
// left waiting, when every holder waits or the request can't fit beside
// what it holds.
TEST(MemoryBudget, WaitsForRoomThatMayComeButNeverForEver) {
    memory::budget budget(100);
    memory::budget::share a(&budget), b(&budget);
    EXPECT_FALSE(a.take(101)) << "more than the whole budget";
    ASSERT_TRUE(a.take(60));
    EXPECT_FALSE(a.take(41)) << "can never fit beside what it holds";
    // b holds nothing: it waits until a gives back.
    std::atomic<bool> got{false};
    std::thread waiting([&] { got = b.take(70); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    a.give(60);
    waiting.join();
    EXPECT_TRUE(got);
    // Both hold memory and want more than is left: the first waits for
    // the other, which, waiting too, is refused and gives back.
    ASSERT_TRUE(a.take(20));
    std::atomic<int> a_got{-1};
    std::thread a_waits([&] { a_got = a.take(30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a_got, -1);
    EXPECT_FALSE(b.take(30));
    b.give(70);
    a_waits.join();
    EXPECT_EQ(a_got, 1);
    EXPECT_EQ(a.held(), 50);
}

}  // namespace
