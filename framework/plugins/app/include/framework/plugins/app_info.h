// Plug-in "app": the application's identity for the page (`name`,
// `version`, `identifier`, `bundle_type`, `framework_version`,
// `supports_multiple_windows`) and the page's listener registrations for
// application events (`register_listener`, `remove_listener`).
//
//   app.add_plugin(pelio::plugins::make_app_plugin({"Pelio", "0.1.58", "com.pelioapp"}));
//
// Answers are fixed at start-up; the listener table takes its own lock.
#pragma once

#include <memory>
#include <string>

#include "framework/app/plugin.h"

namespace pelio::plugins {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

// The platform layer's own version, answered by `framework_version`.
inline constexpr const char* kFrameworkVersion = "1.0.0";

std::unique_ptr<Plugin> make_app_plugin(AppIdentity identity);

}  // namespace pelio::plugins
