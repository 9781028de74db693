// A fixed set of worker threads taking jobs first in, first out.
//
//   pelio::ThreadPool pool("pelio-task", 4);
//   pool.spawn([] { ... });
//
// spawn is safe from any thread, including from a job. The destructor lets
// queued jobs finish and joins the workers; the program's own pools live
// until the process exits and are never torn down.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelio {

class ThreadPool {
 public:
  ThreadPool(std::string name, unsigned n_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> job);
  unsigned n_threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pelio
