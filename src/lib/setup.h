// The setup hook: runs once on the main thread when the event loop is ready,
// before any window exists. Opens "main" at the size its monitor suggests,
// centred, and makes it reachable for second launches (MainWindow).
//
//   desktop.run([&] { return pelio::app::setup_app(app, desktop, ctx); });
//
// An error ends the process with "Failed to setup app: <error>".
#pragma once

#include <optional>

#include "config/app_context.h"
#include "framework/app/app.h"
#include "framework/webview/desktop.h"
#include "lib/window_size.h"

namespace pelio::app {

// The primary monitor, else the first one listed, else none.
std::optional<MonitorGeometry> main_monitor_geometry();

Status setup_app(App& app, Desktop& desktop, const config::AppContext& ctx);

}  // namespace pelio::app
