/*
 * Sizes the two thread pools: if zero is asked and the hardware reports 4 threads, tasks get 4 and
 * blocking work gets max(8, 16) = 16.
 */
#include "framework/runtime/runtime.h"

#include <algorithm>
#include <thread>

namespace pelio {
namespace {
unsigned task_threads(unsigned asked) {
  if (asked) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(MainThread& main_thread, unsigned n_tasks)
    : main_thread_(main_thread),
      tasks_("pelio-task", task_threads(n_tasks)),
      blocking_("pelio-blocking", std::max(8u, 4 * task_threads(n_tasks))) {}

}  // namespace pelio
