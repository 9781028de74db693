/*
 * Checks a ThreadPool's worker count, the reuse and idle exit of its workers, and its shutdown.
 * Jobs count in atomics, and the tests poll these with a time limit because jobs finish on other
 * threads.
 */
#include "framework/runtime/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls every millisecond and gives up with false after 10 seconds, so a stuck pool fails the
// test.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate the jobs wait at, so that a test decides when they end.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(m);
    // The condition is checked before waiting too, so jobs that start after release() pass
    // straight through.
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadPool, StartsNoThreadBeforeWorkAndNeverMoreThanItsCap) {
  pelio::ThreadPool pool("test-pool", 3, 10s);
  EXPECT_EQ(pool.live_threads(), 0u);
  Gate gate;
  std::atomic<int> running = 0, done = 0;
  for (int i = 0; i < 7; ++i) pool.spawn([&] {
    ++running;
    gate.wait();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return running == 3; }));
  // Gives a fourth worker time to show itself, if the pool would start one.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running, 3) << "queued jobs wait for one of the three workers";
  EXPECT_EQ(pool.live_threads(), 3u);
  // Frees the three waiting jobs, and the four still queued then find the gate open.
  gate.release();
  ASSERT_TRUE(eventually([&] { return done == 7; }));
}

TEST(ThreadPool, AnIdleWorkerTakesTheNextJobAndLeavesAfterItsIdleTime) {
  pelio::ThreadPool pool("test-pool", 4, 150ms);
  std::atomic<int> done = 0;
  pool.spawn([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 1; }));
  // One after the other, the same idle worker serves them all.
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&] { ++done; });
    // The first job made the count 1, so round 0 expects 2 and round 19 expects 21. Waiting each
    // time leaves no two jobs to run at once.
    ASSERT_TRUE(eventually([&, i] { return done == i + 2; }));
  }
  EXPECT_EQ(pool.live_threads(), 1u);
  ASSERT_TRUE(eventually([&] { return pool.live_threads() == 0; }));
  // Work after the pool emptied starts a worker again.
  pool.spawn([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 22; }));
}

TEST(ThreadPool, JobsSpawnedByJobsRunAndTheDestructorLetsQueuedJobsFinish) {
  std::atomic<int> done = 0;
  {
    // The inner block destroys the pool before done is read. Each of the 50 jobs spawns one more,
    // which makes 100, so jobs spawned while the destructor waits must be run as well.
    pelio::ThreadPool pool("test-pool", 2, 10s);
    for (int i = 0; i < 50; ++i) pool.spawn([&] {
      pool.spawn([&] { ++done; });
      ++done;
    });
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
