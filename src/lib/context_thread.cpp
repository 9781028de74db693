#include "lib/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "framework/base/log.h"

namespace pelio::app {
namespace {

struct Job {
  const std::function<config::AppContext()>* build;
  std::optional<config::AppContext> result;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  job->result = (*job->build)();
  return nullptr;
}

}  // namespace

Result<config::AppContext> run_on_context_thread(const std::function<config::AppContext()>& build,
                                                 size_t stack_bytes) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return Err(std::strerror(e));
  Job job{&build, std::nullopt};
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  if (e == 0) e = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return Err(std::strerror(e));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

config::AppContext build_context_on_thread() {
  auto ctx = run_on_context_thread([] { return config::build_app_context(); });
  if (!ctx) fatal("unable to create thread with 8MiB stack: " + ctx.error());
  return std::move(*ctx);
}

}  // namespace pelio::app
