/*
 * Writes log lines to standard error and ends the process on fatal errors. A failed check is
 * worded by check_failed and passed to fatal, which logs the message, runs the hook from
 * set_fatal_hook at most once and aborts.
 */
#include "framework/base/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace pelio {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FatalHook& hook_slot() {
  static FatalHook h;
  return h;
}

}  // namespace

namespace log {

void line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // Line breaks inside the text become spaces, so one message stays one line.
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  // One write call keeps lines from different threads whole.
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    // write may take only part of the text; the loop sends the rest and gives up on an error.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace log

void set_fatal_hook(FatalHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void fatal(std::string_view message) {
  static std::atomic<bool> entered{false};
  log::line(message);
  // A failure inside the hook must not recurse into it.
  if (!entered.exchange(true)) {
    FatalHook hook;
    {
      // The hook is copied under the lock and called outside it, so a hook that calls
      // set_fatal_hook does not deadlock.
      std::lock_guard lock(hook_mutex());
      hook = hook_slot();
    }
    if (hook) hook(message);
  }
  std::abort();
}

namespace detail {

void check_failed(const char* condition, std::string_view message, const char* file, int line) {
  fatal(std::string("internal check failed: ") + condition + " (" + std::string(message) + ") at " +
        file + ":" + std::to_string(line));
}

}  // namespace detail
}  // namespace pelio
