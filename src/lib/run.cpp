#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "commands/book_sources.h"
#include "commands/file.h"
#include "read_aloud/store/catalog.h"
#include "read_aloud/voices/engines.h"
#include "read_aloud/pipeline.h"
#include "read_aloud/state.h"
#include "config/app_context.h"
#include "config/deployment.h"
#include "crash_reporting/reporter.h"
#include "framework/app/app.h"
#include "framework/assets/asset_service.h"
#include "framework/base/dirs.h"
#include "framework/base/log.h"
#include "framework/permissions.h"
#include "framework/http/client.h"
#include "framework/plugins/app_info.h"
#include "framework/plugins/base_dirs.h"
#include "framework/plugins/clipboard.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/dialog.h"
#include "framework/plugins/event.h"
#include "framework/plugins/fs.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/opener.h"
#include "framework/plugins/os.h"
#include "framework/plugins/path.h"
#include "framework/plugins/resources.h"
#include "framework/plugins/store.h"
#include "framework/plugins/upload.h"
#include "framework/plugins/single_instance.h"
#include "framework/webview/desktop.h"
#include "lib/context_thread.h"
#include "plugins/mobile_tts/plugin.h"
#include "lib/dispatcher.h"
#include "lib/dotenv.h"
#include "lib/epub_path.h"
#include "lib/external_open.h"
#include "lib/reader_fonts.h"
#include "lib/scopes.h"
#include "lib/setup.h"
#include "lib/startup_theme.h"
#include "lib/startup_trace.h"

// The interface's files, embedded by the build.
std::span<const pelio::EmbeddedAsset> pelio_ui_assets();

namespace pelio::app {
namespace {

CspPolicy content_security_policy(const config::SecurityPolicy& security) {
  CspPolicy policy;
  policy.directives = security.csp;
  policy.exempt = security.csp_exempt;
  // The framework adds no inline script to the page (its bridge is a user
  // script, outside the policy), so there are no digests to list.
  return policy;
}


void add_plugin_or_stop(App& app, std::string_view name, std::unique_ptr<Plugin> plugin) {
  trace_step("plugin:" + std::string(name));
  if (auto added = app.add_plugin(std::move(plugin)); !added)
    fatal("Failed to build the application: plug-in " + std::string(name) + ": " + added.error());
}

}  // namespace

void load_dotenv_from_working_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) load_dotenv(cwd);
}

