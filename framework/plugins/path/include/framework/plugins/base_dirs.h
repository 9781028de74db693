// The folders that a page names by number (`baseDir`, `directory`): the
// per-user folders and the application's own folders named by its
// identifier.
//
//   BaseDirs dirs = BaseDirs::from_environment("com.pelioapp");
//   auto data = dirs.resolve(BaseDirectory::app_data);   // Result<path>
//   auto vars = dirs.scope_variables();                   // {"APPDATA": "/h/.local/share/com.pelioapp", ...}
//
// A value type; read-only after it is built, safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "framework/base/dirs.h"
#include "framework/base/result.h"

namespace pelio::plugins {

enum class BaseDirectory : int {
  audio = 1, cache = 2, config = 3, data = 4, local_data = 5, document = 6, download = 7, picture = 8,
  public_ = 9, video = 10, resource = 11, temp = 12, app_config = 13, app_data = 14, app_local_data = 15,
  app_cache = 16, app_log = 17, desktop = 18, executable = 19, font = 20, home = 21, runtime = 22, template_ = 23,
};

class BaseDirs {
 public:
  // Reads XDG variables and the user's special folders.
  static BaseDirs from_environment(std::string_view identifier, const dirs::EnvLookup& env = dirs::process_env);

  // The folder for a number; an error for an unknown number or a folder this
  // session does not have.
  Result<std::filesystem::path> resolve(int directory) const;
  Result<std::filesystem::path> resolve(BaseDirectory directory) const { return resolve(static_cast<int>(directory)); }

  // "APPDATA", "APPCONFIG", "APPLOCALDATA", "APPCACHE", "APPLOG" and the
  // user folders ("HOME", "TEMP", ...) for scope patterns.
  std::map<std::string, std::string> scope_variables() const;

  std::map<int, std::filesystem::path> folders;
};

}  // namespace pelio::plugins
