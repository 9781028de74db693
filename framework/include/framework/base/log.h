// One-line diagnostics on standard error, and the fatal stop.
//
//   pelio::log::line("Failed to register deep link schemes: " + reason);
//   PELIO_CHECK(n_slots == 3, "engine slot count");
//
// Each call writes one whole line atomically; safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace pelio::log {

void line(std::string_view text);

}  // namespace pelio::log

namespace pelio {

// Called with the message before a fatal stop aborts; the crash-report client
// installs one so that the failure is sent before the process ends.
using FatalHook = std::function<void(std::string_view message)>;
void set_fatal_hook(FatalHook hook);

// An internal failure that no input can cause: writes the message as one
// line, runs the fatal hook once, then aborts. Never returns.
[[noreturn]] void fatal(std::string_view message);

}  // namespace pelio

namespace pelio::detail {
[[noreturn]] void check_failed(const char* condition, std::string_view message, const char* file,
                               int line);
}  // namespace pelio::detail

// A check that stays on in release builds.
#define PELIO_CHECK(cond, msg)                                                 \
  do {                                                                         \
    if (!(cond)) ::pelio::detail::check_failed(#cond, (msg), __FILE__, __LINE__); \
  } while (0)
