// The small framework plug-ins: path, os, app, event, clipboard-manager.
#include <gtest/gtest.h>

#include "framework/plugins/app_info.h"
#include "framework/plugins/clipboard.h"
#include "framework/plugins/event.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/os.h"
#include "framework/plugins/path.h"

namespace {

using pelio::Json;
using namespace pelio::plugins;

// Fixed environment for BaseDirs, so the expected paths do not depend on the machine running the
// tests. Names other than these two read as unset: directory 13 therefore lands under /cfg, while
// 14 and 16 fall back to folders below /home/u.
std::optional<std::string> fake_env(const char* name) {
  std::string n = name;
  if (n == "HOME") return "/home/u";
  if (n == "XDG_CONFIG_HOME") return "/cfg";
  return std::nullopt;
}

struct SmallPlugins : ::testing::Test {
  pelio::testing::PluginHarness h;
  // A failed ASSERT here keeps the test body from running, so no test starts with a plug-in
  // absent.
  void SetUp() override {
    ASSERT_TRUE(h.app.add_plugin(make_path_plugin(BaseDirs::from_environment("com.pelioapp", fake_env))));
    ASSERT_TRUE(h.app.add_plugin(make_os_plugin()));
    ASSERT_TRUE(h.app.add_plugin(make_app_plugin({"Pelio", "0.1.58", "com.pelioapp"})));
    ASSERT_TRUE(h.app.add_plugin(make_event_plugin()));
    ASSERT_TRUE(h.app.add_plugin(make_clipboard_plugin()));
  }
  // Returns the raw JSON answer, so a string keeps its quotes. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string ok(const std::string& command, const Json& args = Json::object()) {
    auto r = h.call(command, args);
    EXPECT_EQ(r.status, 200) << command << " " << r.text;
    return r.text;
  }
};

TEST_F(SmallPlugins, PathHelpers) {
  struct Case { const char* command; Json args; const char* answer; };
  // join and resolve treat a later absolute part differently. join keeps going, so "/a", "b/",
  // "/c", "../d" becomes /a/b/c/../d and then /a/b/d; resolve starts again at "/z" and drops "/x"
  // and "y", which leaves /z/w.
  const Case cases[] = {
      {"basename", {{"path", "/a/b/book.epub"}}, R"("book.epub")"},
      {"basename", {{"path", "/a/b/book.epub"}, {"ext", "epub"}}, R"("book")"},
      {"basename", {{"path", "/a/b/"}}, R"("b")"},
      {"dirname", {{"path", "/a/b/book.epub"}}, R"("/a/b")"},
      {"extname", {{"path", "x/y.tar.gz"}}, R"("gz")"},
      {"is_absolute", {{"path", "rel/x"}}, "false"},
      {"normalize", {{"path", "/a/./b/../c"}}, R"("/a/c")"},
      {"join", {{"paths", {"/a", "b/", "/c", "../d"}}}, R"("/a/b/d")"},
      {"resolve", {{"paths", {"/x", "y", "/z", "w"}}}, R"("/z/w")"},
      {"resolve_directory", {{"directory", 14}}, R"("/home/u/.local/share/com.pelioapp")"},
      {"resolve_directory", {{"directory", 13}, {"path", "a.json"}}, R"("/cfg/com.pelioapp/a.json")"},
      {"resolve_directory", {{"directory", 16}}, R"("/home/u/.cache/com.pelioapp")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(std::string("plugin:path|") + c.command, c.args), c.answer) << c.args.dump();

  // A path that climbs out of the base folder, an absolute path and an unknown directory number
  // must each be refused, not resolved to some other place.
  for (const Json& bad : {Json{{"directory", 14}, {"path", "../../etc"}}, Json{{"directory", 14}, {"path", "/etc"}},
                          Json{{"directory", 99}}})
    EXPECT_EQ(h.call("plugin:path|resolve_directory", bad).status, 400) << bad.dump();
  // A name without an extension is an error, not an empty string; likewise the root below, which
  // has no parent folder.
  EXPECT_EQ(h.call("plugin:path|extname", {{"path", "/a/noext"}}).status, 400);
  EXPECT_EQ(h.call("plugin:path|dirname", {{"path", "/"}}).status, 400);
}

TEST_F(SmallPlugins, OsAndAppAnswerTheirFacts) {
  EXPECT_EQ(ok("plugin:os|platform"), R"("linux")");
  // Expects 404 here, whereas a command that turns down its arguments gives 400.
  EXPECT_EQ(h.call("plugin:os|version").status, 404);
  EXPECT_EQ(ok("plugin:app|version"), R"("0.1.58")");
  EXPECT_EQ(ok("plugin:app|name"), R"("Pelio")");
  EXPECT_EQ(ok("plugin:app|identifier"), R"("com.pelioapp")");
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), "false");
  // The answer is the number after the channel prefix, and remove_listener takes that same number
  // as channelId.
  EXPECT_EQ(ok("plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:9"}}), "9");
  EXPECT_EQ(ok("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 9}}), "null");
  // The call before already removed channel 9, so a repeat is an error.
  EXPECT_EQ(h.call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 9}}).status, 400);
}

// Records events in order of arrival. It copies name and payload into strings because a
// string_view does not own its text.
struct FakePage : pelio::PageSink {
  std::vector<std::pair<std::string, std::string>> events;
  void deliver_event(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  void deliver_channel(uint32_t, std::string_view) override {}
};

TEST_F(SmallPlugins, EventsGoToThePageInOrder) {
  FakePage page;
  h.app.events().attach(&page);
  ok("plugin:event|emit", {{"event", "book-added"}, {"payload", {{"id", 1}}}});
  ok("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x:y/z"}});
  // The page's events are checked only after the main thread's queue has been run.
  h.main.drain();
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0], (std::pair<std::string, std::string>{"book-added", R"({"id":1})"}));
  // An event sent without a payload arrives as JSON null.
  EXPECT_EQ(page.events[1], (std::pair<std::string, std::string>{"x:y/z", "null"}));
  // A space makes the name invalid, while the colon and slash in "x:y/z" passed above.
  EXPECT_EQ(h.call("plugin:event|emit", {{"event", "bad name"}}).status, 400);
  EXPECT_EQ(h.call("plugin:event|emit_to", {{"target", "other"}, {"event", "a"}}).status, 400);
  // The listener's id comes back as a bare JSON number, which is why stoi can read it for
  // unlisten.
  auto id = ok("plugin:event|listen", {{"event", "a"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  EXPECT_EQ(ok("plugin:event|unlisten", {{"event", "a"}, {"eventId", std::stoi(id)}}), "null");
  // page is local and ends before the fixture's app does, so the app must let go of its pointer
  // first.
  h.app.events().attach(nullptr);
}

TEST_F(SmallPlugins, ClipboardWithoutADisplayFailsPlainly) {
  // Even with no display the absent argument is what gets reported.
  auto missing = h.call("plugin:clipboard-manager|write_text");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.text.find("missing required key text"), std::string::npos);
  EXPECT_EQ(h.call("plugin:clipboard-manager|read_text").status, 404);
}

}  // namespace
