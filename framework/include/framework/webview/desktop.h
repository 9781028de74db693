// The desktop side: GTK main loop, the window "main" and its WebKitGTK web
// view, the app:// and ipc:// schemes, the init script and events to the page.
//
//   pelio::GlibMainThread main_thread;
//   pelio::App app(main_thread);
//   ... register commands ...
//   pelio::Desktop desktop(app, assets, config);
//   if (auto s = desktop.init(argc, argv); !s) ...;
//   desktop.run([&]() -> pelio::Status { return desktop.open_main_window(); });
//   // never returns; closing "main" exits with status 0
//
// The Desktop registers the window's commands "plugin:window|title",
// "set_title" (title), "inner_size" ({width, height} in logical pixels) and
// "close" when it is built.
//
// Byte replies of 64 KiB and more to the main view travel beside their fetch
// reply, under an id, and the reply itself is empty with the type
// "application/x-pelio-bytes; id=<n>"; the page's invoke still resolves to an
// ArrayBuffer. WebKit would otherwise read the reply 8 KB per loop pass. The
// bytes go through the web-process extension (web_extension.h) once the
// current web process has announced it, else as base64 in one script call.
// The extension folder is optional: without it start-up is unchanged.
//
// Files dragged onto "main" from outside reach the page as the window's
// drag-and-drop events (see file_drop.h); `on_files_dropped` hears of the
// paths of a drop first, so they can be let into the file-system scope.
//
// It is also the main view's WebViewHealthSource (see health.h): from its
// construction the App's state holds a MainWebViewHealth pointing at it.
//
// Every method runs on the main thread (the thread that called init). The
// Desktop owns its GTK and WebKit objects and lives until the process ends;
// the App and the AssetService must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/app/app.h"
#include "framework/assets/asset_service.h"
#include "framework/base/result.h"
#include "framework/webview/backdrop.h"
#include "framework/webview/health.h"
#include "framework/webview/page.h"

struct _GtkWindow;

namespace pelio {

struct DesktopConfig {
  std::string app_name = "Pelio";          // shown to automation sessions
  std::array<int, 3> version = {0, 0, 0};
  std::string window_label = "main";
  std::string title = "Pelio";
  int width = 1280;                        // logical pixels
  int height = 800;
  // Website data (localStorage, IndexedDB) and its cache; none keeps them
  // in memory for the run only.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  bool automation = false;                 // let WebKitWebDriver drive the view
  bool developer_extras = false;           // the inspector; debug builds only
  std::string start_url = "app://localhost/";
  // The default icon of every window: square, 8-bit RGBA rows from the top,
  // icon_size * icon_size * 4 bytes, static (used in place, not copied).
  std::span<const uint8_t> icon_rgba;
  int icon_size = 32;
  // Main thread; the local paths of files dropped on the window.
  std::function<void(const std::vector<std::string>& paths)> on_files_dropped;
  // Main thread; once, when the main view's first page has loaded (its load
  // event), the end of a start-up.
  std::function<void()> on_first_load;
  // The colour the window and the view show until the page paints; none
  // keeps GTK's grey and WebKit's white.
  std::optional<WindowBackdrop> backdrop;
};

class Desktop final : public PageSink, public WebViewHealthSource {
 public:
  Desktop(App& app, const AssetService& assets, DesktopConfig config);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Opens the display; an error when there is none.
  Status init(int& argc, char**& argv);
  // The inner size "main" opens with, in logical pixels; call before
  // open_main_window.
  void set_window_size(int width, int height);
  // Builds the web context, registers the schemes and opens the window.
  Status open_main_window();
  // Shows "main", unminimises it and gives it the focus; false when it does
  // not exist (yet).
  bool present_main_window();
  // Runs the main loop. `setup` runs once, on the main thread, as soon as the
  // loop is ready and before any window exists; its error is a fatal stop
  // "Failed to setup app: <error>". Exits the process with 0 when "main" is
  // closed, leaving the worker pools running to the end.
  [[noreturn]] void run(std::function<Status()> setup);

  // Runs with the new top-level window of "main" after it is built and
  // before it is shown (window-state persistence restores here). Add hooks
  // before open_main_window; they run in the order added.
  void add_window_hook(std::function<void(_GtkWindow* window)> hook);

  void deliver_event(std::string_view event, std::string_view payload_json) override;
  void deliver_channel(uint32_t channel_id, std::string_view message_json) override;

  // Watches the main view; an error before open_main_window.
  Status watch_health(std::shared_ptr<WebViewHealthObserver> observer) override;
  void reload() override;
  void end_web_process() override;
  void probe(std::function<void()> answered) override;
  bool waiting_for_user() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The script injected into the top frame of the app origin only: the page
// side of the bridge as the interface build made it (ui/platform/bridge.ts,
// embedded at build time), wrapped in a function that hands it the key and
// the base address. It installs window.__PELIO_IPC__ (invoke, listen,
// unlisten, channels, large replies) and alone knows the invoke key.
std::string init_script(std::string_view invoke_key, std::string_view ipc_base);

}  // namespace pelio
