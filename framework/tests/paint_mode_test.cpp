/*
 * Checks when WebKit should paint in software, and how a GPU is recognised from a device folder.
 * The decision takes the settings and the GPU answer as arguments, so its cases need neither an
 * environment nor hardware.
 */
#include "framework/webview/paint_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using pelio::paint_mode::gpu_device_present;
using pelio::paint_mode::wants_software_painting;

TEST(PaintMode, SoftwarePaintingOnlyWhereGlIsSoftwareAndTheUserLeftWebKitAlone) {
  // Null means unset. Either compositing variable, once set, decides against software painting,
  // even when it is empty. Otherwise a libgl value of 1, TRUE or yes asks for it in spite of a
  // GPU. "0" and "false" leave it to the device: no GPU still means software.
  struct Case {
    const char* libgl_software;
    const char* disable_compositing;
    const char* force_compositing;
    bool gpu_device;
    bool wanted;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, true},
      {nullptr, nullptr, nullptr, true, false},
      {"1", nullptr, nullptr, true, true},
      {"TRUE", nullptr, nullptr, true, true},
      {"yes", nullptr, nullptr, true, true},
      {"0", nullptr, nullptr, true, false},
      {"false", nullptr, nullptr, false, true},
      // The user's own choice stands either way.
      {nullptr, "0", nullptr, false, false},
      {nullptr, nullptr, "1", false, false},
      {"1", "", nullptr, false, false},
  };
  for (const auto& c : cases) {
    auto shown = [](const char* v) { return std::string(v ? v : "(unset)"); };
    SCOPED_TRACE(shown(c.libgl_software) + " | " + shown(c.disable_compositing) + " | " + shown(c.force_compositing) +
                 " | " + (c.gpu_device ? "gpu" : "none"));
    EXPECT_EQ(wants_software_painting(c.libgl_software, c.disable_compositing, c.force_compositing, c.gpu_device),
              c.wanted);
  }
}

TEST(PaintMode, ARenderNodeOrNvidiaControlDeviceCountsAsAGpu) {
  const fs::path dev = fs::path(testing::TempDir()) / "paint-mode-dev";
  // Clears what an earlier run may have left, since an old render node would spoil the first
  // check.
  fs::remove_all(dev);
  fs::create_directories(dev);
  EXPECT_FALSE(gpu_device_present(dev)) << "no dri folder";
  fs::create_directories(dev / "dri");
  // An ordinary file is enough here, because the check does not open a real device.
  std::ofstream(dev / "dri" / "card0").put('\n');
  EXPECT_FALSE(gpu_device_present(dev)) << "a display card alone is not a render node";
  std::ofstream(dev / "dri" / "renderD128").put('\n');
  EXPECT_TRUE(gpu_device_present(dev));
  // With the render node gone, only nvidiactl can make the next check true.
  fs::remove(dev / "dri" / "renderD128");
  std::ofstream(dev / "nvidiactl").put('\n');
  EXPECT_TRUE(gpu_device_present(dev));
  fs::remove_all(dev);
}

}  // namespace
