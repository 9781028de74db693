// Many randomised jobs on one pool: every item runs exactly once, and the
// hand-off survives workers that spin, sleep and wake. Also the target for a
// ThreadSanitizer build.
#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using tavlin_tts::ThreadPool;

TEST(ThreadPool, EveryItemRunsExactlyOnceOverManyRandomJobs) {
  ThreadPool pool(4);
  std::mt19937 gen(7);
  constexpr size_t kMaxItems = 257;
  std::vector<std::atomic<int>> hits(kMaxItems);
  std::atomic<size_t> off_caller{0};
  const auto caller = std::this_thread::get_id();
  for (int run = 0; run < 100000; ++run) {
    const size_t n = gen() % kMaxItems;
    for (size_t i = 0; i < n; ++i) hits[i].store(0, std::memory_order_relaxed);
    pool.run(n, [&](size_t i) {
      hits[i].fetch_add(1, std::memory_order_relaxed);
      if (std::this_thread::get_id() != caller) off_caller.fetch_add(1, std::memory_order_relaxed);
    });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "run " << run << " item " << i;
    // Now and then let the workers fall asleep, so the wake-up path is used.
    if (run % 5000 == 4999) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(off_caller.load(), 0u);  // the workers took part
}

}  // namespace
