/*
 * Checks the three outcomes of run_on_context_thread: a context built on another thread, an error
 * when that thread cannot start, and the end of the process when the builder stops fatally.
 */
#include "lib/context_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include "framework/base/log.h"

namespace {

using namespace pelio;

TEST(ContextThread, BuildsOnItsOwnThreadWithTheLargeStack) {
  pthread_t caller = pthread_self();
  size_t stack = 0;
  bool other_thread = false;
  // The builder writes to locals of this test by reference, and they are read only after the call
  // has returned.
  auto ctx = app::run_on_context_thread([&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return config::build_app_context();
  });
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, app::kContextThreadStack);
  EXPECT_EQ(ctx->version, "0.1.58");
  EXPECT_EQ(ctx->security.csp.size(), 11u);
}

TEST(ContextThread, AThreadThatCannotStartIsAnError) {
  // A stack below the system minimum cannot be set.
  auto ctx = app::run_on_context_thread([] { return config::AppContext{}; }, 1);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "Invalid argument");
}

TEST(ContextThreadDeathTest, AFailureWhileBuildingIsAFatalStop) {
  // The statement runs in a child process, so the fatal stop ends that child and not the test run.
  EXPECT_DEATH(app::run_on_context_thread([]() -> config::AppContext { pelio::fatal("context broken"); }),
               "context broken");
}

}  // namespace
