/*
 * Runs queued jobs on threads started on demand up to a limit and retired after a spell of
 * idleness. One mutex guards the queue, the idle count and the thread lists. A thread cannot join
 * itself, so a leaving worker moves its handle to finished_, where a later spawn or the destructor
 * joins it.
 */
#include "framework/runtime/pool.h"

#include <pthread.h>

namespace pelio {

ThreadPool::ThreadPool(std::string name, unsigned max_threads, std::chrono::milliseconds keep_idle)
    : name_(name.substr(0, 15)),  // thread names are limited to 15 bytes by the kernel
      max_threads_(max_threads ? max_threads : 1),
      keep_idle_(keep_idle) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Workers leave only when the queue is empty, so jobs still queued run before destruction
  // completes.
  all_gone_.wait(lock, [this] { return workers_.empty(); });
  join_finished(lock);
}

unsigned ThreadPool::live_threads() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(workers_.size());
}

void ThreadPool::join_finished(std::unique_lock<std::mutex>& lock) {
  auto done = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& t : done) t.join();
  lock.lock();
}

void ThreadPool::spawn(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Each idle worker takes one queued job; start another only for the rest.
  if (jobs_.size() > idle_ && workers_.size() < max_threads_) {
    std::thread worker([this] { run(); });
    pthread_setname_np(worker.native_handle(), name_.c_str());
    auto id = worker.get_id();
    // The new thread blocks on the mutex held here, so its entry exists before run looks itself
    // up.
    workers_.emplace(id, std::move(worker));
  } else {
    wake_.notify_one();
  }
  if (!finished_.empty()) join_finished(lock);
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woken = wake_.wait_for(lock, keep_idle_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) {
      if (stopping_ || !woken) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  auto self = workers_.find(std::this_thread::get_id());
  finished_.push_back(std::move(self->second));
  workers_.erase(self);
  if (workers_.empty()) all_gone_.notify_all();
}

}  // namespace pelio
