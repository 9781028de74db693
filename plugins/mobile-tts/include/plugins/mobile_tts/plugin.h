// The desktop side of the program's own "mobile-tts" and "device-layout"
// plug-ins. On phones they speak with the system voice and report the screen
// layout; on the desktop every "mobile-tts" command succeeds without effect
// (`is_available` says no, `audio_position` reports nothing played) and
// "device-layout" has no commands, so every call to it is not found.
//
//   app.add_plugin(pelio::plugins::make_mobile_tts_plugin());
//   app.add_plugin(pelio::plugins::make_device_layout_plugin());
//
// Commands run on the task pool; the plug-ins keep no state beyond the
// `MobileTts` value they register.
#pragma once

#include <memory>

#include "framework/app/plugin.h"

namespace pelio::plugins {

// Managed state of "mobile-tts": a handle of the application, looked up by
// every command.
struct MobileTts {
  pelio::App* app = nullptr;
};

std::unique_ptr<pelio::Plugin> make_mobile_tts_plugin();
std::unique_ptr<pelio::Plugin> make_device_layout_plugin();

}  // namespace pelio::plugins
