// Worker threads taking jobs first in, first out: at most `max_threads` at
// once, started when a job finds no idle worker, and ended after
// `keep_idle` without work. A program that sits idle for hours keeps no
// threads (their stacks and allocator arenas) for bursts long past.
//
//   pelio::ThreadPool pool("pelio-task", 4);
//   pool.spawn([] { ... });
//
// spawn is safe from any thread, including from a job. The destructor lets
// queued jobs finish and joins the workers; the program's own pools live
// until the process exits and are never torn down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelio {

class ThreadPool {
 public:
  ThreadPool(std::string name, unsigned max_threads,
             std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> job);
  unsigned max_threads() const { return max_threads_; }
  // Workers alive right now, busy or idle.
  unsigned live_threads() const;

 private:
  void run();
  void join_finished(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  const unsigned max_threads_;
  const std::chrono::milliseconds keep_idle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::thread> workers_;
  // Workers that have left their loop, joined by the next spawn or the
  // destructor.
  std::vector<std::thread> finished_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pelio
