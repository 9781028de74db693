/*
 * Follows the arguments of a second launch into the running application: they become absolute book
 * paths, join a pending list, and the window is raised. Until the page has called
 * initialize_listener the paths only wait; after that an event tells the page to fetch them with
 * take_paths. The fixture replaces the page and the window with recorders, and work for the main
 * thread runs when a test drains it.
 */
#include "lib/external_open.h"

#include <gtest/gtest.h>

#include "commands/file.h"
#include "framework/webview/page.h"

namespace {

using namespace pelio;

// Keeps each event as its name, a blank and its payload, so one string comparison checks both.
struct FakePage : PageSink {
  std::vector<std::string> events;
  void deliver_event(std::string_view e, std::string_view p) override { events.push_back(std::string(e) + " " + std::string(p)); }
  void deliver_channel(uint32_t, std::string_view) override {}
};

TEST(SecondInstancePaths, RelativePathsMeanTheLaunchFolder) {
  // Both spellings of a.epub resolve to the same path under the launch folder and are listed once.
  EXPECT_EQ(app::second_instance_paths({"/usr/bin/pelio", "a.epub", "./sub/../a.epub", "/abs/B.EPUB", "--flag",
                                        "file:///tmp/c%20d.epub", "pelio://open"},
                                       "/home/u/Downloads"),
            (std::vector<std::string>{"/home/u/Downloads/a.epub", "/abs/B.EPUB", "/tmp/c d.epub"}));
  // A text with a scheme other than "file" is kept exactly as given, slashes included.
  EXPECT_EQ(app::second_instance_paths({"pelio", "FILE:///tmp/x.epub", "https://host//a.epub", "dir:/b.epub"}, "/w"),
            (std::vector<std::string>{"FILE:///tmp/x.epub", "https://host//a.epub", "/w/dir:/b.epub"}));
  // Without a forwarded folder the path stays as given.
  EXPECT_EQ(app::second_instance_paths({"pelio", "a.epub"}, ""), (std::vector<std::string>{"a.epub"}));
}

struct SecondInstance : ::testing::Test {
  // Declared before the app, which takes it in its constructor, so it is built first and destroyed
  // last.
  ManualMainThread main;
  App app{main, 1};
  FakePage page;
  int n_presented = 0;

  void SetUp() override {
    app.events().attach(&page);
    // One book is already pending, as if the first launch had named it.
    app.state().emplace<commands::file::ExternalOpenState>(std::vector<std::string>{"/first.epub"});
    app.state().manage(app::MainWindow{[this] { ++n_presented; }});
  }
  commands::file::ExternalOpenState& state() { return *app.state().get<commands::file::ExternalOpenState>(); }
};

TEST_F(SecondInstance, QueuesQuietlyUntilTheListenerIsReadyThenAnnounces) {
  app::on_second_instance(app, {"pelio", "/b.epub", "/first.epub"}, "/w");
  main.drain();
  EXPECT_EQ(n_presented, 1);
  EXPECT_TRUE(page.events.empty());
  // The call hands over what has waited, and /first.epub appears once although the second launch
  // named it again.
  EXPECT_EQ(state().initialize_listener(), (std::vector<std::string>{"/first.epub", "/b.epub"}));

  app::on_second_instance(app, {"pelio", "/c.epub"}, "/w");
  main.drain();
  // The event carries no path, just null; the paths stay pending until they are taken.
  EXPECT_EQ(page.events, (std::vector<std::string>{"external-epub-open null"}));
  // A path still pending is not queued twice, but the interface is told again.
  app::on_second_instance(app, {"pelio", "/c.epub"}, "/w");
  main.drain();
  EXPECT_EQ(page.events.size(), 2u);
  EXPECT_EQ(state().take_paths(), (std::vector<std::string>{"/c.epub"}));
  EXPECT_EQ(n_presented, 3);
}

TEST_F(SecondInstance, NoBookRaisesTheWindowOnly) {
  // With the listener ready and the first book handed over, a silent page and an empty list can
  // only come from the arguments below.
  state().initialize_listener();
  app::on_second_instance(app, {"pelio", "pelio://voice?roomId=1", "notes.txt"}, "/w");
  main.drain();
  EXPECT_EQ(n_presented, 1);
  EXPECT_TRUE(page.events.empty());
  EXPECT_TRUE(state().take_paths().empty());
}

}  // namespace
