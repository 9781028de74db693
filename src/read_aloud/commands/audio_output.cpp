/*
 * Decides whether sound can be played by looking for signs of a sound server or a card, without
 * opening either. A Probe says where to look, and available tries the places in turn and stops at
 * the first hit.
 */
#include "read_aloud/commands/audio_output.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/base/json.h"

namespace pelio::read_aloud::audio_output {
namespace {

bool socket_at(const std::filesystem::path& path) {
  // With an error code a missing or unreadable path gives false instead of an exception.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_socket(path, ec);
}

// /proc/asound/cards lists one "<n> [id ]: driver - name" line per card, or
// " --- no soundcards ---"; the file is missing without the ALSA driver.
bool has_alsa_card(const std::filesystem::path& cards) {
  std::ifstream in(cards);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Card numbers may be padded with blanks, so " 0 [PCH" counts, while the dashes of the empty
    // list do not.
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] >= '0' && line[first] <= '9') return true;
  }
  return false;
}

std::string env(const char* name) {
  // getenv gives null for an unset name, which std::string must not be built from.
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

Probe Probe::from_environment() {
  return {env("PULSE_SERVER"), env("XDG_RUNTIME_DIR"), "/proc/asound/cards", "/run/pulse/native"};
}

bool available(const Probe& probe) {
  // A server named here may be on another machine, with no local socket to find, so the setting
  // alone is enough.
  if (!probe.pulse_server.empty()) return true;
  if (!probe.runtime_dir.empty() &&
      (socket_at(probe.runtime_dir / "pulse" / "native") || socket_at(probe.runtime_dir / "pipewire-0")))
    return true;
  return socket_at(probe.system_pulse) || has_alsa_card(probe.alsa_cards);
}

Result<Json> audio_output_available(const Json&) { return Json(available(Probe::from_environment())); }

}  // namespace pelio::read_aloud::audio_output
