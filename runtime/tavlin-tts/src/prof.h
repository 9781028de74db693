// Step profiler for development: TAVLIN_PROF("name") times the rest of the
// enclosing scope on the calling thread and adds it to a per-name total.
// Compiled out unless the build defines TAVLIN_PROFILE (the profiling build
// of bench_tavlin_session does), so the engine itself pays nothing.
//
// Threads: scopes may run on the driving thread and on the leader of a pool's
// second team at once (atomic totals); scopes inside pool items are not
// supported.
#pragma once

#ifdef TAVLIN_PROFILE
#include <time.h>

#include <atomic>
#include <cstdint>

namespace tavlin_tts::prof {

struct Entry {
  const char* name;
  std::atomic<uint64_t> ns{0};
  std::atomic<uint64_t> calls{0};
};

// The entry of a name (a string literal), created on first use.
Entry& entry(const char* name);
// Totals since the last reset, in first-use order, to stdout.
void report(double steps);
void reset();

class Scope {
 public:
  explicit Scope(const char* name) : e_(entry(name)), t0_(now_ns()) {}
  ~Scope() {
    e_.ns += now_ns() - t0_;
    e_.calls += 1;
  }
  // Wall time, or with TAVLIN_PROFILE_CPU=1 this thread's CPU time (steadier
  // on a busy machine, meaningful for one-thread runs only).
  static uint64_t now_ns();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Entry& e_;
  uint64_t t0_;
};

}  // namespace tavlin_tts::prof

#define TAVLIN_PROF_CAT2(a, b) a##b
#define TAVLIN_PROF_CAT(a, b) TAVLIN_PROF_CAT2(a, b)
#define TAVLIN_PROF(name) ::tavlin_tts::prof::Scope TAVLIN_PROF_CAT(tavlin_prof_, __LINE__)(name)
#else
#define TAVLIN_PROF(name) static_cast<void>(0)
#endif
