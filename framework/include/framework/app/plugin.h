// A plug-in: a named feature that registers its commands ("plugin:<name>|<command>")
// and state through the same paths as the application.
//
//   struct StorePlugin : pelio::Plugin {
//     std::string_view name() const override { return "store"; }
//     pelio::Status initialize(pelio::App& app) override {
//       app.commands().add(pelio::plugin_command("store", "get"), pelio::RunOn::task, get);
//       return {};
//     }
//   };
//   app.add_plugin(std::make_unique<StorePlugin>());
//
// Plug-ins are initialised on the main thread, once, in the order they are
// added; the App owns them until the process ends.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace pelio {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Status initialize(App& app) = 0;
};

inline std::string plugin_command(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace pelio
