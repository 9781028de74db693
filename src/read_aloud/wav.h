// A canonical PCM WAV file (44-byte header, one channel, 16 bits) of float
// samples, for the voice preview and the pipeline's chunk files.
//
//   auto wav = samples_to_wav(samples, 24000);   // bytes of "RIFF....WAVEfmt "
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/base/result.h"

namespace pelio::read_aloud {

// Samples x * 32767, clamped and truncated as samples_to_i16 does; fails when
// the rate or the data does not fit the format's 32-bit fields.
Result<std::vector<uint8_t>> samples_to_wav(std::span<const float> samples, uint32_t sample_rate);

}  // namespace pelio::read_aloud
