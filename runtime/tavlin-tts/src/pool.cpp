#include "pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLIN_SPIN_HINT() _mm_pause()
#else
#define TAVLIN_SPIN_HINT() std::this_thread::yield()
#endif

namespace tavlin_tts {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to bridge most gaps between the jobs of one step; longer spins
// measured slower with six busy loops competing for the cores (a spinning
// worker spends the time slice it later lacks mid-item).
constexpr auto kWorkerSpin = std::chrono::microseconds(30);
// After the spin, an idle worker keeps looking for work between yields of
// its core for this long before it sleeps. A worker asleep mid-step costs a
// futex wake when the next job comes (on a busy machine up to a time
// slice); a yielding one leaves its core to whoever needs it and takes the
// next job after one yield. 4-thread step, alternating runs: on the idle
// machine its 95th percentile came down from 1.35-2.0 ms to 1.09-1.28 ms,
// with six busy loops beside it the median from 2.6-2.9 ms to 1.8-2.5 ms.
constexpr auto kWorkerYield = std::chrono::milliseconds(1);
// A caller whose items are all taken waits this long for the last ones
// before it blocks (a preempted worker may hold one for a whole time slice).
constexpr auto kCallerSpin = std::chrono::microseconds(30);

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Runs items of job `number` until none is left to claim (at once when the
// job is over or replaced), then counts them done in one add: an add per
// item pulled the count's cache line from thread to thread (and from the
// caller spinning on it) and made a job of 64 empty items cost 12 us at 4
// threads instead of under 3. The job cannot be replaced before this add,
// since its caller waits for the count.
void run_items(PoolChannel& ch, uint32_t number) {
  uint32_t ran = 0, n = 0;
  for (;;) {
    uint64_t c = ch.claim.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(c >> 32) != number) break;
    n = ch.n.load(std::memory_order_acquire);
    const uint32_t i = static_cast<uint32_t>(c);
    if (i >= n) break;
    // A successful swap proves the job was still `number` and open, so `n`
    // above and the callable below are its own: `run` closes the claim word
    // before it writes the next job.
    if (!ch.claim.compare_exchange_weak(c, c + 1, std::memory_order_acquire, std::memory_order_relaxed)) continue;
    const JobFn fn(ch.obj.load(std::memory_order_relaxed), ch.call.load(std::memory_order_relaxed));
    fn(i);
    ++ran;
  }
  if (ran != 0 && ch.done.fetch_add(ran) + ran == n && ch.caller_sleeping.load() != 0) futex_wake(ch.done, 1);
}

uint32_t job_number_of(const PoolChannel& ch) {
  return static_cast<uint32_t>(ch.claim.load(std::memory_order_acquire) >> 32);
}

// Wakes every sleeping worker after something was published.
void wake_sleepers(PoolShared& sh) {
  if (sh.sleepers.load() != 0) {
    sh.wake.fetch_add(1);
    futex_wake(sh.wake, INT32_MAX);
  }
}

// Spins, then blocks on the futex, until `ready(word)`; `sleeping` tells
// the other side to wake it.
template <class Ready>
void wait_until(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeping, Ready ready) {
  const Clock::time_point t0 = Clock::now();
  for (unsigned spins = 0; !ready(word.load()); ++spins) {
    if (spins % 64 == 63 && Clock::now() - t0 >= kCallerSpin) {
      sleeping.store(1);
      for (uint32_t v = word.load(); !ready(v); v = word.load()) futex_wait(word, v);
      return;
    }
    TAVLIN_SPIN_HINT();
  }
}

void worker_loop(std::shared_ptr<PoolShared> shared, uint32_t index) {
  PoolShared& sh = *shared;
  uint32_t seen[2] = {job_number_of(sh.channels[0]), job_number_of(sh.channels[1])};
  // The second team's task is pending for this worker while side_done lags
  // side_seq and it is the leader (only the leader writes side_done, so a
  // worker that starts late still finds a task published before it ran).
  auto side_pending = [&] {
    const uint32_t seq = sh.side_seq.load(std::memory_order_acquire);
    return seq != sh.side_done.load(std::memory_order_relaxed) &&
           index == sh.side_first.load(std::memory_order_relaxed);
  };
  Clock::time_point idle_since = Clock::now();
  for (unsigned spins = 0;; ++spins) {
    if (sh.shutdown.load(std::memory_order_relaxed)) return;
    if (side_pending()) {
      const uint32_t seq = sh.side_seq.load(std::memory_order_acquire);
      const JobFn fn(sh.side_obj.load(std::memory_order_relaxed), sh.side_call.load(std::memory_order_relaxed));
      fn(0);
      sh.side_done.store(seq);
      wake_sleepers(sh);  // the caller may sleep among the workers
      idle_since = Clock::now();
      spins = 0;
      continue;
    }
    // While the pool is split, a worker serves its own team first and then
    // helps the other one, so a team that finishes early lends its threads.
    const uint32_t first = sh.side_first.load(std::memory_order_acquire);
    const unsigned own = index >= first ? 1 : 0, looks = first == UINT32_MAX ? 1 : 2;
    bool ran = false;
    for (unsigned k = 0; k < looks && !ran; ++k) {
      const unsigned c = k == 0 ? own : 1 - own;
      const uint32_t number = job_number_of(sh.channels[c]);
      if (number != seen[c]) {
        seen[c] = number;
        run_items(sh.channels[c], number);
        ran = true;
      }
    }
    if (ran) {
      idle_since = Clock::now();
      spins = 0;
      continue;
    }
    if (spins % 64 != 63 || Clock::now() - idle_since < kWorkerSpin) {
      TAVLIN_SPIN_HINT();
      continue;
    }
    if (Clock::now() - idle_since < kWorkerYield) {
      sched_yield();
      continue;
    }
    // Counted as a sleeper before the last look at what it serves, so
    // anything published after that look sees the count and bumps `wake`.
    sh.sleepers.fetch_add(1);
    const uint32_t w = sh.wake.load();
    const bool idle = sh.side_first.load() == first && job_number_of(sh.channels[0]) == seen[0] &&
                      job_number_of(sh.channels[1]) == seen[1] && !side_pending() && !sh.shutdown.load();
    if (idle) futex_wait(sh.wake, w);
    sh.sleepers.fetch_sub(1);
    idle_since = Clock::now();
    spins = 0;
  }
}

}  // namespace

