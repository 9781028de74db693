// Many randomised jobs on one pool: every item runs exactly once, and the
// hand-off survives workers that spin, sleep and wake. Also the target for a
// ThreadSanitizer build.
#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
    if (run % 5000 == 4999) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(off_caller.load(), 0u);  // the workers took part
}

// Both teams run random jobs while the other does; now and then everyone
// sleeps, and some pools are used the moment they are built.
TEST(ThreadPool, TeamsRunEveryItemExactlyOnceOverManyRandomCalls) {
  std::mt19937 gen(11);
  constexpr size_t kMaxItems = 97;
  std::vector<std::atomic<int>> hits_a(kMaxItems), hits_b(kMaxItems);
  auto team_jobs = [&](ThreadPool& team, std::vector<std::atomic<int>>& hits, uint32_t seed, int call) {
    std::mt19937 local(seed);
    for (int job = 0, jobs = 1 + static_cast<int>(local() % 3); job < jobs; ++job) {
      const size_t n = local() % kMaxItems;
      for (size_t i = 0; i < n; ++i) hits[i].store(0, std::memory_order_relaxed);
      team.run(n, [&](size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "call " << call << " item " << i;
    }
  };
  for (unsigned threads : {2u, 3u, 4u}) {
    auto pool = std::make_unique<ThreadPool>(threads);
    for (int call = 0; call < 20000; ++call) {
      if (call % 100 == 99) pool = std::make_unique<ThreadPool>(threads);
      const uint32_t seed_a = static_cast<uint32_t>(gen()), seed_b = static_cast<uint32_t>(gen());
      pool->run_teams([&](ThreadPool& team) { team_jobs(team, hits_a, seed_a, call); },
                      [&](ThreadPool& team) { team_jobs(team, hits_b, seed_b, call); });
      if (::testing::Test::HasFatalFailure()) return;
      // Interleave whole-pool jobs, as a session does between steps.
      std::atomic<size_t> sum{0};
      const size_t n = gen() % kMaxItems;
      pool->run(n, [&](size_t i) { sum.fetch_add(i + 1, std::memory_order_relaxed); });
      ASSERT_EQ(sum.load(), n * (n + 1) / 2) << "call " << call;
      if (call % 4000 == 3999) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace
