/*
 * Decides whether pages should be painted in software, from three environment variables and a
 * probe for a GPU device node. The decision takes its inputs as arguments; the last function
 * gathers them from the machine.
 */
#include "framework/webview/paint_mode.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pelio::paint_mode {

namespace {

// A node that exists but denies reading or writing counts as absent.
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
  // A missing dri folder sets ec, which ends the loop before its first step and leaves the answer
  // false.
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && usable(it->path())) return true;
  }
  return false;
}

bool wants_software_painting(const char* libgl_always_software, const char* webkit_disable_compositing,
                             const char* webkit_force_compositing, bool gpu_device) {
  // Presence counts here, not the value: even "0" makes the result false.
  if (webkit_disable_compositing || webkit_force_compositing) return false;
  return mesa_true(libgl_always_software) || !gpu_device;
}

bool software_painting_for_this_machine() {
  return wants_software_painting(std::getenv("LIBGL_ALWAYS_SOFTWARE"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                                 std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"), gpu_device_present());
}

}  // namespace pelio::paint_mode
