#include "framework/webview/paint_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using pelio::paint_mode::gpu_device_present;
using pelio::paint_mode::wants_cpu_painting;

TEST(PaintMode, CpuPaintingOnlyWhereGlIsSoftwareAndTheUserLeftItOpen) {
  struct Case {
    const char* cpu_rendering;
    const char* libgl_software;
    bool gpu_device;
    bool wanted;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, true},
      {nullptr, nullptr, true, false},
      {nullptr, "1", true, true},
      {nullptr, "TRUE", true, true},
      {nullptr, "yes", true, true},
      {nullptr, "0", true, false},
      {nullptr, "false", false, true},
      // The user's own choice stands either way.
      {"0", nullptr, false, false},
      {"1", nullptr, true, false},
      {"", "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cpu_rendering ? c.cpu_rendering : "(unset)") + " | " +
                 (c.libgl_software ? c.libgl_software : "(unset)") + " | " + (c.gpu_device ? "gpu" : "none"));
    EXPECT_EQ(wants_cpu_painting(c.cpu_rendering, c.libgl_software, c.gpu_device), c.wanted);
  }
}

TEST(PaintMode, ARenderNodeOrNvidiaControlDeviceCountsAsAGpu) {
  const fs::path dev = fs::path(testing::TempDir()) / "paint-mode-dev";
  fs::remove_all(dev);
  fs::create_directories(dev);
  EXPECT_FALSE(gpu_device_present(dev)) << "no dri folder";
  fs::create_directories(dev / "dri");
  std::ofstream(dev / "dri" / "card0").put('\n');
  EXPECT_FALSE(gpu_device_present(dev)) << "a display card alone is not a render node";
  std::ofstream(dev / "dri" / "renderD128").put('\n');
  EXPECT_TRUE(gpu_device_present(dev));
  fs::remove(dev / "dri" / "renderD128");
  std::ofstream(dev / "nvidiactl").put('\n');
  EXPECT_TRUE(gpu_device_present(dev));
  fs::remove_all(dev);
}

}  // namespace
