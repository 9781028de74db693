// Weight matrices of the engine and their products.
//
// Usage: a `Mat` holds one [rows x cols] row-major matrix (rows = outputs,
// cols = inputs), either binary16 patterns kept as stored or f32. `gemv`,
// `gemm` and `gemm_rows` run on the calling thread; `gemm_par` splits large
// products over a `ThreadPool` and adds a bias and an activation per row.
//
// Determinism: every output element is one dot product over the inputs,
// computed the same way whichever kernel and split is used, so `gemm_par`
// gives the same bits for any pool size and any path.
//
// The weight records of the model (language model, flow head, decoder
// blocks) and their loaders, which fetch every tensor with the exact shape
// the configuration implies and stop at the first missing or mis-shaped one.
//
// Threads: a Mat is immutable once built and may be multiplied from any
// number of threads at once. Ownership: the Mat owns its storage; the
// products write only into the caller's output span, which must hold exactly
// rows x outputs values (a wrong length is a bug and stops the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pool.h"
#include "tavlin_tts/config.h"
#include "tavlin_tts/safetensors.h"

namespace tavlin_tts {

// Activation applied after the bias by `gemm_par`. A byte outside the named
// values behaves like Gelu.
enum class Act : uint8_t { None = 0, Gelu = 1, GeluTanh = 2, Silu = 3 };

struct Mat {
  DType dtype = DType::F32;
  size_t rows = 0;  // output features
  size_t cols = 0;  // input features
  // Stored input-major in column tiles (tavlin_ops::to_tiles_*) instead of
  // row-major: the fast form for few inputs per output. gemm_rows then
  // takes only the whole matrix, and gemm_par splits only by input rows.
  bool tiled = false;
  std::vector<uint16_t> f16;  // rows * cols when dtype is F16
  std::vector<float> f32;     // rows * cols when dtype is F32

  static Mat from_f16(size_t rows, size_t cols, std::vector<uint16_t> data);
  static Mat from_f32(size_t rows, size_t cols, std::vector<float> data);
  // The same matrix in column tiles (each output still sums its terms in
  // input order, so the bits follow the tiled kernels, not the row ones).
  Mat tiles() const;

