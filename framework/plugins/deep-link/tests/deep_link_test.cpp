/*
 * Exercises deep-link handling from the inside out: parsing settings, picking a link from launch
 * arguments, the plug-in inside an App, the desktop entry text and the registration through
 * xdg-mime. The plug-in tests use a ManualMainThread, so they call main.drain() before they look
 * at the page's events, while get_current runs the command's handler directly. The registration
 * tests work in a temporary directory and point PATH at it, so a small script takes the place of
 * the real xdg-mime.
 */
#include "framework/plugins/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "loopback_server.h"

namespace {

using namespace pelio;
namespace fsys = std::filesystem;

const Json kSettings = Json{{"desktop", Json{{"schemes", Json::array({"pelio"})}}},
                            {"mobile", Json::array({Json{{"appLink", false}, {"scheme", Json::array({"pelio"})}}})}};

// Keeps each event as a name and payload text pair, so tests can compare the exact JSON that
// reached the page. Channel traffic is dropped.
struct FakePage : PageSink {
  std::vector<std::pair<std::string, std::string>> events;
  void deliver_event(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  void deliver_channel(uint32_t, std::string_view) override {}
};

// Looks the command up and calls its handler on this thread, without the IPC layer, so the reply
// is there on return. A missing command yields null, which equals the "no link" answer, but the
// failed EXPECT_NE has marked the test by then.
Json get_current(App& app) {
  const Command* cmd = app.commands().find("plugin:deep-link|get_current");
  EXPECT_NE(cmd, nullptr);
  if (!cmd) return nullptr;
  EXPECT_EQ(cmd->run_on, RunOn::main_thread);
  Invocation call{"plugin:deep-link|get_current", Args("plugin:deep-link|get_current", Json::object()), {}, false, app};
  auto reply = cmd->handler(call);
  EXPECT_TRUE(reply.has_value());
  return reply ? reply->value() : Json();
}

TEST(DeepLinkSettings, ReadsOneObjectOrAListAndRefusesMalformedEntries) {
  auto one = deep_link::parse_settings(kSettings);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->desktop_schemes, std::vector<std::string>{"pelio"});

