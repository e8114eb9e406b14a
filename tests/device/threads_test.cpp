// Thread and condition wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/threads.h"

namespace {

// The wait returns 0 when signalled and 1 when it timed out. A signal counts only for a thread
// already waiting.
TEST(Threads, SignalWakesTheWaiterAndIsConsumed)
{
    condvar_t c;
    ASSERT_EQ(condvar_init(&c), 0);
    std::atomic<int> woke{-1};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        // The lock is held from before the flag is set until the wait releases it. Once the main
        // thread sees the flag and gets the lock, the waiter is inside its wait and can't miss the
        // signal.
        condvar_lock(&c);
        waiting = true;
        woke = condvar_timedwait(&c, 10000);
        condvar_unlock(&c);
    });
    while (!waiting)
        std::this_thread::yield();
    // The signaller's own unlock must not take the signal back from the waiter.
    condvar_lock(&c);
    condvar_signal(&c);
    condvar_unlock(&c);
    waiter.join();
    EXPECT_EQ(woke.load(), 0);
    // Nobody waited for this one: unlocking clears it, the next wait times out.
    condvar_lock(&c);
    condvar_signal(&c);
    condvar_unlock(&c);
    condvar_lock(&c);
    EXPECT_EQ(condvar_timedwait(&c, 1), 1);
    condvar_unlock(&c);
    condvar_destroy(&c);
}

TEST(Threads, BoundedJoinLetsALongThreadFinishOnItsOwn)
{
    // Static because the thread function captures nothing and the thread goes on after its record
    // has let go of it.
    static std::atomic<bool> release{false};
    static std::atomic<bool> finished{false};
    thread_t t;
    ASSERT_EQ(thread_create(&t, [](void*) {
                  while (!release)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  finished = true;
                  return 0;
              }, 1 << 20, nullptr), 0);
    EXPECT_EQ(thread_is_running(&t), 1);
    // The thread can't end before release is set, so the join times out however fast the machine
    // is.
    EXPECT_EQ(thread_join_timeout(&t, 20), 1);  // still running: let go, not killed
    EXPECT_EQ(t.impl, nullptr);
    release = true;
    // Without a record to join, this flag is the only way to know that the thread got to its end.
    while (!finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread_t quick;
    ASSERT_EQ(thread_create(&quick, [](void*) { return 0; }, 0, nullptr), 0);
    EXPECT_EQ(thread_join(&quick), 0);
    EXPECT_EQ(thread_join(&quick), 0);  // an empty record joins at once
}

TEST(Threads, MutexTrylockAndSemaphore)
{
    mutex_t m;
    ASSERT_EQ(mutex_init(&m), 0);
    ASSERT_EQ(mutex_lock(&m), 0);
    // Asked from another thread, since a recursive mutex would let its owner in again. The join
    // makes sure the answer is in before the unlock.
    std::thread([&] { EXPECT_EQ(mutex_trylock(&m), 1); }).join();
    mutex_unlock(&m);
    EXPECT_EQ(mutex_trylock(&m), 0);
    mutex_unlock(&m);
    mutex_destroy(&m);

    semaphore_t s;
    // The initial count of 1 lets the first wait through; the second needs the post, whether that
    // comes before or during the wait.
    ASSERT_EQ(semaphore_init(&s, 1), 0);
    EXPECT_EQ(semaphore_wait(&s), 0);
    std::thread poster([&] { semaphore_post(&s); });
    EXPECT_EQ(semaphore_wait(&s), 0);
    // The poster has to be finished before the semaphore it uses is destroyed.
    poster.join();
    semaphore_destroy(&s);
    EXPECT_GE(number_of_processors(), 1);
}

}  // namespace
