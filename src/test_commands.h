// Commands that only the end-to-end tests and benchmarks use. Compiled in
// when the build option PELIO_TEST_COMMANDS is on, and registered only when
// the environment sets PELIO_TEST_COMMANDS=1, so a normal run never has them.
#pragma once

#include "framework/app/app.h"
#include "framework/plugins/opener.h"

namespace pelio {
void register_test_commands(App& app);

// The opener of a test run takes addresses in-process instead of starting a
// browser; `test_opened_urls` answers them in order.
void record_opened_urls_for_tests(plugins::OpenerOptions& options);
}
