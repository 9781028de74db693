// Commands that only the end-to-end tests and benchmarks call. Linked into
// the test twins of the program (pelio-test, pelio-test-services) alone,
// never into the program a user runs.
#pragma once

#include "framework/app/app.h"
#include "framework/plugins/opener.h"

namespace pelio {
void register_test_commands(App& app);

// The opener of a test run takes addresses in-process instead of starting a
// browser; `test_opened_urls` answers them in order.
void record_opened_urls_for_tests(plugins::OpenerOptions& options);
}
