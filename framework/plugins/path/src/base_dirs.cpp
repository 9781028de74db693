/*
 * Builds a table from folder numbers to paths and answers lookups from it. `from_environment`
 * fills the table once from environment variables, GLib's user folders and the location of the
 * running program. A folder that cannot be determined gets no entry, and both readers rely on
 * that: `resolve` reports an error and `scope_variables` leaves the name out. Paths are only
 * computed here, not created or checked for existence.
 */
#include "framework/plugins/base_dirs.h"

#include <glib.h>

namespace pelio::plugins {
namespace {

// Unset, empty and relative values all count as missing, so a relative XDG_CACHE_HOME falls back
// to .cache under the home folder.
std::optional<std::filesystem::path> absolute_env(const dirs::EnvLookup& env, const char* name) {
  auto v = env(name);
  if (v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  return std::nullopt;
}

// GLib finds these folders by itself, so a custom `env` passed to `from_environment` does not
// change them.
std::optional<std::filesystem::path> special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (dir && dir[0] == '/') return std::filesystem::path(dir);
  return std::nullopt;
}

}  // namespace

BaseDirs BaseDirs::from_environment(std::string_view identifier, const dirs::EnvLookup& env) {
  BaseDirs d;
  // Skips an empty optional, so callers can pass a lookup result straight in and `folders` holds
  // only known paths.
  auto put = [&d](BaseDirectory k, std::optional<std::filesystem::path> p) {
    if (p) d.folders[static_cast<int>(k)] = *p;
  };
  auto home = absolute_env(env, "HOME");
  const std::string id(identifier);
  auto data = dirs::data_home(env);
  auto config = dirs::config_home(env);
  auto cache = absolute_env(env, "XDG_CACHE_HOME");
  if (!cache && home) cache = *home / ".cache";
  put(BaseDirectory::home, home);
  put(BaseDirectory::data, data);
  put(BaseDirectory::local_data, data);
  put(BaseDirectory::config, config);
  put(BaseDirectory::cache, cache);
  if (data) {
    // With HOME=/h, no XDG_CACHE_HOME and the identifier com.pelioapp, the cache folder below
    // becomes /h/.cache/com.pelioapp. The identifier must not start with a slash, since joining an
    // absolute path would replace the base folder.
    put(BaseDirectory::app_data, *data / id);
    put(BaseDirectory::app_local_data, *data / id);
    put(BaseDirectory::app_log, *data / id / "logs");
  }
  if (config) put(BaseDirectory::app_config, *config / id);
  if (cache) put(BaseDirectory::app_cache, *cache / id);
  auto tmp = absolute_env(env, "TMPDIR");
  // The one folder with a fixed fallback, so it is present in any session.
  put(BaseDirectory::temp, tmp ? tmp : std::filesystem::path("/tmp"));
  put(BaseDirectory::runtime, absolute_env(env, "XDG_RUNTIME_DIR"));
  if (data) put(BaseDirectory::font, *data / "fonts");
  put(BaseDirectory::audio, special(G_USER_DIRECTORY_MUSIC));
  put(BaseDirectory::document, special(G_USER_DIRECTORY_DOCUMENTS));
  put(BaseDirectory::download, special(G_USER_DIRECTORY_DOWNLOAD));
  put(BaseDirectory::picture, special(G_USER_DIRECTORY_PICTURES));
  put(BaseDirectory::public_, special(G_USER_DIRECTORY_PUBLIC_SHARE));
  put(BaseDirectory::video, special(G_USER_DIRECTORY_VIDEOS));
  put(BaseDirectory::desktop, special(G_USER_DIRECTORY_DESKTOP));
  put(BaseDirectory::template_, special(G_USER_DIRECTORY_TEMPLATES));
  std::error_code ec;
  // The error code form keeps an unreadable link from throwing; both program folders are then left
  // out.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    put(BaseDirectory::executable, exe.parent_path());
    put(BaseDirectory::resource, exe.parent_path());
  }
  return d;
}

Result<std::filesystem::path> BaseDirs::resolve(int directory) const {
  // The bounds are the first and last values of `BaseDirectory` and must grow with it. 24 is
  // unknown, while 22 without XDG_RUNTIME_DIR passes here and fails below as not available.
  if (directory < 1 || directory > 23) return Err("unknown base directory " + std::to_string(directory));
  auto it = folders.find(directory);
  if (it == folders.end()) return Err("unknown path: base directory " + std::to_string(directory) + " is not available");
  return it->second;
}

std::map<std::string, std::string> BaseDirs::scope_variables() const {
  // Folders without a row here, such as `runtime` or `font`, have a number but no scope variable.
  static const std::pair<const char*, BaseDirectory> names[] = {
      {"APPCONFIG", BaseDirectory::app_config}, {"APPDATA", BaseDirectory::app_data},
      {"APPLOCALDATA", BaseDirectory::app_local_data}, {"APPCACHE", BaseDirectory::app_cache},
      {"APPLOG", BaseDirectory::app_log}, {"HOME", BaseDirectory::home}, {"TEMP", BaseDirectory::temp},
      {"DATA", BaseDirectory::data}, {"CONFIG", BaseDirectory::config}, {"CACHE", BaseDirectory::cache},
      {"DOCUMENT", BaseDirectory::document}, {"DOWNLOAD", BaseDirectory::download}};
  std::map<std::string, std::string> out;
  for (auto [name, dir] : names)
    if (auto it = folders.find(static_cast<int>(dir)); it != folders.end()) out[name] = it->second.string();
  return out;
}

}  // namespace pelio::plugins
