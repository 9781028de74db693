// The task runtime: a task pool for ordinary commands, a larger blocking pool
// for work that waits on files, the network or heavy computation, and the
// main thread for everything that touches the window.
//
//   app.runtime().spawn([] { ... });
//   app.runtime().spawn_blocking([] { ... });
//   app.runtime().run_on_main([] { ... });
//
// All three are safe from any thread. The runtime owns its pools; the main
// thread is borrowed and must outlive it.
#pragma once

#include <functional>
#include <memory>

#include "framework/runtime/main_thread.h"
#include "framework/runtime/pool.h"

namespace pelio {

class Runtime {
 public:
  // n_tasks 0 means up to one task thread per processor (at least 2); the
  // blocking pool may grow four times larger (at least 8). Threads start on
  // demand and end when idle.
  explicit Runtime(MainThread& main_thread, unsigned n_tasks = 0);

  void spawn(std::function<void()> job) { tasks_.spawn(std::move(job)); }
  void spawn_blocking(std::function<void()> job) { blocking_.spawn(std::move(job)); }
  void run_on_main(std::function<void()> job) { main_thread_.post(std::move(job)); }

  MainThread& main_thread() { return main_thread_; }
  unsigned n_task_threads() const { return tasks_.max_threads(); }
  unsigned n_blocking_threads() const { return blocking_.max_threads(); }

 private:
  MainThread& main_thread_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace pelio
