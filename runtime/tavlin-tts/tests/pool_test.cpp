#include "pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "alloc_counter.h"

namespace {

using tavlin_tts::PoolSlot;
using tavlin_tts::ThreadPool;

TEST(ThreadPool, ThreadCountsAndWorkerNames) {
  EXPECT_EQ(ThreadPool(0).threads(), 1u);
  EXPECT_TRUE(ThreadPool(0).worker_thread_names().empty());
  EXPECT_TRUE(ThreadPool(1).worker_thread_names().empty());
  ThreadPool big(100);
  EXPECT_EQ(big.threads(), 32u);
  const auto names = big.worker_thread_names();
  ASSERT_EQ(names.size(), 31u);
  for (size_t i = 0; i < names.size(); ++i) {
    // The system keeps 15 bytes: "tavlin-worker-10" loses its last digit.
    const std::string want = ("tavlin-worker-" + std::to_string(i + 1)).substr(0, 15);
    EXPECT_EQ(names[i], want) << i;
  }
}

TEST(ThreadPool, SmallJobsRunInOrderOnTheCaller) {
  for (unsigned threads : {1u, 4u}) {
    ThreadPool pool(threads);
    int calls = 0;
    pool.run(0, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::thread::id ran_on;
    pool.run(1, [&](size_t i) {
      EXPECT_EQ(i, 0u);
      ran_on = std::this_thread::get_id();
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  }
  ThreadPool single(1);
  std::vector<size_t> order;
  single.run(5, [&](size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(ThreadPool, RunAllocatesNothing) {
  ThreadPool pool(4);
  std::atomic<size_t> sum{0};
  auto job = [&](size_t i) { sum.fetch_add(i, std::memory_order_relaxed); };
  pool.run(64, job);  // warm-up
  const size_t before = tavlin_test::g_allocations.load();
  for (int i = 0; i < 1000; ++i) pool.run(64, job);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pool.run(64, job);  // after the workers slept
  for (int i = 0; i < 100; ++i)
    pool.run_teams([&](ThreadPool& team) { team.run(64, job); }, [&](ThreadPool& team) { team.run(64, job); });
  EXPECT_EQ(tavlin_test::g_allocations.load(), before);
  EXPECT_EQ(sum.load(), 1202u * (63 * 64 / 2));
}

// Sets its own flag, then waits (bounded) for the other's: true only when
// both callables were running at the same time.
bool meet(std::atomic<bool>& mine, const std::atomic<bool>& other) {
  mine.store(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!other.load())
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

TEST(ThreadPool, TeamsSplitTheThreadsAndRunAtOnce) {
  for (unsigned threads : {2u, 3u, 4u, 8u}) {
    // A fresh pool each time: the second team's leader may not have started
    // when the call is published.
    ThreadPool pool(threads);
    std::atomic<bool> first_in{false}, second_in{false};
    bool first_met = false, second_met = false;
    unsigned first_threads = 0, second_threads = 0;
    std::thread::id second_on;
    pool.run_teams(
        [&](ThreadPool& team) {
          first_threads = team.threads();
          first_met = meet(first_in, second_in);
        },
        [&](ThreadPool& team) {
          second_threads = team.threads();
          second_on = std::this_thread::get_id();
          second_met = meet(second_in, first_in);
        });
    EXPECT_TRUE(first_met && second_met) << threads;
    EXPECT_EQ(first_threads, threads - threads / 2) << threads;
    EXPECT_EQ(second_threads, threads / 2) << threads;
    EXPECT_NE(second_on, std::this_thread::get_id()) << threads;
    // Afterwards every worker serves the whole pool again.
    std::atomic<size_t> sum{0};
    pool.run(1000, [&](size_t i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), 999u * 1000 / 2);
  }
  ThreadPool single(1);
  std::vector<int> order;
  single.run_teams(
      [&](ThreadPool& team) {
        EXPECT_EQ(team.threads(), 1u);
        order.push_back(1);
      },
      [&](ThreadPool& team) {
        EXPECT_EQ(team.threads(), 1u);
        order.push_back(2);
      });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// With two threads each team has one; the second team's two items can only
// meet if the first team's thread, its own work done, takes one of them.
TEST(ThreadPool, AOneThreadTeamsJobIsHelpedByTheOtherTeam) {
  for (int round = 0; round < 20; ++round) {
    ThreadPool pool(2);
    std::atomic<bool> in[2] = {false, false};
    bool met[2] = {false, false};
    unsigned reach = 0;
    pool.run_teams([&](ThreadPool&) {},
                   [&](ThreadPool& team) {
                     reach = team.reach();
                     team.run(2, [&](size_t i) { met[i] = meet(in[i], in[1 - i]); });
                   });
    EXPECT_EQ(reach, 2u);
    ASSERT_TRUE(met[0] && met[1]) << "round " << round;
  }
}

TEST(ThreadPool, DropJoinsSleepingYieldingAndSpinningWorkers) {
  for (int i = 0; i < 30; ++i) {
    ThreadPool pool(8);
    pool.run(100, [](size_t) {});
    // Dropped at once (spinning), after 300 us (yielding) or after 5 ms (asleep).
    if (i % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(PoolSlot, SetThreadsKeepsAnEqualCountAndReplacesOtherwise) {
  PoolSlot slot(32, 3);
  const auto first = slot.pool();
  slot.set_threads(40);  // capped to 32: same pool
  EXPECT_EQ(slot.pool(), first);
  slot.set_threads(2);
  const auto second = slot.pool();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->threads(), 2u);
  // A step that still holds the old pool finishes on it.
  std::atomic<int> n{0};
  first->run(100, [&](size_t) { n.fetch_add(1); });
  EXPECT_EQ(n.load(), 100);
  slot.set_threads(0);  // the caller's automatic count
  EXPECT_EQ(slot.pool()->threads(), 3u);
  PoolSlot unknown(2, 0);
  unknown.set_threads(0);
  EXPECT_EQ(unknown.pool()->threads(), 1u);
}

}  // namespace
