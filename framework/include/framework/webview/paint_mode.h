// Where the web process paints: on a machine whose only OpenGL is Mesa's
// software rasterizer, painting "on the GPU" runs on the CPU anyway, through
// llvmpipe, with every tile and cache kept as a software texture. Skia's own
// CPU painting gives the same pixels and keeps about 80 MB less in the web
// process of the first screen, so the program asks for it there.
//
//   pelio::paint_mode::choose_for_this_machine();   // before the first web view
//
// Machines with a GPU keep WebKit's default. A value the user set for
// WEBKIT_SKIA_ENABLE_CPU_RENDERING is left as it is. Web processes inherit the
// environment when WebKit starts them; call it on the main thread before other
// threads read the environment. The rest is pure.
#pragma once

#include <filesystem>

namespace pelio::paint_mode {

// Whether a device a GPU driver would render through is there: a DRM render
// node (dri/renderD*) the program may open, or NVIDIA's control device.
bool gpu_device_present(const std::filesystem::path& dev = "/dev");

// Whether to ask WebKit for CPU painting, given the current values of
// WEBKIT_SKIA_ENABLE_CPU_RENDERING and LIBGL_ALWAYS_SOFTWARE (null when unset).
bool wants_cpu_painting(const char* cpu_rendering, const char* libgl_always_software, bool gpu_device);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 when wants_cpu_painting says so.
void choose_for_this_machine();

}  // namespace pelio::paint_mode
