// The main window's first size, from the monitor it opens on.
//
//   auto size = main_window_size(MonitorGeometry{1366, 768, 1.0});  // 1280 x 720
//
// Pure; any thread.
#pragma once

#include <optional>

namespace pelio::app {

struct MonitorGeometry {
  int physical_width = 0;
  int physical_height = 0;
  double scale_factor = 1.0;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// 48 logical pixels smaller than the monitor, within 640..1280 x 480..800;
// 1280 x 800 without a monitor.
LogicalSize main_window_size(std::optional<MonitorGeometry> monitor);

}  // namespace pelio::app
