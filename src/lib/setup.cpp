#include "lib/setup.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "commands/webview_health.h"
#include "config/app_context.h"
#include "framework/base/atomic_file.h"
#include "framework/base/dirs.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/process.h"
#include "framework/plugins/window_state.h"
#include "framework/plugins/updater.h"
#include "lib/external_open.h"
#include "lib/scopes.h"
#include "lib/startup_trace.h"

namespace pelio::app {

std::optional<MonitorGeometry> main_monitor_geometry() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);  // logical pixels
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorGeometry{area.width * scale, area.height * scale, static_cast<double>(scale)};
}

void AfterFirstLoad::add(std::function<void()> job) {
  if (ran_) {
    job();
    return;
  }
  jobs_.push_back(std::move(job));
}

void AfterFirstLoad::run() {
  if (ran_) return;
  ran_ = true;
  auto jobs = std::move(jobs_);
  for (auto& job : jobs) job();
}

Status setup_app(App& app, Desktop& desktop, const config::AppContext& ctx) {
  trace_step("setup");
  // Window state before the window, so that a saved size and position win
  // over the computed ones.
  trace_step("plugin:window-state");
  if (auto config_dir = dirs::app_config_dir(ctx.identifier))
    if (auto added = app.add_plugin(plugins::make_window_state_plugin(desktop, *config_dir)); !added) return added;

  const LogicalSize size = main_window_size(main_monitor_geometry());
  desktop.set_window_size(size.width, size.height);
  trace_step("window");
  if (auto opened = desktop.open_main_window(); !opened) return opened;
  app.state().manage(MainWindow{[&desktop] { desktop.present_main_window(); }});

  trace_step("health-monitor");
  commands::webview_health::start(app, desktop);

  trace_step("plugin:updater");
  if (auto added = app.add_plugin(make_updater_plugin(ctx.plugin_settings.at("updater"),
                                                      UpdaterOptions{.current_version = ctx.version}));
      !added)
    return added;
  trace_step("plugin:process");
  if (auto added = app.add_plugin(plugins::make_process_plugin()); !added) return added;

  app.state().emplace<AfterFirstLoad>();
  AfterFirstLoad& later = *app.state().get<AfterFirstLoad>();
  g_timeout_add_seconds(kAfterFirstLoadLatestSeconds, +[](gpointer later) -> gboolean {
    static_cast<AfterFirstLoad*>(later)->run();
    return G_SOURCE_REMOVE;
  }, &later);

  trace_step("deep-link-schemes");
  // Off the main thread and after the first load: xdg-mime is a shell
  // script that runs for a few hundred milliseconds.
  if (auto settings = deep_link::parse_settings(ctx.plugin_settings.at("deep-link")))
    later.add([&app, settings = std::move(*settings)] {
      app.runtime().spawn_blocking([settings] { deep_link::register_schemes_or_report(settings, {}); });
    });

  // A save cut short by a kill leaves its temporary file behind: clear those
  // of writers that are gone from the program's own folders (the web view's
  // are WebKit's business). Off the main thread and after the first load,
  // like the schemes above.
  std::vector<std::filesystem::path> folders, web_view;
  for (const auto& [name, folder] : scope_dirs(ctx.identifier)) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.emplace_back(folder);
    if (name == "APPLOCALDATA")
      for (std::string_view own : {config::kWebViewDataFolder, config::kWebViewCacheFolder})
        web_view.push_back(std::filesystem::path(folder) / own);
  }
  later.add([&app, folders = std::move(folders), web_view = std::move(web_view)] {
    app.runtime().spawn_blocking([folders, web_view] {
      for (const auto& folder : folders)
        // Folders inside another one (the log folder) are walked with it.
        if (std::none_of(folders.begin(), folders.end(), [&](const auto& other) {
              return other != folder && folder.string().starts_with(other.string() + "/");
            }))
          fs::remove_stale_temporaries(folder, web_view);
    });
  });
  return {};
}

}  // namespace pelio::app
