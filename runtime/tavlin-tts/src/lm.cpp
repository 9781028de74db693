/*
 * Runs the language model's transformer trunk over cached keys and values, and sizes the buffers
 * that takes. A TrunkState carries the caches and the next position from call to call, while an
 * LmScratch holds only working memory that each call overwrites. prefill pushes many rows of one
 * stream through the layers, and step pushes one row for each of several streams; both rewrite
 * `rows` in place, adding attention and then feed-forward output layer by layer. Either can follow
 * the other on a state, because both write the same cache layout and advance `pos` once, after the
 * last layer.
 */
#include "lm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "rope.h"
#include "prof.h"
#include "tavlin_ops/ops.h"
#include "weights.h"

namespace tavlin_tts {
namespace {

// Grows but never shrinks, so a shorter prefill reuses the storage of a longer one. Growing may
// move the data, so spans into the vector must be taken afterwards.
template <class T>
void grow(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

// Rounds up, so a last, partly filled block still counts as one.
size_t ff_blocks(size_t ff) { return (ff + kTrunkFfBlock - 1) / kTrunkFfBlock; }

// The pair points at the layer's own `ff_in`, so the layer must outlive it.
FfPair trunk_ff(const TrunkLayer& layer) {
  return FfPair{&layer.ff_in, layer.ff_out_blocks, std::nullopt, Act::GeluTanh};
}

}  // namespace

TrunkState TrunkState::make(size_t n_layers, size_t d, size_t cap) {
  TrunkState s;
  s.cap = cap;
  s.layers.resize(n_layers);
  for (LayerKv& l : s.layers) {
    // The heads' widths add up to d, so cap * d floats hold cap rows for all heads together.
    l.k.assign(cap * d, 0.0f);
    l.v.assign(cap * d, 0.0f);
  }
  return s;
}

// Old keys and values stay in the buffers but are not read again: attention looks only at rows
// below the position, and those are rewritten first.
void TrunkState::reset() {
  for (LayerKv& l : layers) l.len = 0;
  pos = 0;
}

LmScratch LmScratch::make(const LmConfig& lm, size_t streams, size_t cap) {
  LmScratch s;
  s.streams = streams;
  s.cap = cap;
  s.d = lm.d_model;
  s.n_heads = lm.n_heads;
  // Assumes d_model is a multiple of n_heads; a remainder would leave columns that belong to no
  // head.
  s.hd = lm.d_model / lm.n_heads;
  s.ff = lm.ff_mult * lm.d_model;
  s.head_dim = lm.head_dim;
  s.normed.assign(streams * s.d, 0.0f);
  s.qkv.assign(streams * 3 * s.d, 0.0f);
  s.head_qkv.assign(streams * 3 * s.d, 0.0f);
  s.attn.assign(streams * s.d, 0.0f);
  s.ff_hidden.assign(streams * s.ff, 0.0f);
  s.scores.assign(streams * s.n_heads * cap, 0.0f);
  s.sin.assign(streams * s.hd / 2, 0.0f);
  s.cos.assign(streams * s.hd / 2, 0.0f);
  // Attention needs one streams x d term per head and the feed-forward one per block. They use the
  // buffer in turn, so the larger count is enough: 16 heads and 4 blocks give 16 terms.
  s.parts.assign(std::max(s.n_heads, ff_blocks(s.ff)) * streams * s.d, 0.0f);
  const size_t H = lm.head_dim;
  for (auto* v : {&s.c, &s.s, &s.hx, &s.hn, &s.hm, &s.hf}) v->assign(H, 0.0f);
  // Divides before multiplying: the block count is rounded up first, then each block gets H
  // floats.
  s.head_parts.assign((H + kHeadFfBlock - 1) / kHeadFfBlock * H, 0.0f);
  s.mod3.assign(lm.head_depth * 3 * H, 0.0f);
  s.mod2.assign(2 * H, 0.0f);
  return s;
}

void FlowLm::out_norm(std::span<const float> row, std::span<float> out) const {
  tavlin_ops::layer_norm(row, out_norm_weight, out_norm_bias, 1e-5f, d_model(), out);
}

// On success `rows` holds the last layer's output, without out_norm. The checks come before any
// write, so an error leaves the state and rows as they were.
Status FlowLm::prefill(const Rope& rope, TrunkState& state, std::span<float> rows, LmScratch& sc,
                       ThreadPool& pool) const {
  const size_t d = d_model(), nh = n_heads, hd = d / nh, half = hd / 2;
  const size_t F = layers.empty() ? 0 : layers[0].ff_in.rows;
  if (rows.empty() || rows.size() % d != 0) return Error::Invalid("prefill: empty or mis-sized input");
  const size_t n = rows.size() / d, start = state.pos, total = start + n;
  // With pos 10 and 3 new rows the total is 13, which a cap of 12 refuses.
  if (total > state.cap)
    return Error::Invalid("KV cache overflow: " + std::to_string(total) + " > " + std::to_string(state.cap));

  grow(sc.p_normed, n * d);
  grow(sc.p_qkv, n * 3 * d);
  grow(sc.p_attn, n * d);
  grow(sc.p_ff, n * F);
  grow(sc.p_sin, n * half);
  grow(sc.p_cos, n * half);
  // Each head gets its own stretch of `total` scores, so heads can run at once; a head's rows
  // reuse that stretch one after another.
  grow(sc.p_scores, nh * total);
  grow(sc.p_out, nh * n * hd);
  grow(sc.p_parts, (n <= 8 ? std::max(nh, ff_blocks(F)) : 1) * n * d);
  for (size_t i = 0; i < n; ++i)
    rope.tables(start + i, std::span(sc.p_sin).subspan(i * half, half), std::span(sc.p_cos).subspan(i * half, half));

  const std::span<float> normed(sc.p_normed.data(), n * d), qkv(sc.p_qkv.data(), n * 3 * d),
      attn(sc.p_attn.data(), n * d), ff(sc.p_ff.data(), n * F);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const size_t cap = state.cap;

  for (size_t li = 0; li < layers.size(); ++li) {
    const TrunkLayer& layer = layers[li];
    LayerKv& kv = state.layers[li];
    for (size_t i = 0; i < n; ++i)
      tavlin_ops::layer_norm(rows.subspan(i * d, d), layer.norm_attn_weight, layer.norm_attn_bias, 1e-5f, d,
                             normed.subspan(i * d, d));
    layer.attn_qkv.gemm_par(pool, normed, n, qkv, std::nullopt, Act::None);
    for (size_t i = 0; i < n; ++i) {
      const auto s = std::span<const float>(sc.p_sin).subspan(i * half, half);
      const auto c = std::span<const float>(sc.p_cos).subspan(i * half, half);
      for (size_t j = 0; j < nh; ++j) {
        // With 2 heads of width 4 (d = 8), row 1 of head 1 starts at 24 + 12 = 36 in qkv. With cap
        // 10 and start 5 its cache offset is (10 + 5 + 1) * 4 = 64.
        const size_t q0 = i * 3 * d + j * 3 * hd, at = (j * cap + start + i) * hd;
        Rope::apply(qkv.subspan(q0, hd), s, c);
        // Keys are cached already rotated for their position, so later calls use them as they are.
        // Values are not rotated.
        Rope::apply(qkv.subspan(q0 + hd, hd), s, c);
        std::copy_n(qkv.begin() + q0 + hd, hd, kv.k.begin() + at);
        std::copy_n(qkv.begin() + q0 + 2 * hd, hd, kv.v.begin() + at);
      }
    }
    kv.len = total;
    // Row i attends to the first start + i + 1 cached rows, as a step at
    // that position does, so a prefill and steps agree.
    auto head_item = [&](size_t j) {
      const std::span<float> scores(sc.p_scores.data() + j * total, total);
      const std::span<const float> keys(kv.k.data() + j * cap * hd, total * hd);
      const std::span<const float> values(kv.v.data() + j * cap * hd, total * hd);
      for (size_t i = 0; i < n; ++i)
        tavlin_ops::attend_row(std::span<const float>(qkv).subspan(i * 3 * d + j * 3 * hd, hd), keys, values,
                               start + i + 1, scale, scores, std::span<float>(sc.p_out).subspan((j * n + i) * hd, hd));
    };
    // The projection below reads p_out across heads, so it has to wait for this job to end.
    pool.run(nh, head_item);
    // The output projection head by head, the terms added in head order as
    // a step adds them, by groups of 4 rows.
    const size_t n_groups = (n + 3) / 4;
    pool.run(n_groups, [&](size_t g) {
      // 10 rows make 3 groups, the last with 2 rows. `normed` and `attn` serve as sum and term
      // here, since the normalized input was used up in computing qkv; groups touch separate rows
      // of both.
      const size_t r0 = g * 4, rows_in = std::min<size_t>(4, n - r0);
      const std::span<float> acc = normed.subspan(r0 * d, rows_in * d), term = attn.subspan(r0 * d, rows_in * d);
      for (size_t j = 0; j < nh; ++j) {
        const auto in = std::span<const float>(sc.p_out).subspan(j * n * hd + r0 * hd, rows_in * hd);
        layer.attn_out_blocks[j].gemm(in, rows_in, j == 0 ? acc : term);
        if (j > 0) tavlin_ops::add_inplace(acc, term);
      }
    });
    tavlin_ops::add_inplace(rows, normed);
    for (size_t i = 0; i < n; ++i)
      tavlin_ops::layer_norm(rows.subspan(i * d, d), layer.norm_ff_weight, layer.norm_ff_bias, 1e-5f, d,
                             normed.subspan(i * d, d));
    ff_pair_par(pool, trunk_ff(layer), normed, n, ff, sc.p_parts, attn);
    tavlin_ops::add_inplace(rows, attn);
  }
  // Moved only after the last layer, as each layer stores its rows from the same `start`.
  state.pos = total;
  return {};
}

// Advances each stream by one row; streams may stand at different positions. The scratch must come
// from the same model's config, since the feed-forward width is taken from it.
Status FlowLm::step(const Rope& rope, std::span<TrunkState> states, std::span<float> rows, LmScratch& sc,
                    ThreadPool& pool) const {
  const size_t d = d_model(), nh = n_heads, hd = d / nh, half = hd / 2;
  const size_t S = states.size();
  if (S < 1 || S > sc.streams || rows.size() != S * d)
    return Error::Invalid("step: stream count or input size mismatch");
  // Every stream is checked before any cache is written, so one full stream fails the call without
  // moving the others.
  for (const TrunkState& st : states) {
    if (st.pos + 1 > st.cap) return Error::Invalid("KV cache overflow: capacity " + std::to_string(st.cap));
    // Score stretches are sc.cap apart, so a longer history would run into the next head's.
    if (st.pos + 1 > sc.cap) return Error::Invalid("step: scratch too small for the KV cache");
  }
  for (size_t s = 0; s < S; ++s)
    rope.tables(states[s].pos, std::span(sc.sin).subspan(s * half, half), std::span(sc.cos).subspan(s * half, half));

  const size_t F = sc.ff;
  const std::span<float> normed(sc.normed.data(), S * d), qkv(sc.qkv.data(), S * 3 * d),
      attn(sc.attn.data(), S * d), ff(sc.ff_hidden.data(), S * F);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));