ThreadPool::ThreadPool(unsigned n)
    : threads_(n == 0 ? 1 : std::min(n, kMaxThreads)),
      reach_(threads_),
      owned_(std::make_shared<PoolShared>()),
      shared_(owned_.get()) {
  if (threads_ >= 2) {
    const unsigned second = threads_ / 2;
    teams_[0].reset(new ThreadPool(shared_, 0, threads_ - second, threads_));
    teams_[1].reset(new ThreadPool(shared_, 1, second, threads_));
  }
  workers_.reserve(threads_ - 1);
  for (unsigned i = 1; i < threads_; ++i) {
    try {
      workers_.emplace_back(worker_loop, owned_, i - 1);
    } catch (const std::system_error&) {
      std::fprintf(stderr, "tavlin: spawn worker thread\n");
      std::abort();
    }
    // The system keeps at most 15 bytes of a thread name.
    const std::string name = ("tavlin-worker-" + std::to_string(i)).substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

ThreadPool::ThreadPool(PoolShared* shared, unsigned channel, unsigned threads, unsigned reach)
    : threads_(threads), reach_(reach), channel_(channel), shared_(shared) {}

ThreadPool::~ThreadPool() {
  if (!owned_) return;
  shared_->shutdown.store(true);
  shared_->wake.fetch_add(1);
  futex_wake(shared_->wake, INT32_MAX);
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

void ThreadPool::run_job(size_t n, JobFn fn) {
  if (reach_ < 2 || n < 2) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  if (n > UINT32_MAX) {
    std::fprintf(stderr, "tavlin: pool job of %zu items\n", n);
    std::abort();
  }
  PoolShared& sh = *shared_;
  PoolChannel& ch = sh.channels[channel_];
  const uint32_t count = static_cast<uint32_t>(n);
  // Close the finished job's claim word first (keeping its number, so idle
  // workers do not take it for a new job): a worker that read the word and
  // then sees the new item count must fail its swap, not take an item.
  ch.claim.store(static_cast<uint64_t>(ch.job_number) << 32 | UINT32_MAX);
  const uint32_t number = ++ch.job_number;
  ch.obj.store(fn.obj(), std::memory_order_relaxed);
  ch.call.store(fn.call(), std::memory_order_relaxed);
  ch.n.store(count, std::memory_order_release);
  ch.done.store(0, std::memory_order_relaxed);
  ch.caller_sleeping.store(0, std::memory_order_relaxed);
  ch.claim.store(static_cast<uint64_t>(number) << 32);
  wake_sleepers(sh);
  run_items(ch, number);
  wait_until(ch.done, ch.caller_sleeping, [count](uint32_t done) { return done >= count; });
}

void ThreadPool::run_teams_job(JobFn first, JobFn second) {
  if (!teams_[1]) {
    first(0);
    second(0);
    return;
  }
  PoolShared& sh = *shared_;
  // The second team is the workers from index threads - second - 1 on; the
  // first of them leads it.
  const uint32_t leader = threads_ - teams_[1]->threads_ - 1;
  sh.side_obj.store(second.obj(), std::memory_order_relaxed);
  sh.side_call.store(second.call(), std::memory_order_relaxed);
  sh.side_first.store(leader, std::memory_order_release);
  const uint32_t seq = sh.side_seq.fetch_add(1) + 1;
  wake_sleepers(sh);
  first(0);
  // Help the second team until its leader is done, sleeping among the
  // workers between its jobs (a new job and the leader's end both wake it).
  PoolChannel& side = sh.channels[1];
  uint32_t seen = 0;
  Clock::time_point idle_since = Clock::now();
  for (unsigned spins = 0; sh.side_done.load() != seq; ++spins) {
    const uint32_t number = job_number_of(side);
    if (number != seen) {
      seen = number;
      run_items(side, number);
      idle_since = Clock::now();
      spins = 0;
      continue;
    }
    if (spins % 64 == 63 && Clock::now() - idle_since >= kCallerSpin) {
      sh.sleepers.fetch_add(1);
      const uint32_t w = sh.wake.load();
      if (sh.side_done.load() != seq && job_number_of(side) == seen) futex_wait(sh.wake, w);
      sh.sleepers.fetch_sub(1);
      idle_since = Clock::now();
      spins = 0;
      continue;
    }
    TAVLIN_SPIN_HINT();
  }
  sh.side_first.store(UINT32_MAX, std::memory_order_release);
}

std::vector<std::string> ThreadPool::worker_thread_names() const {
  std::vector<std::string> names;
  for (const std::thread& t : workers_) {
    char name[16] = {};
    pthread_getname_np(const_cast<std::thread&>(t).native_handle(), name, sizeof name);
    names.emplace_back(name);
  }
  return names;
}

PoolSlot::PoolSlot(unsigned threads, unsigned automatic)
    : automatic_(std::max(automatic, 1u)), pool_(std::make_shared<ThreadPool>(threads)) {}

std::shared_ptr<ThreadPool> PoolSlot::pool() const {
  std::lock_guard lock(mutex_);
  return pool_;
}

void PoolSlot::set_threads(unsigned n) {
  if (n == 0) n = automatic_;
  const unsigned want = std::min(n, ThreadPool::kMaxThreads);
  std::lock_guard lock(mutex_);
  if (pool_ && pool_->threads() == want) return;
  pool_ = std::make_shared<ThreadPool>(want);
}

}  // namespace tavlin_tts
