/*
 * Registers plug-ins under unique names and lists them in order of registration; one whose
 * initialize() fails is not kept.
 */
#include "framework/app/app.h"

namespace pelio {

Status App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::string name(plugin->name());
  for (const auto& p : plugins_)
    if (p->name() == name) return Err("plug-in " + name + " is already registered");
  // Runs before the plug-in is stored, so during initialize() plugin_names() does not list it yet.
  if (auto s = plugin->initialize(*this); !s) return Err("plug-in " + name + ": " + s.error());
  plugins_.push_back(std::move(plugin));
  return {};
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.emplace_back(p->name());
  return names;
}

}  // namespace pelio