  for (size_t li = 0; li < layers.size(); ++li) {
    const TrunkLayer& layer = layers[li];
    for (size_t s = 0; s < S; ++s)
      tavlin_ops::layer_norm(rows.subspan(s * d, d), layer.norm_attn_weight, layer.norm_attn_bias, 1e-5f, d,
                             normed.subspan(s * d, d));
    // Stream s's q, k and v of head j in qkv_j (3 head widths), its
    // attention into out.
    auto attend = [&](size_t s, size_t j, std::span<float> qkv_j, std::span<float> out) {
      // Score slot of this stream and head: with 8 heads, stream 1 and head 3 use slot 11, so no
      // two items share one.
      const size_t a = s * nh + j;
      TrunkState& st = states[s];
      LayerKv& kv = st.layers[li];
      const size_t cap = st.cap, pos = st.pos;
      const auto sn = std::span<const float>(sc.sin).subspan(s * half, half);
      const auto cs = std::span<const float>(sc.cos).subspan(s * half, half);
      const std::span<float> q = qkv_j.subspan(0, hd), k = qkv_j.subspan(hd, hd);
      Rope::apply(q, sn, cs);
      Rope::apply(k, sn, cs);
      // Stored before attending, because the row attends to itself too: hence pos + 1 rows below.
      std::copy_n(k.begin(), hd, kv.k.begin() + (j * cap + pos) * hd);
      std::copy_n(qkv_j.begin() + 2 * hd, hd, kv.v.begin() + (j * cap + pos) * hd);
      tavlin_ops::attend_row(q, std::span<const float>(kv.k.data() + j * cap * hd, (pos + 1) * hd),
                             std::span<const float>(kv.v.data() + j * cap * hd, (pos + 1) * hd), pos + 1, scale,
                             std::span<float>(sc.scores.data() + a * sc.cap, pos + 1), out);
    };
    // A head's attention needs only that head's q, k and v rows, and its
    // share of the output projection only its attention, so each item
    // computes its rows (every stream at once, so the weights are read
    // once), attends and projects: one hand-off for the attention.
    auto head_item = [&](size_t j) {
      const std::span<float> local(sc.head_qkv.data() + j * S * 3 * hd, S * 3 * hd);
      // Attention output takes nh * S * hd = S * d floats, the first third of qkv. The q, k and v
      // rows are in head_qkv, so nothing still needed is overwritten.
      const std::span<float> out = qkv.subspan(j * S * hd, S * hd);
      // Computes only this head's output rows: with hd 64, head 2 takes 384 up to 576.
      layer.attn_qkv.gemm_rows(j * 3 * hd, (j + 1) * 3 * hd, normed, S, local);
      for (size_t s = 0; s < S; ++s) attend(s, j, local.subspan(s * 3 * hd, 3 * hd), out.subspan(s * hd, hd));
      layer.attn_out_blocks[j].gemm(out, S, std::span<float>(sc.parts).subspan(j * S * d, S * d));
    };
    {
      TAVLIN_PROF("lm.attention");
      pool.run(nh, head_item);
    }
    for (size_t s = 0; s < S; ++s) states[s].layers[li].len += 1;
    // Overwrites `normed`, which the head items read as input, so it must follow the end of their
    // job. It also frees `parts` for the feed-forward.
    sum_blocks(sc.parts, nh, normed);
    tavlin_ops::add_inplace(rows, normed);
    for (size_t s = 0; s < S; ++s)
      tavlin_ops::layer_norm(rows.subspan(s * d, d), layer.norm_ff_weight, layer.norm_ff_bias, 1e-5f, d,
                             normed.subspan(s * d, d));
    {
      TAVLIN_PROF("lm.ff");
      ff_pair_par(pool, trunk_ff(layer), normed, S, ff, sc.parts, attn);
    }
    tavlin_ops::add_inplace(rows, attn);
  }
  // Left until the layers are done: each one rotates, stores and attends at the same position.
  for (TrunkState& st : states) st.pos += 1;
  return {};
}

}  // namespace tavlin_tts
