// The model configuration, read from the weights file's metadata.
//
//   Result<ModelConfig> cfg = ModelConfig::from_safetensors(st);
//   uint64_t samples_per_frame = cfg->samples_per_frame();
//
// from_safetensors fills absent fields with their defaults and validates
// the whole configuration, so every derived size below is exact and every
// product of two sizes used for a weight matrix fits in 64 bits. Plain
// values; safe to copy and share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavlin_tts/error.h"
#include "tavlin_tts/safetensors.h"

namespace tavlin_tts {

inline constexpr std::string_view kFormatTag = "tavlin-tts/1";

struct LmConfig {
  uint64_t latent_dim = 48;
  uint64_t d_model = 512;
  uint64_t n_layers = 6;
  uint64_t n_heads = 8;
  uint64_t ff_mult = 4;
  double rope_max_period = 10000.0;
  uint64_t vocab_size = 6000;
  uint64_t head_dim = 512;
  uint64_t head_depth = 6;
  uint64_t head_time_dim = 256;
  double head_time_max_period = 10000.0;

  uint64_t head_width() const { return d_model / n_heads; }

  // An object by field name or an array in field order; Error::Format with
  // a description of the first problem.
  static Result<LmConfig> from_json(std::string_view text);
};

struct DecoderConfig {
  uint64_t latent_dim = 24;
  uint64_t fps_x2 = 50;
  uint64_t d_low = 384;
  uint64_t n_low = 2;
  uint64_t d_high = 384;
  uint64_t n_high = 8;
  uint64_t expand = 3;
  uint64_t kernel = 7;
  uint64_t hop = 240;
  uint64_t win = 960;
  uint64_t n_fft = 1024;
  double layer_scale_init = 1e-6;
  double mag_bias_init = -4.0;
  double logmag_min = -12.0;
  double logmag_max = 4.605170185988092;

  // Inverse-STFT columns per decoder frame; only on a validated config.
  uint64_t up_factor(uint32_t sample_rate) const { return (2 * uint64_t{sample_rate} / fps_x2) / hop; }
  uint64_t n_bins() const { return n_fft / 2 + 1; }

  static Result<DecoderConfig> from_json(std::string_view text);
};

struct ModelConfig {
  LmConfig lm;
  DecoderConfig decoder;
  uint32_t sample_rate = 24000;
  uint64_t output_delay = 720;

  // Output samples of one decoder frame.
  uint64_t samples_per_frame() const { return 2 * uint64_t{sample_rate} / decoder.fps_x2; }
  // Output samples of one language-model step.
  uint64_t samples_per_step() const { return 2 * samples_per_frame(); }

  static Result<ModelConfig> from_safetensors(const SafeTensors& st);
  Status validate() const;
};

// The metadata value, or Error::Format "metadata key {key} missing".
Result<std::string> meta_str(const SafeTensors& st, std::string_view key);

}  // namespace tavlin_tts
