// The language model's per-session state: key/value caches per stream and
// the scratch buffers of prefill and step (FlowLm::prefill / FlowLm::step are
// declared with the weights in weights.h and defined in lm.cpp).
//
//   TrunkState st = TrunkState::make(n_layers, d, cap);
//   LmScratch scratch = LmScratch::make(lm_config, streams, cap);
//
// Caches are head-major (head j, position t at (j * cap + t) * hd) so each
// head's keys and values are contiguous for the attention of a step.
// Threads: a state and a scratch belong to one session; the attention items
// of one call write disjoint parts of them. Ownership: plain owned vectors.
#pragma once

#include <cstddef>
#include <vector>

#include "tavlin_tts/config.h"

namespace tavlin_tts {

struct LayerKv {
  std::vector<float> k, v;  // cap x d each
  size_t len = 0;           // rows stored
};

struct TrunkState {
  std::vector<LayerKv> layers;
  size_t pos = 0;  // rows in the cache = position of the next row
  size_t cap = 0;  // rows every cache holds

  // Zero-filled caches.
  static TrunkState make(size_t n_layers, size_t d, size_t cap);
  // Empty caches and position 0, keeping the storage.
  void reset();
};

struct LmScratch {
  size_t streams = 0, cap = 0;
  size_t d = 0, n_heads = 0, hd = 0, ff = 0, head_dim = 0;
  // Step buffers, S rows each; head_qkv holds each head's q, k and v rows of
  // every stream (n_heads x S x 3 head widths), qkv then each head's
  // attention of every stream (n_heads x S x head width); parts the
  // per-head or per-block terms of the split products. Rows of q, k and v
  // (prefill's p_qkv) go head after head, as the weights' rows do.
  std::vector<float> normed, qkv, head_qkv, attn, ff_hidden, scores, sin, cos, parts;
  // Flow head; mod3 holds every block's modulation (blocks x 3 x head_dim),
  // hf a block's feed-forward output and head_parts its terms.
  std::vector<float> c, s, hx, hn, hm, hf, mod3, mod2, head_parts;
  // Prefill buffers, grown to the largest prefix and kept.
  std::vector<float> p_normed, p_qkv, p_attn, p_ff, p_sin, p_cos, p_scores, p_out, p_parts;

  static LmScratch make(const LmConfig& lm, size_t streams, size_t cap);
};

}  // namespace tavlin_tts
