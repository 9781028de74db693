/*
 * Checks the JSON form of the window states and the monitor overlap test on plain values, without
 * opening a window.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "framework/base/atomic_file.h"
#include "framework/plugins/window_state.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::plugins;

TEST(WindowStateFile, ReadsWritesAndRefusesBrokenFiles) {
  WindowStates states = {{"main", {1024, 700, 10, -20, true, false, true, false}}};
  std::string text = write_window_states(states);
  // Compares the exact text, so key order and compact spacing count as part of the format.
  EXPECT_EQ(text, R"({"main":{"width":1024,"height":700,"x":10,"y":-20,"maximized":true,"visible":true,"decorated":false,"fullscreen":false}})");
  EXPECT_EQ(parse_window_states(text), states);
  for (const char* broken : {"", "{", "[]", R"({"main":3})", R"({"main":{"width":0,"height":5,"x":0,"y":0}})",
                             R"({"main":{"width":"800","height":600,"x":0,"y":0}})"})
    EXPECT_FALSE(parse_window_states(broken)) << broken;
  // Out-of-range numbers are clamped, not refused, unlike the broken inputs above.
  auto huge = parse_window_states(R"({"main":{"width":1e300,"height":600,"x":-1e300,"y":0}})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->at("main").width, 1000000000);
  EXPECT_EQ(huge->at("main").x, -1000000000);
}

TEST(WindowStateFile, PositionMustOverlapAMonitor) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_TRUE(on_some_monitor({800, 600, 100, 100}, monitors));
  // Spans x 3000 to 3800 while the second monitor ends at 3200, and y 900 to 1500 while it ends at
  // 1024: a 200x124 corner is enough.
  EXPECT_TRUE(on_some_monitor({800, 600, 3000, 900}, monitors));
  EXPECT_FALSE(on_some_monitor({800, 600, 5000, 100}, monitors));
  EXPECT_FALSE(on_some_monitor({800, 600, -800, 0}, monitors));  // touching the edge is not on it
  // 2147483000 + 800 exceeds the int maximum of 2147483647, so a 32-bit sum would overflow.
  EXPECT_FALSE(on_some_monitor({800, 600, 2147483000, 2147483000}, monitors));
  EXPECT_FALSE(on_some_monitor({800, 600, 0, 0}, {}));
}

}  // namespace
