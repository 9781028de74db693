#include "framework/webview/paint_mode.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pelio::paint_mode {

namespace {

bool usable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

// Mesa's reading of a boolean variable.
bool mesa_true(const char* value) {
  if (!value) return false;
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "1" || v == "true" || v == "y" || v == "yes";
}

}  // namespace

bool gpu_device_present(const std::filesystem::path& dev) {
  if (usable(dev / "nvidiactl")) return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && usable(it->path())) return true;
  }
  return false;
}

bool wants_cpu_painting(const char* cpu_rendering, const char* libgl_always_software, bool gpu_device) {
  if (cpu_rendering) return false;
  return mesa_true(libgl_always_software) || !gpu_device;
}

void choose_for_this_machine() {
  if (wants_cpu_painting(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                         gpu_device_present()))
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace pelio::paint_mode