  // The two entries merge into one list in order of first appearance. "Other" comes out as
  // "other", and the second "pelio" is dropped as a duplicate.
  auto list = deep_link::parse_settings(
      Json{{"desktop", Json::array({Json{{"schemes", {"pelio", "Other"}}}, Json{{"schemes", {"pelio"}}}})}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->desktop_schemes, (std::vector<std::string>{"pelio", "other"}));

  // Null settings are valid and mean no schemes. What follows is refused: a scheme with a space, a
  // string where a list belongs, and a number for the whole section.
  EXPECT_TRUE(deep_link::parse_settings(Json())->desktop_schemes.empty());
  EXPECT_FALSE(deep_link::parse_settings(Json{{"desktop", Json{{"schemes", {"bad scheme"}}}}}));
  EXPECT_FALSE(deep_link::parse_settings(Json{{"desktop", Json{{"schemes", "pelio"}}}}));
  EXPECT_FALSE(deep_link::parse_settings(Json{{"desktop", 3}}));
}

TEST(DeepLinkArguments, OnlyOneArgumentThatIsAUrlOfAConfiguredScheme) {
  // The first argument is the program itself, so a link needs exactly two entries in args.
  const std::vector<std::string> schemes = {"pelio"};
  struct Case {
    std::vector<std::string> args;
    bool is_link;
  } cases[] = {
      {{"/usr/bin/pelio", "pelio://voice?roomId=abc"}, true},
      {{"/usr/bin/pelio", "PELIO://oauth?code=1"}, true},
      {{"/usr/bin/pelio"}, false},
      {{"/usr/bin/pelio", "pelio://a", "pelio://b"}, false},
      {{"/usr/bin/pelio", "/tmp/x.epub"}, false},
      {{"/usr/bin/pelio", "https://example.org/"}, false},
      {{"/usr/bin/pelio", "pelio://bad host/%zz"}, false},
      {{"/usr/bin/pelio", ""}, false},
  };
  for (const auto& c : cases) {
    auto link = deep_link::link_from_arguments(c.args, schemes);
    EXPECT_EQ(link.has_value(), c.is_link) << c.args.back();
    if (link) {
      EXPECT_EQ(*link, c.args[1]);
    }
  }
}

TEST(DeepLinkPlugin, FirstLaunchLinkIsCurrentAndASecondLaunchReplacesItWithAnEvent) {
  ManualMainThread main;
  App app(main, 1);
  FakePage page;
  // Attached before the plug-in is added, so an event sent during initialisation would also show
  // up in the emptiness check below.
  app.events().attach(&page);
  ASSERT_TRUE(app.add_plugin(make_deep_link_plugin(kSettings, {"/usr/bin/pelio", "pelio://voice?roomId=abc"})));
  EXPECT_EQ(get_current(app), Json::array({"pelio://voice?roomId=abc"}));

  // Neither an EPUB path nor two arguments make a link.
  deep_link::handle_launch_arguments(app, {"/usr/bin/pelio", "/tmp/x.epub"});
  deep_link::handle_launch_arguments(app, {"/usr/bin/pelio", "pelio://a", "pelio://b"});
  // Without this drain, an event still waiting in the main thread's queue would go unseen and the
  // emptiness check would prove nothing.
  main.drain();
  EXPECT_TRUE(page.events.empty());
  EXPECT_EQ(get_current(app), Json::array({"pelio://voice?roomId=abc"}));

  deep_link::handle_launch_arguments(app, {"/usr/bin/pelio", "pelio://oauth?code=1"});
  main.drain();
  ASSERT_EQ(page.events.size(), 1u);
  // The payload has the same shape as get_current's answer, an array holding one link, so a page
  // can treat both alike.
  EXPECT_EQ(page.events[0].first, "deep-link://new-url");
  EXPECT_EQ(page.events[0].second, R"(["pelio://oauth?code=1"])");
  EXPECT_EQ(get_current(app), Json::array({"pelio://oauth?code=1"}));
}

TEST(DeepLinkPlugin, NoLinkAnswersNullAndMalformedSettingsFailInitialisation) {
  ManualMainThread main;
  App app(main, 1);
  ASSERT_TRUE(app.add_plugin(make_deep_link_plugin(kSettings, {"/usr/bin/pelio", "/tmp/x.epub"})));
  EXPECT_TRUE(get_current(app).is_null());

  App other(main, 1);
  // The number 1 is neither an object nor a list, so adding the plug-in fails, and the error has
  // to name the plug-in concerned.
  auto s = other.add_plugin(make_deep_link_plugin(Json{{"desktop", 1}}, {"/usr/bin/pelio"}));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("deep-link"), std::string::npos);
  // Without the plug-in a second launch's link is ignored.
  deep_link::handle_launch_arguments(other, {"/usr/bin/pelio", "pelio://x"});
}

TEST(DeepLinkDesktopEntry, QuotesTheProgramPathForTheExecLine) {
  // The path holds one of each special character. The "%u" after the closing quote stays single
  // because it is the field code that the launcher replaces with the URL; an undoubled "%" from
  // the path could be read as such a code.
  auto entry = deep_link::desktop_entry("pelio", "/opt/My Apps/pe\"l$io%", "Pelio");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_NE(entry->find("MimeType=x-scheme-handler/pelio;\n"), std::string::npos);
  // Quoted, '"' and '$' escaped inside the quotes, then the backslashes
  // escaped again for the entry's string value; '%' doubled.
  EXPECT_NE(entry->find(R"(Exec="/opt/My Apps/pe\\"l\\$io%%" %u)" "\n"), std::string::npos) << *entry;
  EXPECT_FALSE(deep_link::desktop_entry("pelio", "relative/pelio", "Pelio"));
  // Entries are line based, so a newline in the path would end the Exec line and let the rest
  // stand as a key of its own.
  EXPECT_FALSE(deep_link::desktop_entry("pelio", "/opt/a\nExec=evil", "Pelio"));
}

// The members initialise in declaration order and build on each other: bin and apps need dir, and
// options needs apps. SetUp creates bin but not apps, so a successful registration also shows that
// the missing folders get created.
struct DeepLinkRegistration : ::testing::Test {
  fsys::path dir = pelio::testing::make_temp_dir("pelio-deep-link");
  fsys::path bin = dir / "bin";
  fsys::path apps = dir / "data" / "applications";
  deep_link::RegisterOptions options{.executable = "/opt/pelio/pelio", .applications_dir = apps};

  void SetUp() override { fsys::create_directories(bin); }
  void TearDown() override { fsys::remove_all(dir); }

  // A stand-in xdg-mime that records its arguments and exits with `status`.
  void fake_xdg_mime(int status) {
    auto script = bin / "xdg-mime";
    // The script appends with ">>", so comparing the whole "calls" file also checks how often it
    // ran. Its fixed stderr text is what a failed registration must quote.
    ASSERT_TRUE(fs::write_atomic(script, "#!/bin/sh\necho \"$@\" >> \"" + (dir / "calls").string() +
                                             "\"\necho 'no mimeapps.list' >&2\nexit " + std::to_string(status) +
                                             "\n"));
    ::chmod(script.c_str(), 0755);
  }
};

TEST_F(DeepLinkRegistration, WritesTheEntryAndMakesItTheDefaultHandler) {
  fake_xdg_mime(0);
  // PATH holds nothing but bin, which keeps a real xdg-mime out of reach. The script still runs,
  // since its interpreter path is absolute and echo and exit are built into the shell.
  pelio::testing::ScopedEnv path("PATH", bin.string());
  auto settings = *deep_link::parse_settings(kSettings);
  ASSERT_TRUE(deep_link::register_schemes(settings, options));
  auto entry = fs::read_all(apps / "pelio-handler-pelio.desktop");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, *deep_link::desktop_entry("pelio", "/opt/pelio/pelio", "Pelio"));
  EXPECT_EQ(*fs::read_all(dir / "calls"), "default pelio-handler-pelio.desktop x-scheme-handler/pelio\n");
}

TEST_F(DeepLinkRegistration, MissingOrFailingDesktopToolsGiveOneStderrLine) {
  auto settings = *deep_link::parse_settings(
      Json{{"desktop", Json::array({Json{{"schemes", {"pelio"}}}, Json{{"schemes", {"second"}}}})}});
  {
    // This step must come before fake_xdg_mime(), while bin is still empty. The block ends the
    // PATH override before the next one starts.
    pelio::testing::ScopedEnv path("PATH", bin.string());  // no xdg-mime in it
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(deep_link::register_schemes_or_report(settings, options));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Failed to register deep link schemes: xdg-mime")) << err;
    // Two schemes are configured, yet the report must stay at one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  fake_xdg_mime(3);
  pelio::testing::ScopedEnv path("PATH", bin.string());
  auto s = deep_link::register_schemes(settings, options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "xdg-mime exited with status 3: no mimeapps.list");
  // The first failure stops the registration: "second" was never tried.
  EXPECT_EQ(*fs::read_all(dir / "calls"), "default pelio-handler-pelio.desktop x-scheme-handler/pelio\n");
  EXPECT_FALSE(fsys::exists(apps / "pelio-handler-second.desktop"));
}

}  // namespace
