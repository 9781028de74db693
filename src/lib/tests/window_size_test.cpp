/*
 * Checks the first window size for ordinary, small and high-density monitors, a zero scale factor
 * and no monitor.
 */
#include <gtest/gtest.h>

#include "lib/window_size.h"

namespace {

using namespace pelio::app;

TEST(MainWindowSize, FromMonitor) {
  // For 2560 x 1600 at scale 2 the result is 1280 - 48 = 1232 by 800 - 48 = 752.
  struct Case {
    std::optional<MonitorGeometry> monitor;
    LogicalSize size;
  } cases[] = {
      {MonitorGeometry{1920, 1080, 1.0}, {1280, 800}},
      {MonitorGeometry{1366, 768, 1.0}, {1280, 720}},
      {MonitorGeometry{2560, 1600, 2.0}, {1232, 752}},
      {MonitorGeometry{600, 500, 1.0}, {640, 480}},
      {MonitorGeometry{1000, 700, 0.0}, {952, 652}},
      {std::nullopt, {1280, 800}},
  };
  for (const auto& c : cases) EXPECT_EQ(main_window_size(c.monitor), c.size);
}

}  // namespace
