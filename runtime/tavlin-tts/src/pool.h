// Compute pool of one loaded model: a fixed set of named worker threads that,
// together with the calling thread, run the items of one job at a time.
//
// Usage: `auto pool = std::make_shared<ThreadPool>(auto_threads());
//         pool->run(n, [&](size_t i) { ... });`
// `run` returns when job(i) has finished for every i < n; items run in any
// order on any thread, the caller's included. Hand-off latency matters more
// than fairness: idle workers spin for 300 us before they sleep.
//
// Threads: `run` is not reentrant: one caller at a time per pool, and a job
// must not call `run` on its own pool. Ownership: the job callable stays with
// the caller (referenced, never copied, nothing allocated per job); the pool
// is shared by reference count and its last holder joins the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, JobFn>)
  JobFn(F& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, size_t i) { (*static_cast<F*>(obj))(i); }) {}
  void operator()(size_t i) const { call_(obj_, i); }

 private:
  void* obj_;
  void (*call_)(void*, size_t);
};

// One job record; lives on the stack of `ThreadPool::run`.
// The counters sit on their own cache lines: the claim counter is hammered by
// every thread, the done counter by the waiting caller.
struct PoolJob {
  JobFn fn;
  size_t n;
  alignas(64) std::atomic<size_t> next_item{0};
  alignas(64) std::atomic<size_t> done_items{0};
};

// State shared by the pool object and every worker.
struct PoolShared {
  alignas(64) std::atomic<PoolJob*> job{nullptr};
  alignas(64) std::atomic<unsigned> active{0};  // workers between announcing and leaving `job`
  alignas(64) std::atomic<unsigned> sleepers{0};  // workers blocked on `cv`
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> shutdown{false};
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

  template <class F>
  void run(size_t n, F&& job) {
    run_job(n, JobFn(job));
  }
  void run_job(size_t n, JobFn job);

  // The names the system reports for the workers, in start order.
  std::vector<std::string> worker_thread_names() const;

 private:
  unsigned threads_;
  std::shared_ptr<PoolShared> shared_;
  std::vector<std::thread> workers_;
};

// Threads for a pool on this machine: the number of cores that report the
// highest maximum frequency (so efficiency cores are left out), at most 4;
// without frequency files the available parallelism, at most 4; else 1.
unsigned auto_threads();
// The same scan over "<cpu_prefix>N/cpufreq/cpuinfo_max_freq" (tests point it
// at a fake tree; the real prefix is "/sys/devices/system/cpu/cpu").
unsigned auto_threads_in(const std::string& cpu_prefix);

// The model's pool slot: one current pool behind a mutex. A step takes a
// reference with `pool()` and keeps it for its whole duration, so replacing
// the pool never pulls it from under a running step.
class PoolSlot {
 public:
  explicit PoolSlot(unsigned threads);
  std::shared_ptr<ThreadPool> pool() const;
  // 0 means auto_threads(). An equal count (after the cap of 32) keeps the
  // pool and its threads; another count builds a new pool and drops the
  // slot's reference to the old one.
  void set_threads(unsigned n);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ThreadPool> pool_;
};

}  // namespace tavlin_tts
