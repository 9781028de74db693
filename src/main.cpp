// Entry of the program: the platform layer with the interface embedded in the
// binary. The full start-up order (environment, crash reporting, single
// instance, plug-ins, setup hook) grows here in later steps.
#include <cstdio>
#include <cstring>
#include <span>

#include "framework/app/app.h"
#include "framework/assets/asset_service.h"
#include "framework/base/dirs.h"
#include "framework/base/log.h"
#include "framework/webview/desktop.h"
#include "test_commands.h"

std::span<const pelio::EmbeddedAsset> pelio_ui_assets();

namespace {

constexpr const char* kIdentifier = "com.pelioapp";

// The interface's content-security policy. The three outside origins (web
// fonts, their CDN, analytics) are deployment values.
pelio::CspPolicy content_security_policy() {
  pelio::CspPolicy p;
  p.directives = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost data: blob: https: wss: http://localhost:* http://127.0.0.1:*"},
      {"default-src", "'self'"},
      {"font-src", "'self' data: blob: https://fonts.gstatic.com https://cdn.jsdelivr.net"},
      {"frame-src", "'self' blob:"},
      {"img-src", "'self' data: blob: https: http://localhost:* http://127.0.0.1:*"},
      {"media-src", "'self' data: blob: mediastream:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval' https://cloud.umami.is"},
      {"style-src", "'self' 'unsafe-inline' blob:"},
      {"worker-src", "'self' blob:"},
  };
  p.exempt = {"style-src"};
  // The framework adds no inline script to the page (its bridge is a user
  // script, outside the policy), so there are no digests to list.
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  pelio::GlibMainThread main_thread;
  pelio::App app(main_thread);
  pelio::register_test_commands(app);

  static const pelio::AssetTable table(pelio_ui_assets());
  static const pelio::AssetService assets(table, content_security_policy());

  pelio::DesktopConfig config;
  config.app_name = "Pelio";
  config.version = {0, 1, 58};
  config.title = "Pelio";
  config.automation = automation;
#ifndef NDEBUG
  config.developer_extras = true;
#endif
  if (auto data = pelio::dirs::app_data_dir(kIdentifier)) {
    config.data_dir = *data / "webview";
    config.cache_dir = *data / "webview-cache";
  }

  pelio::Desktop desktop(app, assets, config);
  if (auto s = desktop.init(argc, argv); !s) {
    std::fprintf(stderr, "Pelio needs a graphical session: %s.\n", s.error().c_str());
    return 1;
  }
  desktop.run([&]() -> pelio::Status { return desktop.open_main_window(); });
}
