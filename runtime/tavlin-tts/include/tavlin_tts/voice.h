// Voice latents: the prompt frames every synthesis starts from.
//
//   Result<VoiceLatents> v = VoiceLatents::from_npy_bytes(file_bytes);
//   size_t frames = v->n_frames(), width = v->width();
//
// Reads NumPy .npy files holding one C-order two-dimensional float32 or
// float64 array (little-endian or native) and keeps single-precision values.
// from_npy_bytes borrows the bytes for the call only. A VoiceLatents is
// immutable; share it freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlin_tts/error.h"

namespace tavlin_tts {

class VoiceLatents {
 public:
  static Result<VoiceLatents> from_npy_bytes(std::span<const uint8_t> bytes);
  // Error::Invalid unless width > 0 and values is a non-empty multiple of it.
  static Result<VoiceLatents> from_vec(std::vector<float> values, uint64_t width);

  const std::vector<float>& values() const { return values_; }
  uint64_t width() const { return width_; }
  uint64_t n_frames() const { return values_.size() / width_; }

 private:
  std::vector<float> values_;
  uint64_t width_ = 1;
};

// The raw text of key's value in a NumPy header dictionary, found as
// 'key': and running to the first top-level "," or "}"; none when absent.
std::optional<std::string_view> dict_value(std::string_view header, std::string_view key);

}  // namespace tavlin_tts
