// Commands that only the end-to-end tests and benchmarks use. Compiled in
// when the build option PELIO_TEST_COMMANDS is on, and registered only when
// the environment sets PELIO_TEST_COMMANDS=1, so a normal run never has them.
#pragma once

#include "framework/app/app.h"

namespace pelio {
void register_test_commands(App& app);
}
