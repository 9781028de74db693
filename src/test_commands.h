// Commands that only the end-to-end tests and benchmarks call. Linked into
// the test twins of the program (pelio-test, pelio-test-services) alone,
// never into the program a user runs.
#pragma once

#include "framework/app/app.h"
#include "framework/plugins/opener.h"
#include "framework/plugins/upload.h"

namespace pelio {
void register_test_commands(App& app);

// The opener of a test run takes addresses in-process instead of starting a
// browser; `test_opened_urls` answers them in order.
void record_opened_urls_for_tests(plugins::OpenerOptions& options);

// Settings a test gives in the environment of the test twin:
// PELIO_TEST_DOWNLOAD_STALL_MS, the stall time of downloads (60 s otherwise),
// and PELIO_TEST_INTERNET_HOSTS, loopback servers ("127.0.0.1:<port>", comma
// separated) that the stores' address rule counts as hosts on the internet.
void configure_downloads_for_tests(plugins::UploadOptions& options);
}
