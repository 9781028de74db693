// Engine internals behind the public Tavlin and Session (tavlin_tts.h): the
// loaded model's fields and a session's buffers, readable by the engine's
// parts and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder.h"
#include "lm.h"
#include "pool.h"
#include "rope.h"
#include "tavlin_ops/rng.h"
#include "tavlin_tts/tavlin_tts.h"
#include "weights.h"

namespace tavlin_tts {

struct Model {
  explicit Model(unsigned auto_threads) : pool_slot(auto_threads, auto_threads) {}

  ModelConfig config;
  uint64_t samples_per_frame = 0;
  uint64_t up_factor = 0;
  uint32_t sample_rate = 0;
  FlowLm lm;
  Rope rope;
  VocosDecoder decoder;
  Tokenizer tokenizer;
  mutable PoolSlot pool_slot;  // sessions may change the thread count
};

struct SessionState {
  const Model* model = nullptr;
  SessionParams params;
  size_t streams = 1;
  std::vector<TrunkState> trunks;
  LmScratch scratch;
  std::vector<float> voice;  // voice frames x latent_dim
  size_t voice_frames = 0;
  DecoderState dec;
  size_t c = 1;  // decoder frames per language-model frame
  tavlin_ops::Xoshiro256StarStar rng{0};
  std::vector<float> h, hidden, noise, z, z_next, latent, next_rows, decoded, chunk, prefix, prefix2;
  size_t frames_generated = 0;
  size_t delay_left = 0;
  bool primed = false, finished = false, ending = false;
  // z_next already holds the next frame's flow-head output (its noise
  // drawn): computed by the previous step beside its decoder.
  bool z_ready = false;

  // Fills noise for the next frame (zeros unless temp > 0).
  void fill_noise();
  // h from the per-stream hidden outputs.
  void mix_z();
  // The flow head on h and the noise into out (z or z_next).
  void flow_step(ThreadPool& pool, std::span<float> out);
  // End-of-speech logit of h.
  float eos_logit() const;
  // The language-model step on z into hidden and h, then the next frame's
  // noise and flow head into z_next (z_ready), on one team of the pool.
  void next_frame(ThreadPool& team);
  // One language-model frame; none when speech ended before any frame.
  std::optional<std::span<const float>> advance();
};

}  // namespace tavlin_tts