void run(int argc, char** argv, const TestHooks& hooks) {
  trace_step("context");
  static const config::AppContext ctx = build_context_on_thread();

  trace_step("crash-reporting");
  static const auto reporter = crash_reporting::start(config::deployment::kCrashReportDsn, ctx.version);

  trace_step("command-line-paths");
  std::vector<std::string> arguments;
  bool automation = false;
  // "--automation" is the test twin's own switch, taken out here so that a
  // driven launch's link still counts as its one argument.
  for (int i = 1; i < argc; ++i) {
    if (hooks.allow_automation && std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
      continue;
    }
    arguments.emplace_back(argv[i]);
  }
  std::vector<std::string> initial_paths = collect_epub_paths(arguments);

  static GlibMainThread main_thread;
  static App app(main_thread);

  trace_step("state:TtsState");
  app.state().emplace<read_aloud::TtsState>(read_aloud::voices::load_engine);
  trace_step("state:TtsPipelineState");
  app.state().emplace<read_aloud::pipeline::TtsPipelineState>();
  trace_step("state:ExternalOpenState");
  app.state().emplace<commands::file::ExternalOpenState>(std::move(initial_paths));

  trace_step("permissions");
  manage_scopes(app, ctx, scope_dirs(ctx.identifier));
  guard_plugin_commands(app, ctx.capability);

  // The plug-ins, in this fixed order. None of them writes a file or opens
  // a window while it initialises, so a second launch, which ends inside
  // single-instance, leaves nothing behind but its hand-over.
  //   1 clipboard-manager, 2 os, 3 store, 4 fs (reads the PathScope),
  //   5 dialog (adds picked paths to the PathScope), 6 notification,
  //   7 opener (reads the UrlScope), 8 mobile-tts, 9 device-layout,
  //   10 upload, 11 single-instance, 12 deep-link.
  framework::PathScope& fs_scope = *app.state().get<framework::PathScope>();
  const auto base_dirs = plugins::BaseDirs::from_environment(ctx.identifier);
  add_plugin_or_stop(app, "clipboard-manager", plugins::make_clipboard_plugin());
  add_plugin_or_stop(app, "os", plugins::make_os_plugin());
  if (auto data = dirs::app_data_dir(ctx.identifier))
    add_plugin_or_stop(app, "store", plugins::make_store_plugin(*data));
  add_plugin_or_stop(app, "fs", plugins::make_fs_plugin(fs_scope, base_dirs));
  add_plugin_or_stop(app, "dialog", plugins::make_dialog_plugin(fs_scope));
  add_plugin_or_stop(app, "notification", plugins::make_notification_plugin({ctx.product_name, ""}));
  plugins::OpenerOptions opener;
  opener.allow = ctx.scopes.at("opener").allow;
  if (hooks.configure_opener) hooks.configure_opener(opener);
  add_plugin_or_stop(app, "opener", plugins::make_opener_plugin(std::move(opener)));
  add_plugin_or_stop(app, "mobile-tts", plugins::make_mobile_tts_plugin());
  add_plugin_or_stop(app, "device-layout", plugins::make_device_layout_plugin());
  // Store books come from the stores' addresses: their redirects follow the
  // same rule as the stores' own requests.
  plugins::UploadOptions upload;
  upload.redirect_check = commands::book_sources::check_redirect;
  if (hooks.configure_downloads) hooks.configure_downloads(upload);
  add_plugin_or_stop(app, "upload", plugins::make_upload_plugin(fs_scope, http::Client::create(), upload));
  std::vector<std::string> launch_args{argc > 0 ? std::string(argv[0]) : std::string("pelio")};
  launch_args.insert(launch_args.end(), arguments.begin(), arguments.end());
  add_plugin_or_stop(app, "single-instance",
                     make_single_instance_plugin(ctx.identifier, launch_args,
                                                 [](App& a, std::vector<std::string> args, std::string cwd) {
                                                   on_second_instance(a, args, cwd);
                                                 }));
  add_plugin_or_stop(app, "deep-link", make_deep_link_plugin(ctx.plugin_settings.at("deep-link"), launch_args));
  // The framework's own: app, path, event, resources.
  add_plugin_or_stop(app, "app", plugins::make_app_plugin({ctx.product_name, ctx.version, ctx.identifier}));
  add_plugin_or_stop(app, "path", plugins::make_path_plugin(base_dirs));
  add_plugin_or_stop(app, "event", plugins::make_event_plugin());
  add_plugin_or_stop(app, "resources", plugins::make_resources_plugin());

  trace_step("commands");
  if (!register_system_commands(app)) fatal("Failed to build the application: a command name is registered twice");
  if (hooks.register_commands) hooks.register_commands(app);

  static const AssetTable table(pelio_ui_assets());
  static AssetService assets(table, content_security_policy(ctx.security));
  // The reader's font style sheets come from the fonts the page ships.
  static const ReaderFontStylesheets reader_fonts([](std::string_view path) { return table.lookup(path); },
                                                  assets.origin());
  assets.add_route("css", [](std::string_view query) { return reader_fonts.answer(query); });

  DesktopConfig desktop_config;
  desktop_config.app_name = ctx.product_name;
  desktop_config.version = {static_cast<int>(ctx.package.version.major), static_cast<int>(ctx.package.version.minor),
                            static_cast<int>(ctx.package.version.patch)};
  desktop_config.title = ctx.product_name;
  desktop_config.icon_rgba = ctx.default_icon_rgba;
  desktop_config.automation = automation;
  // Dropped files may be read like files picked in the dialog.
  desktop_config.on_files_dropped = [scope = &fs_scope](const std::vector<std::string>& paths) {
    for (const auto& path : paths) scope->allow_path(path);
  };
  desktop_config.on_first_load = [] {
    trace_step("page-loaded");
    if (auto* later = app.state().get<AfterFirstLoad>()) later->run();
  };
#ifndef NDEBUG
  desktop_config.developer_extras = true;
#endif
  if (auto data = dirs::app_data_dir(ctx.identifier)) {
    desktop_config.data_dir = *data / config::kWebViewDataFolder;
    desktop_config.cache_dir = *data / config::kWebViewCacheFolder;
    // The store plug-in's file, where the page keeps its theme for this.
    desktop_config.backdrop = startup_backdrop(*data / "settings.json");
  } else {
    desktop_config.backdrop = WindowBackdrop{.scheme = WindowBackdrop::Scheme::dark, .light = kLightPageColour, .dark = kDarkPageColour};
  }

  static Desktop desktop(app, assets, desktop_config);
  if (auto s = desktop.init(argc, argv); !s) {
    std::fprintf(stderr, "Pelio needs a graphical session: %s.\n", s.error().c_str());
    std::exit(1);
  }

  trace_step("event-loop");
  desktop.run([] { return setup_app(app, desktop, ctx); });
}

}  // namespace pelio::app
