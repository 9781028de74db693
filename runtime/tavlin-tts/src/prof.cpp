/*
 * Keeps a fixed table of named time and call totals. A Scope finds its entry through entry() under
 * the mutex and later adds to the atomics without it; report() divides the totals by a step count,
 * and reset() zeroes them but keeps the names and their order.
 */
#include "prof.h"

#ifdef TAVLIN_PROFILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavlin_tts::prof {
namespace {

constexpr size_t kMaxEntries = 128;
Entry g_entries[kMaxEntries];
size_t g_count = 0;
std::mutex g_mutex;

}  // namespace

Entry& entry(const char* name) {
  std::lock_guard lock(g_mutex);
  // The pointer test is the cheap case; strcmp joins equal names that live at different addresses.
  for (size_t i = 0; i < g_count; ++i)
    if (g_entries[i].name == name || std::strcmp(g_entries[i].name, name) == 0) return g_entries[i];
  if (g_count == kMaxEntries) return g_entries[kMaxEntries - 1];
  // Each Scope holds a reference to its entry, so entries must not move, which the fixed array
  // ensures.
  g_entries[g_count].name = name;
  return g_entries[g_count++];
}

uint64_t Scope::now_ns() {
  // Chosen once, so both ends of a scope read the same clock.
  static const clockid_t clock = [] {
    const char* v = std::getenv("TAVLIN_PROFILE_CPU");
    return v && v[0] == '1' ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
  }();
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void report(double steps) {
  std::lock_guard lock(g_mutex);
  for (size_t i = 0; i < g_count; ++i)
    std::printf("PROF %-28s %9.1f us/step %8.1f calls/step\n", g_entries[i].name,
                static_cast<double>(g_entries[i].ns.load()) / 1e3 / steps, static_cast<double>(g_entries[i].calls.load()) / steps);
}

void reset() {
  std::lock_guard lock(g_mutex);
  for (size_t i = 0; i < g_count; ++i) {
    g_entries[i].ns = 0;
    g_entries[i].calls = 0;
  }
}

}  // namespace tavlin_tts::prof
#endif