  // y [rows] = W x, x of cols values.
  void gemv(std::span<const float> x, std::span<float> y) const;
  // y [n_rows x rows] = x [n_rows x cols] W^T.
  void gemm(std::span<const float> x, size_t n_rows, std::span<float> y) const;
  // Weight rows start .. end - 1 only: y is [n_rows x (end - start)].
  void gemm_rows(size_t start, size_t end, std::span<const float> x, size_t n_rows,
                 std::span<float> y) const;
  // y = x W^T on the pool, then per output row y += bias (when given, rows
  // values) and the activation. Products of at most 32767 multiply-adds, and
  // any product on a pool that reaches one thread, stay on the caller; up to
  // 8 input rows split by chunks of 32 to 256 output columns (about two per
  // thread the pool reaches), more by groups of 4 input rows.
  void gemm_par(ThreadPool& pool, std::span<const float> x, size_t n_rows,
                std::span<float> y, std::optional<std::span<const float>> bias,
                Act act) const;
};

// One single-row product of a batch: y = mat x, then bias and activation.
struct GemvJob {
  const Mat* mat;
  std::span<const float> x;
  std::span<float> y;
  std::optional<std::span<const float>> bias;
  Act act;
};

// Independent single-row products as one pool job (one hand-off instead of
// one per product); each output equals the bits of its own gemm_par. At
// most kMaxGemvBatch jobs.
inline constexpr size_t kMaxGemvBatch = 16;
void gemv_par_batch(ThreadPool& pool, std::span<const GemvJob> jobs);

// Tanh-approximated GELU in place (the GeluTanh epilogue).
void gelu_tanh_inplace(std::span<float> x);

// ---- Products split over their inputs --------------------------------------
//
// W x = sum over k of W_k x_k, with W_k the k-th block of consecutive columns
// of W. A product kept as its column blocks can be computed by parts that
// each read their own weights, and summed afterwards; the terms are always
// added in block order (y = t_0, then y += t_1, ...), so the bits depend on
// the block widths, fixed when the model loads, and never on the threads.

// The matrix cut into blocks of `width` columns (the last one narrower), each
// its own [rows x w] matrix, row-major or in column tiles. width >= 1.
std::vector<Mat> column_blocks(const Mat& m, size_t width, bool tiled = false);

// y = p_0 + p_1 + ... in that order, for n_blocks partial results of
// y.size() values each, block after block in `partials`.
void sum_blocks(std::span<const float> partials, size_t n_blocks, std::span<float> y);

// A feed-forward pair, y = W2 act(W1 x + b1), in one pool job: W1's rows are
// cut like W2's columns (`out_blocks`), and the part for block k computes its
// hidden units and their term W2_k h_k. Up to 8 input rows the parts are the
// items, their terms summed after the job; more rows split in groups of 4,
// each group going through every block in turn. Scratch: `hidden` holds
// n_rows x W1.rows values and `partials` n_blocks x n_rows x out values up to
// 8 rows (n_rows x out beyond); y is n_rows x out. W2's bias is the caller's.
struct FfPair {
  const Mat* in = nullptr;
  std::span<const Mat> out_blocks;
  std::optional<std::span<const float>> in_bias;
  Act act = Act::None;
};
void ff_pair_par(ThreadPool& pool, const FfPair& ff, std::span<const float> x, size_t n_rows,
                 std::span<float> hidden, std::span<float> partials, std::span<float> y);

// ---- Weight records, named after their tensors ----------------------------

// Column-block widths of the split products (see column_blocks): the
// attention's output projection by head, the feed-forward pairs by these.
inline constexpr size_t kTrunkFfBlock = 256;
inline constexpr size_t kHeadFfBlock = 128;

struct TrunkLayer {
  // No biases. attn_qkv's rows are head after head: head j's q, k and v
  // rows (head width each) together, so one band of rows serves a head.
  Mat attn_qkv, ff_in;
  std::vector<Mat> attn_out_blocks;  // the output projection, one block per head, tiled
  std::vector<Mat> ff_out_blocks;    // kTrunkFfBlock columns each, tiled
  std::vector<float> norm_attn_weight, norm_attn_bias, norm_ff_weight, norm_ff_bias;
};

struct AdaBlock {
  Mat ada, fc1;
  std::vector<Mat> fc2_blocks;  // kHeadFfBlock columns each, tiled
  std::vector<float> norm_weight, norm_bias, ada_bias, fc1_bias, fc2_bias;
};

struct HeadWeights {
  Mat cond_proj;
  std::vector<float> cond_proj_bias;
  Mat in_proj;
  std::vector<float> in_proj_bias;
  std::vector<float> time_const;  // mean of the two time embeddings at t = 0 and t = 1
  std::vector<AdaBlock> blocks;
  Mat out_ada;
  std::vector<float> out_ada_bias;
  Mat out_linear;
  std::vector<float> out_linear_bias;
  std::vector<float> final_norm_weight;  // ones: the output stage has no learned norm
  std::vector<float> final_norm_bias;    // zeros
};

struct TrunkState;
struct LmScratch;
struct Rope;

struct FlowLm {
  size_t n_heads = 0;
  Mat text_embed;  // vocab_size + 1 rows
  std::vector<float> bos_voice;
  Mat voice_proj;
  std::vector<float> bos_latent;
  Mat latent_in;
  std::vector<float> latent_mean, latent_std;
  std::vector<TrunkLayer> layers;
  std::vector<float> out_norm_weight, out_norm_bias;
  std::vector<float> eos_weight;
  float eos_bias = 0.0f;
  HeadWeights head;

  size_t d_model() const { return out_norm_weight.size(); }

  // Transformer over n rows of one stream (rows: n x d, replaced in place by
  // the outputs before the out norm). Defined in lm.cpp.
  Status prefill(const Rope& rope, TrunkState& state, std::span<float> rows, LmScratch& scratch,
                 ThreadPool& pool) const;
  // One position of each of the S streams (rows: S x d, in place).
  Status step(const Rope& rope, std::span<TrunkState> states, std::span<float> rows, LmScratch& scratch,
              ThreadPool& pool) const;
  // layer_norm with the out-norm weights, epsilon 1e-5, over d values.
  void out_norm(std::span<const float> row, std::span<float> out) const;
};

struct ConvNeXtWeights {
  Mat pw1, pw2;
  std::vector<float> dw_taps;  // tap k of channel c at k * C + c
  std::vector<float> dw_bias, norm_weight, norm_bias, pw1_bias, pw2_bias, gamma;
};

// ---- Loaders: each fetches its tensors with the exact expected shape ------

// A half-precision tensor keeps its 16-bit patterns; a single-precision one
// is copied as floats.
Result<Mat> mat(const SafeTensors& st, std::string_view name, uint64_t rows, uint64_t cols);
// The nine tensors of one block under prefix; the file's channel-major
// depthwise kernel is rearranged tap-major.
Result<ConvNeXtWeights> convnext(const SafeTensors& st, std::string_view prefix, uint64_t width,
                                 uint64_t expand, uint64_t kernel);
// The flow head's time embedding at time t (H values).
Result<std::vector<float>> time_embed_const(const SafeTensors& st, std::string_view prefix,
                                            const LmConfig& lm, float t);
// Every language-model tensor, in the file's documented order.
Result<FlowLm> load_lm(const SafeTensors& st, const LmConfig& lm);

}  // namespace tavlin_tts
