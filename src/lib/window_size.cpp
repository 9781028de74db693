/*
 * Converts the monitor's physical pixels to logical ones, takes off a margin and holds each side
 * within fixed limits.
 */
#include "lib/window_size.h"

#include <algorithm>
#include <cmath>

namespace pelio::app {
namespace {

int clamp_logical(double value, int lo, int hi) {
  // NaN would pass through std::clamp, and converting it to int is undefined.
  if (!std::isfinite(value)) return hi;
  // Clamping before the conversion keeps huge values from overflowing int.
  return static_cast<int>(std::clamp(std::floor(value), static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

LogicalSize main_window_size(std::optional<MonitorGeometry> monitor) {
  if (!monitor) return {1280, 800};
  // A broken scale factor counts as 1 rather than dividing by zero.
  const double scale = monitor->scale_factor > 0 && std::isfinite(monitor->scale_factor) ? monitor->scale_factor : 1.0;
  return {clamp_logical(monitor->physical_width / scale - 48, 640, 1280),
          clamp_logical(monitor->physical_height / scale - 48, 480, 800)};
}

}  // namespace pelio::app
