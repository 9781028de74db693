#include "config/app_context.h"

#include <charconv>

#include "config/deployment.h"
#include "framework/base/log.h"

namespace pelio::config {
namespace {

bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find('.', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(pos, end - pos);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    pos = end + 1;
  }
  return true;
}

int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  size_t pa = 0, pb = 0;
  for (;;) {
    size_t ea = a.find('.', pa), eb = b.find('.', pb);
    std::string_view x = a.substr(pa, ea == std::string_view::npos ? std::string_view::npos : ea - pa);
    std::string_view y = b.substr(pb, eb == std::string_view::npos ? std::string_view::npos : eb - pb);
    uint64_t nx = 0, ny = 0;
    bool dx = std::from_chars(x.data(), x.data() + x.size(), nx).ptr == x.data() + x.size();
    bool dy = std::from_chars(y.data(), y.data() + y.size(), ny).ptr == y.data() + y.size();
    int c = 0;
    if (dx && dy) c = nx < ny ? -1 : (nx > ny ? 1 : 0);
    else if (dx != dy) c = dx ? -1 : 1;  // numeric identifiers sort first
    else c = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
    if (c != 0) return c;
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return (ea == std::string_view::npos) == (eb == std::string_view::npos) ? 0
                                                                              : (ea == std::string_view::npos ? -1 : 1);
    pa = ea + 1, pb = eb + 1;
  }
}

// A 32 x 32 book glyph on a rounded square, computed at compile time so the
// pixels live in read-only data.
constexpr std::array<uint8_t, 32 * 32 * 4> make_icon() {
  std::array<uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * 32 + x) * 4)];
      int cx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0), cy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      if (cx * cx + cy * cy > 16) continue;  // outside the rounded corners
      p[0] = 0x2B, p[1] = 0x4C, p[2] = 0x7E, p[3] = 0xFF;
      bool page = y >= 8 && y <= 24 && x >= 6 && x <= 25 && x != 15 && x != 16;
      bool line = page && (y % 3 == 0) && y < 23 && (x < 14 || x > 17) && x > 7 && x < 24;
      if (page) p[0] = 0xF4, p[1] = 0xEF, p[2] = 0xE3;
      if (line) p[0] = 0x9A, p[1] = 0xA6, p[2] = 0xB8;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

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
      {"frame-src", "'self' blob:"},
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

  auto version = parse_semver(kVersion);
  PELIO_CHECK(version.has_value(), "the compiled-in version parses");
  ctx.package = PackageRecord{ctx.product_name, *version, "", "Books that read aloud", "pelio-app"};
  ctx.default_icon_rgba = default_window_icon();

  ctx.capability = build_capability();
  ctx.scopes = build_scopes();
  ctx.own_plugin_manifests["mobile-tts"] = own_plugin_manifest(
      {"is_available", "speak", "pause", "resume", "stop", "set_now_playing", "audio_session_start",
       "audio_set_volume", "audio_pause", "audio_resume", "audio_stop", "audio_position", "registerListener",
       "removeListener", "remove_listener"});
  ctx.own_plugin_manifests["device-layout"] =
      own_plugin_manifest({"get_layout", "registerListener", "remove_listener"});
  return ctx;
}

}  // namespace pelio::config
