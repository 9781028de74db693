// A trace of the start-up steps for tests: with PELIO_STARTUP_TRACE=1 in the
// environment each step writes "pelio-startup: <step>" to standard error, so
// a test can check their order. Off, it costs one getenv per process.
//
//   pelio::app::trace_step("context");
//
// Any thread; each line is written with one call.
#pragma once

#include <string_view>

namespace pelio::app {

void trace_step(std::string_view step);

}  // namespace pelio::app
