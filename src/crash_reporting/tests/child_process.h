// Tests only: runs a function in a forked child (for fatal stops, which
// abort) and reports how the child ended and what it wrote to stderr.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace pelio::testing {

struct ChildOutcome {
  int term_signal = 0;   // the signal that ended the child, 0 if it exited
  int exit_code = -1;    // when it exited
  std::string stderr_text;
  std::chrono::milliseconds elapsed{0};
};

// The child ends with _exit(0) if `body` returns.
ChildOutcome run_in_child(const std::function<void()>& body);

}  // namespace pelio::testing
