// Any bytes as a voice file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavlin_tts/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto voice = tavlin_tts::VoiceLatents::from_npy_bytes(std::span(data, size));
  // Width is tested first because n_frames() divides by it; that division rounds down, so the
  // product exposes a partial last frame.
  if (voice && (voice->width() == 0 || voice->values().size() != voice->n_frames() * voice->width())) {
    __builtin_trap();
  }
  return 0;
}
