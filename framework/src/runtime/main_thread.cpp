/*
 * Queues jobs from any thread under a mutex and runs them in posting order on whichever thread
 * drains the queue: one variant drains from a GLib idle callback, the other when its owner calls
 * drain.
 */
#include "framework/runtime/main_thread.h"

#include <glib.h>

namespace pelio {

void GlibMainThread::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) {
    // Always deferred (never run inline), so a job posted from the main
    // thread cannot overtake earlier ones.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GlibMainThread*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GlibMainThread::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
    scheduled_ = false;
  }
  // Jobs run unlocked, so a job may post again; scheduled_ is already false, so that post
  // schedules a new callback.
  for (auto& job : batch) job();
}

void ManualMainThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

// Jobs posted while draining run in the same call and are counted.
size_t ManualMainThread::drain() {
  size_t n_run = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return n_run;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++n_run;
  }
}

}  // namespace pelio
