/*
 * Puts together the context the program starts from, out of compiled-in constants and the
 * deployment's values. build_app_context fills one AppContext from top to bottom, taking the
 * policy and icon from the functions here and the capability, scopes and plug-in manifests from
 * the other builders declared in the same header. These builders change no shared state, so each
 * can also be called alone and repeatedly, as the tests do.
 */
#include "config/app_context.h"

#include "config/deployment.h"
#include "framework/base/log.h"

namespace pelio::config {
namespace {

// A 32 x 32 book glyph on a rounded square, computed at compile time so the
// pixels live in read-only data.
constexpr std::array<uint8_t, 32 * 32 * 4> make_icon() {
  std::array<uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * 32 + x) * 4)];
      // cx and cy measure how far a pixel reaches into the 4-pixel border and are 0 elsewhere, so
      // only corner pixels can exceed the radius: (1,1) gives 9 + 9 = 18 and is skipped, (2,1)
      // gives 4 + 9 = 13 and is painted. Skipped pixels keep the array's zero alpha.
      int cx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0), cy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      if (cx * cx + cy * cy > 16) continue;  // outside the rounded corners
      p[0] = 0x2B, p[1] = 0x4C, p[2] = 0x7E, p[3] = 0xFF;
      bool page = y >= 8 && y <= 24 && x >= 6 && x <= 25 && x != 15 && x != 16;
      // Text falls on rows 9, 12, 15, 18 and 21, in columns 8 to 13 and 18 to 23. A line pixel is
      // also a page pixel, so its colour must be written last.
      bool line = page && (y % 3 == 0) && y < 23 && (x < 14 || x > 17) && x > 7 && x < 24;
      if (page) p[0] = 0xF4, p[1] = 0xEF, p[2] = 0xE3;
      if (line) p[0] = 0x9A, p[1] = 0xA6, p[2] = 0xB8;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

// The span points at static storage, so it stays valid for the whole run and copies of the context
// share the same 4096 bytes.
std::span<const uint8_t> default_window_icon() { return kIcon; }

SecurityPolicy build_security_policy() {
  using std::string;
  const string fonts = string(deployment::kWebFontsOrigin) + " " + string(deployment::kFontCdnOrigin);
  SecurityPolicy p;
  p.csp = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost data: blob: https: wss: http://localhost:* http://127.0.0.1:*"},
      {"default-src", "'self'"},
      {"font-src", "'self' data: blob: " + fonts},
      // Only blob: documents, the reader's sections: a section that asks to
      // go to the program's own page (or anywhere else) stays where it is.
      {"frame-src", "blob:"},
      {"img-src", "'self' data: blob: https: http://localhost:* http://127.0.0.1:*"},
      {"media-src", "'self' data: blob: mediastream:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval' " + string(deployment::kAnalyticsOrigin)},
      {"style-src", "'self' 'unsafe-inline' blob:"},
      {"worker-src", "'self' blob:"},
  };
  p.csp_exempt = {"style-src"};
  return p;
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kVersion);
  ctx.identifier = std::string(kIdentifier);
  ctx.dev_server_url = "http://localhost:1420/";
  ctx.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

  ctx.security = build_security_policy();

  ctx.plugin_settings["deep-link"] = Json{
      {"desktop", Json{{"schemes", Json::array({"pelio"})}}},
      {"mobile", Json::array({Json{{"appLink", false}, {"scheme", Json::array({"pelio"})}}})}};
  ctx.plugin_settings["updater"] = Json{{"endpoints", Json::array({std::string(deployment::kUpdateEndpoint)})},
                                        {"pubkey", std::string(deployment::kUpdatePublicKey)}};

  // The check has to come before *version is read for the package record.
  auto version = parse_semver(kVersion);
  PELIO_CHECK(version.has_value(), "the compiled-in version parses");
  ctx.package = PackageRecord{ctx.product_name, *version, "", "Books that read aloud", "pelio-app"};
  ctx.default_icon_rgba = default_window_icon();

  ctx.capability = build_capability();
  ctx.scopes = build_scopes();
  // The same names stand in the mobile-tts row of granted_commands, so a new command belongs in
  // both lists. Their order here becomes the order of default_set.
  ctx.own_plugin_manifests["mobile-tts"] = own_plugin_manifest(
      {"is_available", "speak", "pause", "resume", "stop", "set_now_playing", "audio_session_start",
       "audio_set_volume", "audio_pause", "audio_resume", "audio_stop", "audio_position", "registerListener",
       "removeListener", "remove_listener"});
  ctx.own_plugin_manifests["device-layout"] =
      own_plugin_manifest({"get_layout", "registerListener", "remove_listener"});
  return ctx;
}

}  // namespace pelio::config
