/*
 * Writes and flushes one line per start-up step when the environment switch is exactly "1".
 */
#include "lib/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pelio::app {

void trace_step(std::string_view step) {
  // Evaluated once, at the first call; later changes to the variable have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("PELIO_STARTUP_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  if (!enabled) return;
  std::string line = "pelio-startup: " + std::string(step) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pelio::app
