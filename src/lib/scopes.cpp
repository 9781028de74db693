#include "lib/scopes.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "framework/permissions.h"

namespace pelio::app {
namespace {

// $XDG_CACHE_HOME when it is absolute, else $HOME/.cache.
std::optional<std::filesystem::path> cache_home(const dirs::EnvLookup& env) {
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return *xdg;
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home) / ".cache";
  return std::nullopt;
}

std::vector<std::string> substituted(const std::vector<std::string>& patterns,
                                     const std::map<std::string, std::string>& folders) {
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) out.push_back(framework::substitute_dirs(p, folders));
  return out;
}

}  // namespace

std::map<std::string, std::string> scope_dirs(std::string_view identifier, const dirs::EnvLookup& env) {
  std::map<std::string, std::string> folders;
  if (auto config = dirs::app_config_dir(identifier, env)) folders["APPCONFIG"] = config->string();
  if (auto data = dirs::app_data_dir(identifier, env)) {
    folders["APPDATA"] = data->string();
    folders["APPLOCALDATA"] = data->string();
    folders["APPLOG"] = (*data / "logs").string();
  }
  if (auto cache = cache_home(env)) folders["APPCACHE"] = (*cache / std::string(identifier)).string();
  return folders;
}

void manage_scopes(App& app, const config::AppContext& ctx, const std::map<std::string, std::string>& folders) {
  config::PluginScopes fs, opener;
  if (auto it = ctx.scopes.find("fs"); it != ctx.scopes.end()) fs = it->second;
  if (auto it = ctx.scopes.find("opener"); it != ctx.scopes.end()) opener = it->second;
  app.state().emplace<framework::PathScope>(substituted(fs.allow, folders), substituted(fs.deny, folders));
  app.state().manage(framework::UrlScope{opener.allow, opener.deny});
}

void guard_plugin_commands(App& app, const framework::Capability& capability) {
  app.commands().set_plugin_guard([&capability](std::string_view command, const Caller& caller) -> Status {
    return framework::check_command(capability, command,
                                    {caller.window_label, caller.window_label, caller.local_page});
  });
}

}  // namespace pelio::app
