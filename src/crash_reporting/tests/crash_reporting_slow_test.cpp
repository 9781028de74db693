#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include "child_process.h"
#include "crash_reporting/reporter.h"
#include "framework/base/log.h"
#include "loopback_server.h"

namespace pelio::crash_reporting {
namespace {

using namespace std::chrono_literals;

TEST(CrashReportFatalStopSlow, ServiceThatNeverAnswersDelaysTheAbortByAboutFiveSeconds) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  testing::LoopbackServer server([](const testing::RecordedRequest&) { return testing::Answer{.never_answer = true}; });
  const std::string dsn =
      "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42";
  const auto outcome = testing::run_in_child([&] {
    if (!start(dsn, "0.1.58")) ::_exit(3);
    pelio::fatal("stuck service");
  });
  EXPECT_EQ(outcome.term_signal, SIGABRT) << outcome.stderr_text;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_GE(outcome.elapsed, 4800ms);
  EXPECT_LT(outcome.elapsed, 6500ms);
}

}  // namespace
}  // namespace pelio::crash_reporting
