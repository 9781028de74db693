/*
 * Converts window states to and from JSON and tells whether a stored rectangle still overlaps a
 * monitor. Parsing is all or nothing: one entry with missing or unusable geometry rejects the
 * whole text, while a missing or mistyped flag just takes its default.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/json.h"
#include "framework/plugins/window_state.h"

namespace pelio::plugins {
namespace {

// Any number, clamped into int range (a hand-edited file may hold anything).
std::optional<int> int_field(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  // NaN has no order, so it can't be clamped and must go first.
  if (!std::isfinite(v)) return std::nullopt;
  // The bound lies below the int limit of 2147483647, so the cast fits: 1e300 becomes 1000000000.
  v = std::clamp(v, -1e9, 1e9);
  return static_cast<int>(std::lround(v));
}

bool bool_field(const Json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  WindowStates out;
  for (auto& [label, o] : parsed->items()) {
    if (!o.is_object()) return std::nullopt;
    WindowState s;
    auto w = int_field(o, "width"), h = int_field(o, "height"), x = int_field(o, "x"), y = int_field(o, "y");
    // Checked after rounding, so a width of 0.4 counts as 0 and is refused.
    if (!w || !h || !x || !y || *w <= 0 || *h <= 0) return std::nullopt;
    s.width = *w;
    s.height = *h;
    s.x = *x;
    s.y = *y;
    s.maximized = bool_field(o, "maximized", false);
    s.fullscreen = bool_field(o, "fullscreen", false);
    s.visible = bool_field(o, "visible", true);
    s.decorated = bool_field(o, "decorated", true);
    out[label] = s;
  }
  return out;
}

std::string write_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, s] : states)
    root[label] = {{"width", s.width},         {"height", s.height},         {"x", s.x},
                   {"y", s.y},                 {"maximized", s.maximized},   {"visible", s.visible},
                   {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  return json::write(root);
}

// The overlap must have an area. With x = -800 and width 800 against a monitor at 0, left and
// right are both 0, so the result is false.
bool on_some_monitor(const WindowState& s, const std::vector<Rect>& monitors) {
  for (const auto& m : monitors) {
    // 64-bit sums: positions near the int limits must not wrap.
    int64_t left = std::max<int64_t>(s.x, m.x), top = std::max<int64_t>(s.y, m.y);
    int64_t right = std::min<int64_t>(int64_t{s.x} + s.width, int64_t{m.x} + m.width);
    int64_t bottom = std::min<int64_t>(int64_t{s.y} + s.height, int64_t{m.y} + m.height);
    if (right > left && bottom > top) return true;
  }
  return false;
}

}  // namespace pelio::plugins
