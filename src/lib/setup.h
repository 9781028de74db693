// The setup hook: runs once on the main thread when the event loop is ready,
// before any window exists. Opens "main" at the size its monitor suggests,
// centred, and makes it reachable for second launches (MainWindow).
//
//   desktop.run([&] { return pelio::app::setup_app(app, desktop, ctx); });
//
// An error ends the process with "Failed to setup app: <error>".
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "config/app_context.h"
#include "framework/app/app.h"
#include "framework/webview/desktop.h"
#include "lib/window_size.h"

namespace pelio::app {

// Start-up work that the first frame does not need, put off until the first
// page has loaded (or, should it never load, until kAfterFirstLoadLatestSeconds
// after the window opened), so that it does not compete with the web
// process's start. Kept in the app state; main thread only.
class AfterFirstLoad {
 public:
  // Queues `job`, or runs it at once once the queue has run.
  void add(std::function<void()> job);
  // Runs the queued jobs; later calls do nothing.
  void run();

 private:
  bool ran_ = false;
  std::vector<std::function<void()>> jobs_;
};
inline constexpr unsigned kAfterFirstLoadLatestSeconds = 10;

// The primary monitor, else the first one listed, else none.
std::optional<MonitorGeometry> main_monitor_geometry();

Status setup_app(App& app, Desktop& desktop, const config::AppContext& ctx);

}  // namespace pelio::app
