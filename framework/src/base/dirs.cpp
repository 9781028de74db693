/*
 * Works out the per-user data and config directories and finds folders next to the running
 * program. Variables are read through the EnvLookup the caller passes, and a path that cannot be
 * determined comes back as nullopt. The per-user paths are only computed, so the directory may not
 * exist yet.
 */
#include "framework/base/dirs.h"

#include <cstdlib>

namespace pelio::dirs {
namespace {

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  std::filesystem::path p(*v);
  // A relative value counts as unset: with XDG_DATA_HOME=data and HOME=/home/me, data_home gives
  // /home/me/.local/share.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> xdg_or_home(const EnvLookup& env, const char* xdg,
                                                 const char* under_home) {
  if (auto p = absolute_var(env, xdg)) return p;
  if (auto home = absolute_var(env, "HOME")) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, since a later change to the environment may overwrite what getenv points to.
  return std::string(v);
}

std::optional<std::filesystem::path> data_home(const EnvLookup& env) {
  return xdg_or_home(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> config_home(const EnvLookup& env) {
  return xdg_or_home(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier, const EnvLookup& env) {
  auto base = data_home(env);
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier, const EnvLookup& env) {
  auto base = config_home(env);
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> beside_executable(std::string_view name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto dir = exe.parent_path() / name;
  // With ec passed, a missing folder gives false instead of an exception.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace pelio::dirs
