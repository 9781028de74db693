// How the web view draws: on a machine whose only OpenGL is Mesa's software
// rasterizer, WebKit's accelerated compositing runs on the CPU anyway, through
// llvmpipe, with every layer's tiles kept as software textures in the web
// process. Painting without it gives the same pages (less the backdrop blur,
// below) for about 150 MB less on the first screen, so the program turns it
// off there (`WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER`). Machines with a GPU keep
// WebKit's default.
//
// Without compositing WebKit draws no backdrop filters; the interface's
// style sheets give those surfaces a denser background under
// `@media not all and (-webkit-transform-3d)`, which holds exactly then.
#pragma once

#include <filesystem>

namespace pelio::paint_mode {

// Whether a device a GPU driver would render through is there: a DRM render
// node (dri/renderD*) the program may open, or NVIDIA's control device.
bool gpu_device_present(const std::filesystem::path& dev = "/dev");

// Whether to paint without accelerated compositing, given the values of
// LIBGL_ALWAYS_SOFTWARE and of WebKit's own compositing variables
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE; null when
// unset). A user who set one of WebKit's variables keeps WebKit's choice.
bool wants_software_painting(const char* libgl_always_software, const char* webkit_disable_compositing,
                             const char* webkit_force_compositing, bool gpu_device);

// The same for this process's environment and devices.
bool software_painting_for_this_machine();

}  // namespace pelio::paint_mode
