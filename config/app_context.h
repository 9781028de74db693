// The compiled-in application context: identity, build settings, plug-in
// settings, package record, window icon and the permission tables.
//
//   const AppContext ctx = pelio::config::build_app_context();
//
// Building it reads no file and no environment variable; afterwards it is
// read-only and shared by every thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/json.h"
#include "framework/base/semver.h"
#include "framework/permissions.h"

namespace pelio::config {

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct PluginScopes {
  std::vector<std::string> allow, deny;
};

// One allow/deny permission per command of a plug-in of our own, and the
// default set the capability grants.
struct PluginManifest {
  struct Permission {
    std::string identifier;
    std::vector<std::string> allow, deny;
  };
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;
};

// The interface's content-security policy as configured: directives in the
// order they are written, and those the asset service leaves untouched.
struct SecurityPolicy {
  std::vector<std::pair<std::string, std::string>> csp;
  std::vector<std::string> csp_exempt;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // none: the setup hook creates "main"
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  SecurityPolicy security;
  std::map<std::string, Json> plugin_settings;
  PackageRecord package;
  std::span<const uint8_t> default_icon_rgba;  // 32 x 32, 8-bit RGBA, rows from the top
  framework::Capability capability;
  std::map<std::string, PluginScopes> scopes;  // "fs" and "opener"
  std::map<std::string, PluginManifest> own_plugin_manifests;
};

inline constexpr std::string_view kProductName = "Pelio";
inline constexpr std::string_view kVersion = "0.1.58";
inline constexpr std::string_view kIdentifier = "com.pelioapp";
inline constexpr std::string_view kMainWindow = "main";
// The web view's website data and cache, inside the local-data folder; the
// file-system scope denies both.
inline constexpr std::string_view kWebViewDataFolder = "webview";
inline constexpr std::string_view kWebViewCacheFolder = "webview-cache";

AppContext build_app_context();

// The granted plug-in commands: 175 keys, each for the local page of "main".
framework::Capability build_capability();
std::map<std::string, PluginScopes> build_scopes();
SecurityPolicy build_security_policy();
PluginManifest own_plugin_manifest(const std::vector<std::string>& commands);

std::span<const uint8_t> default_window_icon();

}  // namespace pelio::config
