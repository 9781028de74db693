/*
 * Exercises the type-keyed state map, the two thread pools with their main-thread queue, and
 * plug-in registration. ManualMainThread stands in for a real main loop: posted jobs wait until
 * the test calls drain(), which lets the tests count and order them. The plug-in test records each
 * initialize() call in a vector owned by the test, so attempts can be compared with the plug-ins
 * the App finally lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/app/app.h"
#include "framework/app/state.h"
#include "framework/runtime/runtime.h"

namespace {

struct Counter {
  int value;
};

TEST(StateMap, LooksUpByTypeAndKeepsTheFirstRegistration) {
  pelio::StateMap state;
  EXPECT_EQ(state.get<Counter>(), nullptr);
  EXPECT_TRUE(state.manage(Counter{1}));
  EXPECT_FALSE(state.manage(Counter{2}));
  ASSERT_NE(state.get<Counter>(), nullptr);
  EXPECT_EQ(state.get<Counter>()->value, 1);
  // The lookup goes by exact type: a Counter holding an int does not answer for int.
  EXPECT_EQ(state.get<int>(), nullptr);
  // std::atomic can be neither copied nor moved, so it has to be built in place from its argument
  // and could not be passed by value as Counter is.
  EXPECT_TRUE(state.emplace<std::atomic<int>>(5));
  EXPECT_EQ(state.get<std::atomic<int>>()->load(), 5);
}

TEST(Runtime, RunsJobsOnBothPoolsAndRepliesThroughTheMainThread) {
  pelio::ManualMainThread main;
  pelio::Runtime runtime(main, 2);
  EXPECT_EQ(runtime.n_task_threads(), 2u);
  EXPECT_GE(runtime.n_blocking_threads(), 8u);
  std::atomic<int> done = 0;
  // This needs no lock although jobs come from many threads: the pushes are posted and run inside
  // drain() below.
  std::vector<int> on_main;
  for (int i = 0; i < 50; ++i) {
    auto job = [&, i] {
      runtime.run_on_main([&, i] { on_main.push_back(i); });
      // Counting comes after posting, so once done reads 50 all fifty main-thread jobs are already
      // queued and drain() can find them.
      ++done;
    };
    // Odd numbers go to the task pool and even ones to the blocking pool, 25 each.
    if (i % 2) runtime.spawn(job);
    else runtime.spawn_blocking(job);
  }
  // The deadline bounds the wait, so a job that never runs fails the counts below instead of
  // spinning forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(main.drain(), 50u);
  // Only the number is checked, since the two pools may post in any order.
  EXPECT_EQ(on_main.size(), 50u);
}

TEST(ManualMainThread, RunsJobsInPostingOrderIncludingJobsPostedByJobs) {
  pelio::ManualMainThread main;
  std::vector<int> order;
  main.post([&] {
    order.push_back(1);
    // This job is queued while drain() is already running, behind the one that pushes 2, hence 1,
    // 2, 3. The same drain() call must still pick it up.
    main.post([&] { order.push_back(3); });
  });
  main.post([&] { order.push_back(2); });
  main.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

struct NamedPlugin : pelio::Plugin {
  std::string plugin_name;
  bool fail = false;
  // Borrowed from the test, which must keep the vector alive while plug-ins are being initialised.
  std::vector<std::string>* order;
  NamedPlugin(std::string n, std::vector<std::string>* o, bool f = false) : plugin_name(std::move(n)), fail(f), order(o) {}
  std::string_view name() const override { return plugin_name; }
  pelio::Status initialize(pelio::App& app) override {
    // The name is recorded before the failure check, so the vector lists attempts, including
    // failed ones.
    order->push_back(plugin_name);
    if (fail) return pelio::Err("no config");
    app.commands().add(pelio::plugin_command(plugin_name, "ping"), pelio::RunOn::main_thread,
                       [](pelio::Invocation&) -> pelio::Result<pelio::Reply> { return pelio::Reply::null(); });
    return {};
  }
};

TEST(Plugins, InitialiseInOrderRegisterCommandsAndNameTheFailingOne) {
  pelio::ManualMainThread main;
  pelio::App app(main, 1);
  std::vector<std::string> order;
  EXPECT_TRUE(app.add_plugin(std::make_unique<NamedPlugin>("window-state", &order)));
  EXPECT_TRUE(app.add_plugin(std::make_unique<NamedPlugin>("updater", &order)));
  // The duplicate is refused before its initialize() runs, which is why "updater" appears only
  // once in the recorded order.
  auto dup = app.add_plugin(std::make_unique<NamedPlugin>("updater", &order));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "plug-in updater is already registered");
  auto bad = app.add_plugin(std::make_unique<NamedPlugin>("process", &order, true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "plug-in process: no config");
  EXPECT_EQ(order, (std::vector<std::string>{"window-state", "updater", "process"}));
  // "process" was attempted but is not listed, because a plug-in whose initialize() fails does not
  // count as registered.
  EXPECT_EQ(app.plugin_names(), (std::vector<std::string>{"window-state", "updater"}));
  EXPECT_TRUE(app.commands().contains("plugin:updater|ping"));
  EXPECT_FALSE(app.commands().contains("plugin:process|ping"));
}

}  // namespace
