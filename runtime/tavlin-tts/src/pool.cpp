#include "pool.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLIN_SPIN_HINT() _mm_pause()
#else
#define TAVLIN_SPIN_HINT() std::this_thread::yield()
#endif

namespace tavlin_tts {
namespace {

constexpr auto kSpinBeforeSleep = std::chrono::microseconds(300);

void run_items(PoolJob& job) {
  for (;;) {
    // A plain read first, so threads idling on a finished job do not keep
    // the claim counter's line bouncing.
    if (job.next_item.load() >= job.n) return;
    const size_t i = job.next_item.fetch_add(1);
    if (i >= job.n) return;
    job.fn(i);
    job.done_items.fetch_add(1);
  }
}

void worker_loop(std::shared_ptr<PoolShared> shared) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> idle_since;
  for (;;) {
    if (shared->shutdown.load()) return;
    // Announce before reading the job: `run` clears the job and then waits
    // for `active` to drain, so the record is never read after it returns.
    shared->active.fetch_add(1);
    PoolJob* job = shared->job.load();
    if (job != nullptr) {
      run_items(*job);
      shared->active.fetch_sub(1);
      idle_since.reset();
      TAVLIN_SPIN_HINT();
      continue;
    }
    shared->active.fetch_sub(1);
    const Clock::time_point now = Clock::now();
    if (!idle_since) {
      idle_since = now;
      continue;
    }
    if (now - *idle_since < kSpinBeforeSleep) {
      TAVLIN_SPIN_HINT();
      continue;
    }
    // Counted as a sleeper before the re-check under the mutex, so a job
    // published after this point either is seen here or wakes us.
    shared->sleepers.fetch_add(1);
    {
      std::unique_lock lock(shared->mutex);
      shared->cv.wait(lock, [&] {
        return shared->job.load() != nullptr || shared->shutdown.load();
      });
    }
    shared->sleepers.fetch_sub(1);
    idle_since.reset();
  }
}

std::optional<uint64_t> parse_u64(const std::string& text) {
  size_t begin = 0, end = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                   c == '\v' || c == '\f'; };
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  if (begin < end && text[begin] == '+') ++begin;
  if (begin == end) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

}  // namespace

ThreadPool::ThreadPool(unsigned n)
    : threads_(n == 0 ? 1 : std::min(n, kMaxThreads)),
      shared_(std::make_shared<PoolShared>()) {
  workers_.reserve(threads_ - 1);
  for (unsigned i = 1; i < threads_; ++i) {
    try {
      workers_.emplace_back(worker_loop, shared_);
    } catch (const std::system_error&) {
      std::fprintf(stderr, "tavlin: spawn worker thread\n");
      std::abort();
    }
    // The system keeps at most 15 bytes of a thread name.
    const std::string name = ("tavlin-worker-" + std::to_string(i)).substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

ThreadPool::~ThreadPool() {
  shared_->shutdown.store(true);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cv.notify_all();
  }
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

void ThreadPool::run_job(size_t n, JobFn fn) {
  if (workers_.empty() || n < 2) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  PoolJob job{fn, n};
  shared_->job.exchange(&job);
  if (shared_->sleepers.load() != 0) {
    std::lock_guard lock(shared_->mutex);
    shared_->cv.notify_all();
  }
  run_items(job);
  while (job.done_items.load() < n) TAVLIN_SPIN_HINT();
  shared_->job.store(nullptr);
  while (shared_->active.load() != 0) TAVLIN_SPIN_HINT();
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

unsigned auto_threads_in(const std::string& cpu_prefix) {
  std::vector<uint64_t> max_freqs;
  for (unsigned n = 0; n < 256; ++n) {
    const std::string dir = cpu_prefix + std::to_string(n);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) break;
    std::ifstream file(dir + "/cpufreq/cpuinfo_max_freq");
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) continue;
    if (const auto value = parse_u64(text.str())) max_freqs.push_back(*value);
  }
  if (!max_freqs.empty()) {
    const uint64_t top = *std::max_element(max_freqs.begin(), max_freqs.end());
    const auto count = std::count(max_freqs.begin(), max_freqs.end(), top);
    return static_cast<unsigned>(std::min<long>(count, 4));
  }
  const unsigned available = std::thread::hardware_concurrency();  // 0: unknown
  return available == 0 ? 1 : std::min(available, 4u);
}

unsigned auto_threads() { return auto_threads_in("/sys/devices/system/cpu/cpu"); }

PoolSlot::PoolSlot(unsigned threads) : pool_(std::make_shared<ThreadPool>(threads)) {}

std::shared_ptr<ThreadPool> PoolSlot::pool() const {
  std::lock_guard lock(mutex_);
  return pool_;
}

void PoolSlot::set_threads(unsigned n) {
  if (n == 0) n = auto_threads();
  const unsigned want = std::min(n, ThreadPool::kMaxThreads);
  std::lock_guard lock(mutex_);
  if (pool_ && pool_->threads() == want) return;
  pool_ = std::make_shared<ThreadPool>(want);
}

}  // namespace tavlin_tts
