/*
 * Builds the whole WAV file in memory, header first and then the samples. The little-endian
 * helpers append each field byte by byte, so the host's byte order does not matter. Both size
 * fields start as zero and are filled in once the samples are written.
 */
#include "read_aloud/wav.h"

#include <limits>
#include <string>
#include <string_view>

#include "read_aloud/render.h"

namespace pelio::read_aloud {

namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void set_u32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Result<std::vector<uint8_t>> samples_to_wav(std::span<const float> samples, uint32_t sample_rate) {
  // The RIFF size field counts everything after its own 8 bytes, so it holds the data plus 36 of
  // the 44 header bytes; the sum must fit 32 bits.
  constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36;
  // The header also stores bytes per second, twice the rate, which would wrap above this bound.
  if (sample_rate > std::numeric_limits<uint32_t>::max() / 2)
    return Err("WAV error: sample rate " + std::to_string(sample_rate) + " Hz is too high for a 16-bit WAV file");
  if (2 * uint64_t{samples.size()} > kMaxDataBytes)
    return Err("Write error: " + std::to_string(samples.size()) +
               " samples exceed the 4 GiB a WAV file can hold");
  std::vector<uint8_t> wav;
  wav.reserve(44 + 2 * samples.size());
  for (char c : std::string_view("RIFF")) wav.push_back(static_cast<uint8_t>(c));
  put_u32(wav, 0);  // completed below
  for (char c : std::string_view("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  put_u32(wav, 16);
  put_u16(wav, 1);  // PCM
  put_u16(wav, 1);  // channels
  put_u32(wav, sample_rate);
  put_u32(wav, 2 * sample_rate);
  put_u16(wav, 2);
  put_u16(wav, 16);
  for (char c : std::string_view("data")) wav.push_back(static_cast<uint8_t>(c));
  put_u32(wav, 0);
  for (int16_t s : samples_to_i16(samples)) put_u16(wav, static_cast<uint16_t>(s));
  auto data_bytes = static_cast<uint32_t>(2 * samples.size());
  // Three samples give 6 data bytes, a RIFF size of 42 and a 50-byte file.
  set_u32(wav, 4, 36 + data_bytes);
  set_u32(wav, 40, data_bytes);
  return wav;
}

}  // namespace pelio::read_aloud
