// Synthetic model files that pass every check of the engine's loaders, in
// three sizes:
//   Tiny           small widths and a small audio geometry (fast exact tests);
//   TinyRealAudio  small widths, the real latent widths and audio geometry;
//   Real           the real model's dimensions (about 83 MB with half-precision
//                  matrices: generate at benchmark time, never commit).
//
//   ModelFiles files = make_model_files(ModelSize::Tiny, /*seed=*/1);
//   auto st = SafeTensors::from_bytes(std::move(files.weights));
//
// Values are deterministic for a seed, small and finite: matrices uniform in
// +-1/sqrt(cols), norm weights 1, biases and gammas small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavlin_tts/config.h"
#include "test_files.h"

namespace tavlin_tts::test_files {

enum class ModelSize { Tiny, TinyRealAudio, Real };

ModelConfig model_config(ModelSize size);

// The configuration's JSON object texts, every field written out.
std::string lm_config_json(const LmConfig& lm);
std::string decoder_config_json(const DecoderConfig& decoder);

struct WeightOptions {
  uint32_t seed = 1;
  bool f16_matrices = false;  // weight matrices as F16, every other tensor F32
};

// Every tensor the model assembly reads, with the configuration's metadata.
Bytes model_weights(const ModelConfig& config, const WeightOptions& options = {});
// The tensor list itself, for tests that damage one entry.
std::vector<Tensor> model_tensors(const ModelConfig& config, const WeightOptions& options = {});
std::vector<std::pair<std::string, std::string>> model_metadata(const ModelConfig& config);

// A unigram SentencePiece model with byte fallback and exactly n_pieces
// pieces (at least 300): <unk>, <s>, </s>, the 256 byte pieces, then normal
// pieces ("\u2581", printable ASCII, then two-letter pieces).
Bytes synthetic_tokenizer(uint64_t n_pieces);

// A float32 .npy voice of frames x width values in +-1.
Bytes voice_npy(uint64_t frames, uint64_t width, uint32_t seed);

struct ModelFiles {
  ModelConfig config;
  Bytes weights;
  Bytes tokenizer;
  std::vector<Bytes> voices;  // two voices, widths = lm.latent_dim
};

ModelFiles make_model_files(ModelSize size, uint32_t seed = 1, bool f16_matrices = false);

}  // namespace tavlin_tts::test_files
