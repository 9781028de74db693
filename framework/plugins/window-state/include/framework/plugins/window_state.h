// Plug-in "window-state": the main window's size, position, maximised,
// full-screen, visible and decorated state, kept in ".window-state.json" in
// the application configuration folder. Restored when "main" is built,
// before it is shown; saved when it closes and (half a second after the
// last change) whenever it is moved, resized or changes state.
//
//   app.add_plugin(pelio::plugins::make_window_state_plugin(desktop, config_dir));  // before open_main_window
//
// A file that does not parse is ignored (the computed size and centring
// stand) and replaced at the next save; a saved position that lies on no
// current monitor is ignored, the size still applies. A window that was
// hidden when saved is still shown: "main" is the only way into the program.
//
// Commands: `filename` -> ".window-state.json"; `save_window_state` {flags?}
// saves now; `restore_state` {label, flags?} applies the file to "main".
// GTK work runs on the main thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

struct _GtkWindow;

namespace pelio {
class Desktop;
}

namespace pelio::plugins {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0, height = 0;  // logical pixels, of the window when neither maximised nor full screen
  int x = 0, y = 0;
  bool maximized = false, fullscreen = false, visible = true, decorated = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The file's text: {"<label>": {width, height, x, y, maximized, visible,
// decorated, fullscreen}, ...}.
using WindowStates = std::map<std::string, WindowState>;
std::optional<WindowStates> parse_window_states(std::string_view text);
std::string write_window_states(const WindowStates& states);

// True when the window's rectangle overlaps one of the monitors.
bool on_some_monitor(const WindowState& state, const std::vector<Rect>& monitors);

// Window-side operations, for the plug-in and for tests with a real window.
class WindowStateKeeper {
 public:
  WindowStateKeeper(std::filesystem::path file, std::string label) : file_(std::move(file)), label_(std::move(label)) {}
  // Applies the saved state (if any) and starts tracking changes and close.
  void attach(_GtkWindow* window);
  // Writes the window's current state now (keeping other labels' entries).
  Status save();
  Status restore();

 private:
  void schedule_save();
  std::filesystem::path file_;
  std::string label_;
  _GtkWindow* window_ = nullptr;
  WindowState last_;  // the last normal (not maximised) geometry seen
  unsigned timer_ = 0;
};

std::unique_ptr<Plugin> make_window_state_plugin(Desktop& desktop, std::filesystem::path config_dir);

}  // namespace pelio::plugins
