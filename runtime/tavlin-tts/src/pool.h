// Compute pool of one loaded model: a fixed set of named worker threads that,
// together with the calling thread, run the items of one job at a time.
//
// Usage: `auto pool = std::make_shared<ThreadPool>(4);
//         pool->run(n, [&](size_t i) { ... });
//         pool->run_teams([&](ThreadPool& a) { ... }, [&](ThreadPool& b) { ... });`
// `run` returns when job(i) has finished for every i < n; items run in any
// order on any thread, the caller's included. Hand-off latency matters more
// than fairness, but a machine with more runnable threads than cores must
// not stall a step: idle workers spin only briefly, then yield their core
// between looks for work for up to a millisecond, then block on a futex; a
// waiting caller spins briefly, then blocks; and `run` never waits for a
// worker that has no item.
//
// `run_teams` splits the threads in two teams for one call, so a
// compute-bound task and a memory-bound one overlap: the first callable runs
// on the caller with a team of threads() - threads() / 2, the second at the
// same time on a worker leading the other threads() / 2; each gets its team
// as a pool to `run` jobs on. It returns when both have returned. A
// one-thread pool (or a team) runs the first, then the second, on the caller.
// A team's jobs are open to every thread of the pool (`reach()`): the other
// team's threads take their items once their own work is done, so even a
// one-thread team splits its jobs when the pool has more threads.
//
// Threads: `run` and `run_teams` are not reentrant: one caller at a time per
// pool, and a job must not call them on its own pool (a team callable uses
// only the team it was given, and nothing of the other team's). Ownership:
// callables stay with the caller (referenced, never copied, nothing
// allocated per job); the pool is shared by reference count and its last
// holder joins the workers; the teams belong to the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavlin_tts {

// Non-owning reference to a `void(size_t)` callable; two words, no allocation.
class JobFn {
 public:
  using Call = void (*)(void*, size_t);
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, JobFn>)
  JobFn(F& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, size_t i) { (*static_cast<F*>(obj))(i); }) {}
  JobFn(void* obj, Call call) : obj_(obj), call_(call) {}
  void operator()(size_t i) const { call_(obj_, i); }
  void* obj() const { return obj_; }
  Call call() const { return call_; }

 private:
  void* obj_;
  Call call_;
};

// One job channel. Jobs are numbered; the claim word holds the current job's
// number (high 32 bits) and its next unclaimed item (low 32), so a worker
// still looking at a finished job can never take an item of the next one: it
// claims by compare-and-swap against the number it read the job under.
struct PoolChannel {
  alignas(64) std::atomic<uint64_t> claim{0};
  // The current job; written before its number is published, and stable
  // until every item of it is done.
  alignas(64) std::atomic<void*> obj{nullptr};
  std::atomic<JobFn::Call> call{nullptr};
  std::atomic<uint32_t> n{0};
  uint32_t job_number = 0;  // the publisher's count; one publisher at a time
  alignas(64) std::atomic<uint32_t> done{0};
  std::atomic<uint32_t> caller_sleeping{0};  // futex: the caller waits on `done`
};

// State shared by the pool object, its teams and every worker. Channel 0
// serves the whole pool and the first team, channel 1 the second team:
// workers from index `side_first` on serve channel 1, the rest channel 0.
struct PoolShared {
  PoolChannel channels[2];
  alignas(64) std::atomic<uint32_t> wake{0};  // futex word of sleeping workers (and a helping caller)
  std::atomic<uint32_t> sleepers{0};
  std::atomic<bool> shutdown{false};
  // The second team's task: published by bumping side_seq; its leader (the
  // worker at side_first) runs it and stores the sequence in side_done.
  alignas(64) std::atomic<uint32_t> side_seq{0};
  std::atomic<uint32_t> side_first{UINT32_MAX};
  std::atomic<void*> side_obj{nullptr};
  std::atomic<JobFn::Call> side_call{nullptr};
  alignas(64) std::atomic<uint32_t> side_done{0};
};

class ThreadPool {
 public:
  static constexpr unsigned kMaxThreads = 32;

  // min(n, 32) threads counting the caller; 0 counts as 1. Starts threads - 1
  // workers named "tavlin-worker-{i}" (cut to the system's 15 bytes).
  explicit ThreadPool(unsigned n);
  ~ThreadPool();  // shutdown: wake everyone, join in start order
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned threads() const { return threads_; }
  // Threads that may run this pool's items: threads() for a pool, the whole
  // pool's count for a team.
  unsigned reach() const { return reach_; }

  template <class F>
  void run(size_t n, F&& job) {
    run_job(n, JobFn(job));
  }
  void run_job(size_t n, JobFn job);

  // first(ThreadPool&) and second(ThreadPool&), each with its own team.
  template <class F, class G>
  void run_teams(F&& first, G&& second) {
    auto call_first = [&](size_t) { first(team(0)); };
    auto call_second = [&](size_t) { second(team(1)); };
    run_teams_job(JobFn(call_first), JobFn(call_second));
  }
  void run_teams_job(JobFn first, JobFn second);

  // The names the system reports for the workers, in start order.
  std::vector<std::string> worker_thread_names() const;

 private:
  // A team: `threads` of the owner's `reach` threads, jobs on channel
  // `channel`.
  ThreadPool(PoolShared* shared, unsigned channel, unsigned threads, unsigned reach);
  // The team a run_teams callable gets; the pool itself when it has no teams.
  ThreadPool& team(unsigned i) { return teams_[i] ? *teams_[i] : *this; }

  unsigned threads_;
  unsigned reach_;
  unsigned channel_ = 0;
  std::shared_ptr<PoolShared> owned_;  // null in a team
  PoolShared* shared_;
  std::vector<std::thread> workers_;
  std::unique_ptr<ThreadPool> teams_[2];
};

// The model's pool slot: one current pool behind a mutex. A step takes a
// reference with `pool()` and keeps it for its whole duration, so replacing
// the pool never pulls it from under a running step.
class PoolSlot {
 public:
  // `automatic` is the count that 0 stands for (the caller's choice for this
  // machine; 0 is taken as 1).
  PoolSlot(unsigned threads, unsigned automatic);
  std::shared_ptr<ThreadPool> pool() const;
  // 0 means the automatic count. An equal count (after the cap of 32) keeps the
  // pool and its threads; another count builds a new pool and drops the
  // slot's reference to the old one.
  void set_threads(unsigned n);

 private:
  const unsigned automatic_;
  mutable std::mutex mutex_;
  std::shared_ptr<ThreadPool> pool_;
};

}  // namespace tavlin_tts
