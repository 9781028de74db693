// Whether this machine has somewhere to play sound: a sound server (PulseAudio
// or PipeWire) or an ALSA sound card. Without one the web view plays reading
// aloud into nothing, and the interface says so.
//
//   bool ok = audio_output::available(audio_output::Probe::from_environment());
//
// Threads: any; reads a few files and environment values, nothing else.
#pragma once

#include <filesystem>
#include <string>

#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::audio_output {

// Where to look; the product reads the process environment and /proc.
struct Probe {
  std::string pulse_server;              // $PULSE_SERVER, empty when unset
  std::filesystem::path runtime_dir;     // $XDG_RUNTIME_DIR, empty when unset
  std::filesystem::path alsa_cards;      // /proc/asound/cards
  std::filesystem::path system_pulse;    // /run/pulse/native (a system-wide server)
  static Probe from_environment();
};

// A sound server answers on its socket, or ALSA lists at least one card.
bool available(const Probe& probe);

// Command `audio_output_available`: no arguments; true or false.
Result<Json> audio_output_available(const Json& args);

}  // namespace pelio::read_aloud::audio_output
