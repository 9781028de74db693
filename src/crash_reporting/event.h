// Crash-report events and their envelope, the byte form the service takes.
//
//   Event e = fatal_event("index out of range", options, capture_stack(0));
//   Result<std::string> bytes = serialize_envelope(e);
//
// Pure values; capture_stack reads the calling thread's stack. Safe from any
// thread, but not from a signal handler (it allocates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/json.h"
#include "framework/base/result.h"

namespace pelio::crash_reporting {

struct StackFrame {
  std::uintptr_t instruction_addr = 0;
  std::uintptr_t symbol_addr = 0;    // 0 when unknown
  std::uintptr_t image_addr = 0;     // load address of the module, 0 when unknown
  std::string function{};            // demangled; empty when unknown
  std::string package{};             // path of the module
};

// The calling thread's stack, innermost frame first, without the frames of
// capture_stack itself and the `n_skip` frames above it.
std::vector<StackFrame> capture_stack(int n_skip);

struct EventContext {
  std::string release;      // "pelio@0.1.58"
  std::string environment;  // "production"
  std::vector<std::pair<std::string, std::string>> tags{};
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits
  double timestamp = 0;  // seconds since 1970
  Json payload;          // the event object as the service reads it
};

// An event for a fatal stop or uncaught failure: level "fatal", one exception
// of `type` with the message and the stack (sent outermost frame first).
Event fatal_event(std::string_view type, std::string_view message, const EventContext& context,
                  const std::vector<StackFrame>& innermost_first);

// Header line, item header line and the event, each ended by a newline.
Result<std::string> serialize_envelope(const Event& event);

// 32 random lower-case hex digits (a UUID v4 without dashes).
std::string new_event_id();

}  // namespace pelio::crash_reporting
