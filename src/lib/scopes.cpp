/*
 * Turns the application context's pattern lists into scope objects kept in the App's state, and
 * puts a permission check in front of plug-in commands. scope_dirs reads the folders from the
 * environment first, because manage_scopes substitutes its map into the file-system patterns. The
 * guard uses the capability alone and needs neither of them.
 */
#include "lib/scopes.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "framework/permissions.h"
#include "framework/plugins/base_dirs.h"

namespace pelio::app {
namespace {

std::vector<std::string> substituted(const std::vector<std::string>& patterns,
                                     const std::map<std::string, std::string>& folders) {
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) out.push_back(framework::substitute_dirs(p, folders));
  return out;
}

}  // namespace

std::map<std::string, std::string> scope_dirs(std::string_view identifier, const dirs::EnvLookup& env) {
  // The same folders the path plug-in answers, so a path it gives is one the
  // scope knows.
  std::map<std::string, std::string> folders;
  for (auto& [name, folder] : plugins::BaseDirs::from_environment(identifier, env).scope_variables())
    if (name.starts_with("APP")) folders[name] = folder;
  return folders;
}

void manage_scopes(App& app, const config::AppContext& ctx, const std::map<std::string, std::string>& folders) {
  // A scope the context does not name stays default-constructed and is still registered, so both
  // scope types are in the state afterwards.
  config::PluginScopes fs, opener;
  if (auto it = ctx.scopes.find("fs"); it != ctx.scopes.end()) fs = it->second;
  if (auto it = ctx.scopes.find("opener"); it != ctx.scopes.end()) opener = it->second;
  app.state().emplace<framework::PathScope>(substituted(fs.allow, folders), substituted(fs.deny, folders));
  // Opener patterns go in as written; the folder map is applied to the file-system patterns only.
  app.state().manage(framework::UrlScope{opener.allow, opener.deny});
}

void guard_plugin_commands(App& app, const framework::Capability& capability) {
  // The lambda keeps a reference to the capability, not a copy, and consults it on each guarded
  // call.
  app.commands().set_plugin_guard([&capability](std::string_view command, const Caller& caller) -> Status {
    return framework::check_command(capability, command,
                                    {caller.window_label, caller.window_label, caller.local_page});
  });
}

}  // namespace pelio::app
