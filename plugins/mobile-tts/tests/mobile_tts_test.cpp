/*
 * Drives both plug-ins through the harness by full command key and compares status and reply text
 * exactly. One test covers the fixed answers, one the payload checks with their error wording, and
 * one the difference between a command being granted and being registered. That last test asks the
 * capability table directly and then calls the command, because the two decisions are made
 * separately.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "framework/plugins/harness.h"
#include "plugins/mobile_tts/plugin.h"

namespace {

using pelio::Json;

struct MobileTts : ::testing::Test {
  pelio::testing::PluginHarness h;
  // GoogleTest builds a new fixture for each test, so the harness starts without plug-ins every
  // time. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_mobile_tts_plugin()));
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_device_layout_plugin()));
  }
};

TEST_F(MobileTts, DesktopAnswersAreExact) {
  auto available = h.call("plugin:mobile-tts|is_available");
  EXPECT_EQ(available.status, 200);
  EXPECT_EQ(available.text, R"({"available":false})");
  auto position = h.call("plugin:mobile-tts|audio_position");
  EXPECT_EQ(position.status, 200);
  // The whole text is compared, so key order counts as well as values: keys must appear in the
  // order the plug-in lists them.
  EXPECT_EQ(position.text,
            R"({"positionSeconds":0.0,"historySegments":null,"historyError":false,"listeningSecondsByDay":{}})");
  // These commands take no payload and are called without arguments; success is the JSON text null
  // with status 200.
  for (const char* c : {"pause", "resume", "stop", "audio_pause", "audio_resume", "audio_stop"}) {
    auto r = h.call(std::string("plugin:mobile-tts|") + c);
    EXPECT_EQ(r.status, 200) << c;
    EXPECT_EQ(r.text, "null") << c;
  }
}

TEST_F(MobileTts, PayloadsAreCheckedAgainstTheirRecords) {
  // The one valid speak payload; the failing cases further down are copies of it with a single
  // fault each.
  Json speak = {{"requestId", 7}, {"sentences", {"One.", "Two.", "Three."}}, {"startIndex", 1}, {"volume", 0.8}, {"rate", 1.5}};
  EXPECT_EQ(h.call("plugin:mobile-tts|speak", {{"payload", speak}}).text, "null");
  // An empty title is accepted, and the optional subtitle and historyContext may be left out.
  EXPECT_EQ(h.call("plugin:mobile-tts|set_now_playing", {{"payload", {{"title", ""}, {"historyAck", {"a"}}}}}).text, "null");
  EXPECT_EQ(h.call("plugin:mobile-tts|audio_session_start", {{"payload", {{"requestId", 1}}}}).text, "null");
  EXPECT_EQ(h.call("plugin:mobile-tts|audio_set_volume", {{"payload", {{"volume", 0.5}}}}).text, "null");

  // Without a payload key the failure comes from the argument lookup, before any field is read, so
  // the reason repeats the command and the key.
  auto missing = h.call("plugin:mobile-tts|speak");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.text,
            R"("invalid args `payload` for command `plugin:mobile-tts|speak`: command plugin:mobile-tts|speak missing required key payload")");

  struct Case { const char* command; Json payload; const char* reason; };
  Json text_id = speak;
  // A numeric string is not converted: "7" is a wrong type, whereas the -1 below is the right type
  // with a value out of range.
  text_id["requestId"] = "7";
  Json no_rate = speak;
  no_rate.erase("rate");
  Json negative = speak;
  negative["startIndex"] = -1;
  // Each case has one fault, so the expected reason does not depend on the order of the field
  // checks. In the historyAck case the message describes the item 1, not the array around it; the
  // array payload already fails before any field is looked up.
  const Case cases[] = {
      {"speak", text_id, R"(invalid type: string "7", expected u32)"},
      {"speak", no_rate, "missing field `rate`"},
      {"speak", negative, "invalid value: integer `-1`, expected u32"},
      {"set_now_playing", {{"subtitle", "x"}}, "missing field `title`"},
      {"set_now_playing", {{"title", "t"}, {"historyAck", {1}}}, "invalid type: integer `1`, expected a string"},
      {"audio_set_volume", {{"volume", "loud"}}, R"(invalid type: string "loud", expected f32)"},
      {"audio_session_start", Json::array(), "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    std::string command = std::string("plugin:mobile-tts|") + c.command;
    auto r = h.call(command, {{"payload", c.payload}});
    EXPECT_EQ(r.status, 400) << c.command;
    // Error bodies are JSON strings, so the expected text is quoted too, which also escapes the
    // quotation marks inside reasons such as string "7".
    EXPECT_EQ(r.text, pelio::json::quote("invalid args `payload` for command `" + command + "`: " + c.reason));
  }
}

TEST_F(MobileTts, ListenersAndDeviceLayoutAreNotFoundThoughGranted) {
  const auto cap = pelio::config::build_capability();
  const pelio::framework::CallOrigin main_page{"main", "main", true};
  for (const char* key : {"plugin:mobile-tts|registerListener", "plugin:mobile-tts|remove_listener",
                          "plugin:device-layout|get_layout"}) {
    // The grant is asserted first, so the 404 that follows can only mean that no handler is
    // registered.
    EXPECT_TRUE(pelio::framework::check_command(cap, key, main_page)) << key;
    auto r = h.call(key);
    EXPECT_EQ(r.status, 404) << key;
    EXPECT_EQ(r.text, pelio::json::quote(std::string("Command ") + key + " not found"));
  }
  EXPECT_TRUE(pelio::framework::check_command(cap, "plugin:mobile-tts|speak", main_page));
  // A command the table does not grant is refused before any handler runs.
  auto refused = pelio::framework::check_command(cap, "plugin:mobile-tts|speak_now", main_page);
  // Has to hold before error() is read on the next line.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
}

}  // namespace
