// Builds the application context on a thread of its own with an 8 MiB
// stack, and waits for it.
//
//   const pelio::config::AppContext ctx = pelio::app::build_context_on_thread();
//
// Call from the main thread at start-up. A thread that cannot be started is
// a fatal stop ("unable to create thread with 8MiB stack: <system error>"),
// and so is any failure while the context is built.
#pragma once

#include <cstddef>
#include <functional>

#include "config/app_context.h"

namespace pelio::app {

inline constexpr size_t kContextThreadStack = 8u << 20;

config::AppContext build_context_on_thread();

// The thread itself, for tests: runs `build` on a new thread of `stack_bytes`
// and answers its result, or the system's error text when the thread cannot
// be started.
Result<config::AppContext> run_on_context_thread(const std::function<config::AppContext()>& build,
                                                 size_t stack_bytes = kContextThreadStack);

}  // namespace pelio::app
