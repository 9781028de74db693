/*
 * Adds a directory beside the executable to GStreamer's plugin search path. The change is worked
 * out from plain arguments first, so the environment stays untouched until the final setenv.
 */
#include "framework/webview/media_compat.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "framework/base/dirs.h"

namespace pelio::media_compat {

namespace {

bool lists(std::string_view list, std::string_view dir) {
  while (!list.empty()) {
    auto end = list.find(':');
    if (list.substr(0, end) == dir) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<EnvChange> plugin_path_change(const char* path_1_0, const char* path, const std::string& dir) {
  const char* name = path_1_0 ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH";
  // A set but empty path_1_0 still wins over path.
  std::string current = path_1_0 ? path_1_0 : (path ? path : "");
  if (lists(current, dir)) return std::nullopt;
  // With "/a" set and "/b" as dir the value becomes "/a:/b", so existing entries keep their place
  // ahead of it.
  return EnvChange{name, current.empty() ? dir : current + ":" + dir};
}

constexpr const char* kPluginDirName = "gstreamer-1.0";

std::filesystem::path plugin_dir(const std::filesystem::path& exe) { return exe.parent_path() / kPluginDirName; }

void extend_plugin_path() {
  auto dir = dirs::beside_executable(kPluginDirName);
  if (!dir) return;
  if (auto change = plugin_path_change(std::getenv("GST_PLUGIN_PATH_1_0"), std::getenv("GST_PLUGIN_PATH"), dir->string()))
    ::setenv(change->name.c_str(), change->value.c_str(), 1);
}

}  // namespace pelio::media_compat
