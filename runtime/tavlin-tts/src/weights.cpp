/*
 * Holds the weight matrices, the parallel products that run on them, and the loaders that fill the
 * model from a tensor file. Products split their work into pool items that write disjoint ranges,
 * and apply bias and activation inside the item that computed the values. Matrices come in two
 * layouts: plain rows, which can be cut into bands, and tiles, which can only be used whole. The
 * loaders choose the layout and cut matrices into column blocks to suit these products, and pass
 * the first tensor error up. Wrong sizes in the products are treated as programming errors and
 * abort the process.
 */
#include "weights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tavlin_ops/ops.h"

namespace tavlin_tts {
namespace {

[[noreturn]] void contract_failed(const char* what) {
  std::fprintf(stderr, "tavlin: %s\n", what);
  std::abort();
}

// Saturates so that a wrapped product cannot happen to equal a real buffer length and pass a size
// check.
size_t mul_or_max(size_t a, size_t b) {
  size_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// Column chunks of the per-step path and the stack buffer they may need.
constexpr size_t kMinChunkCols = 32, kMaxChunkCols = 256;
// Together with kMaxChunkCols this fixes gemm_par's stack buffer at 8 x 256 floats, or 8 KiB, in
// each running item.
constexpr size_t kMaxColumnSplitRows = 8;

// Weight rows per item of a column split: about two items per thread. The
// first rows of an item are read before any prefetch runs ahead of them, so
// long items stream faster; two per thread still lets a late thread's work
// go to the others. Any split gives the same bits.
size_t chunk_cols(size_t out, unsigned threads) {
  // threads must be at least 1, as it ends up as a divisor. For 1024 rows and 4 threads: 8 items
  // of 128. For 100 rows the 13 wanted rounds up to 16 and is raised to 32; for 8192 rows the 1024
  // wanted is cut to 256, which makes 32 items.
  const size_t items = 2 * static_cast<size_t>(threads);
  const size_t want = (out + items - 1) / items;
  return std::clamp<size_t>((want + 7) / 8 * 8, kMinChunkCols, kMaxChunkCols);
}
constexpr size_t kRowGroup = 4;
// Products of up to this many multiply-adds stay on the calling thread.
constexpr size_t kInlineMacs = 0x7FFF;

// Bias first, then activation. Both act on each element alone, so a row may be finished in
// separate bands as long as the bias is cut to the same band.
void epilogue(std::span<float> row, std::optional<std::span<const float>> bias,
              Act act) {
  if (bias) tavlin_ops::add_inplace(row, *bias);
  switch (act) {
    case Act::None:
      break;
    case Act::GeluTanh:
      gelu_tanh_inplace(row);
      break;
    case Act::Silu:
      tavlin_ops::silu_inplace(row);
      break;
    case Act::Gelu:
    default:
      tavlin_ops::gelu_inplace(row);
      break;
  }
}

}  // namespace

void gelu_tanh_inplace(std::span<float> x) { tavlin_ops::gelu_tanh_inplace(x); }

// The data is row after row. The length is checked here because the products take subspans of it
// from rows and cols alone.
Mat Mat::from_f16(size_t rows, size_t cols, std::vector<uint16_t> data) {
  if (data.size() != mul_or_max(rows, cols)) contract_failed("Mat: f16 data is not rows x cols");
  Mat m;
  m.dtype = DType::F16;
  m.rows = rows;
  m.cols = cols;
  m.f16 = std::move(data);
  return m;
}

Mat Mat::from_f32(size_t rows, size_t cols, std::vector<float> data) {
  if (data.size() != mul_or_max(rows, cols)) contract_failed("Mat: f32 data is not rows x cols");
  Mat m;
  m.dtype = DType::F32;
  m.rows = rows;
  m.cols = cols;
  m.f32 = std::move(data);
  return m;
}

// Returns a new matrix and leaves this one as it is. One that is already tiled comes back as a
// plain copy, since tiling it again would scramble it.
Mat Mat::tiles() const {
  Mat t;
  t.dtype = dtype;
  t.rows = rows;
  t.cols = cols;
  t.tiled = true;
  if (tiled) return *this;
  if (dtype == DType::F16) {
    t.f16.resize(f16.size());
    tavlin_ops::to_tiles_f16(f16, rows, cols, t.f16);
  } else {
    t.f32.resize(f32.size());
    tavlin_ops::to_tiles_f32(f32, rows, cols, t.f32);
  }
  return t;
}

void Mat::gemv(std::span<const float> x, std::span<float> y) const {
  gemm_rows(0, rows, x, 1, y);
}

void Mat::gemm(std::span<const float> x, size_t n_rows, std::span<float> y) const {
  gemm_rows(0, rows, x, n_rows, y);
}

// Multiplies each input row by weight rows start to end - 1. The output is packed to the width of
// the band: with 2 input rows and weight rows 128 to 256, y holds 256 floats, not two full-length
// rows.
void Mat::gemm_rows(size_t start, size_t end, std::span<const float> x, size_t n_rows,
                    std::span<float> y) const {
  if (start > end || end > rows) contract_failed("Mat::gemm_rows: weight rows out of range");
  const size_t width = end - start;
  if (x.size() != mul_or_max(n_rows, cols) || y.size() != mul_or_max(n_rows, width))
    contract_failed("Mat::gemm_rows: input or output length does not match");
  if (tiled) {
    // In the tiled layout start * cols is not where a weight row begins, so only the full range is
    // allowed.
    if (start != 0 || end != rows) contract_failed("Mat::gemm_rows: a tiled matrix has no row bands");
    if (dtype == DType::F16) tavlin_ops::matmul_tiles_f16(x, f16, n_rows, cols, rows, y);
    else tavlin_ops::matmul_tiles_f32(x, f32, n_rows, cols, rows, y);
    return;
  }
  if (dtype == DType::F16) {
    const auto w = std::span<const uint16_t>(f16).subspan(start * cols, width * cols);
    if (n_rows == 1) tavlin_ops::matmul_mv_f16(x, w, y);
    else tavlin_ops::matmul_mm_f16(x, w, n_rows, cols, width, y);
  } else {
    const auto w = std::span<const float>(f32).subspan(start * cols, width * cols);
    if (n_rows == 1) tavlin_ops::matmul_mv(x, w, y);
    else tavlin_ops::matmul_mm_transposed_b(x, w, n_rows, cols, width, y);
  }
}

// Takes one of three routes: small work runs inline, a few input rows split the weight rows among
// the threads, and many input rows are split in groups. bias and act are applied once to each
// output row in all three.
void Mat::gemm_par(ThreadPool& pool, std::span<const float> x, size_t n_rows,
                   std::span<float> y, std::optional<std::span<const float>> bias,
                   Act act) const {
  const size_t out = rows;
  if (x.size() != mul_or_max(n_rows, cols) || y.size() != mul_or_max(n_rows, out))
    contract_failed("Mat::gemm_par: input or output length does not match");
  if (bias && bias->size() != out) contract_failed("Mat::gemm_par: bias length is not rows");

  // An overflowing product saturates and so counts as large work.
  if (pool.reach() == 1 || mul_or_max(mul_or_max(n_rows, cols), out) <= kInlineMacs) {
    gemm(x, n_rows, y);
    for (size_t r = 0; r < n_rows; ++r) epilogue(y.subspan(r * out, out), bias, act);
    return;
  }

  // With so few input rows, splitting by input row would leave threads idle. Tiled matrices cannot
  // be cut into bands and take the grouped route even for one row.
  if (n_rows <= kMaxColumnSplitRows && !tiled) {
    // Each item reads a disjoint band of weight rows once.
    const size_t per_chunk = chunk_cols(out, pool.reach());
    const size_t n_chunks = (out + per_chunk - 1) / per_chunk;
    pool.run(n_chunks, [&](size_t k) {
      const size_t c0 = k * per_chunk;
      const size_t c1 = std::min(out, c0 + per_chunk);
      const size_t chunk = c1 - c0;
      const auto chunk_bias =
          bias ? std::optional<std::span<const float>>(bias->subspan(c0, chunk)) : std::nullopt;
      if (n_rows == 1) {
        gemm_rows(c0, c1, x, 1, y.subspan(c0, chunk));
      } else {
        // gemm_rows packs its rows chunk apart, while in y they lie a full output row apart, so
        // the band is computed here and copied out row by row. With a single row the band is
        // contiguous and is written straight into y.
        float local[kMaxColumnSplitRows * kMaxChunkCols];
        gemm_rows(c0, c1, x, n_rows, std::span<float>(local, n_rows * chunk));
        for (size_t r = 0; r < n_rows; ++r)
          std::copy_n(local + r * chunk, chunk, y.begin() + r * out + c0);
      }
      // Touches only this item's own columns, so no other item can be reading or writing them.
      for (size_t r = 0; r < n_rows; ++r)
        epilogue(y.subspan(r * out + c0, chunk), chunk_bias, act);
    });
    return;
  }

  // Ten input rows make three items of 4, 4 and 2 rows, each using the whole weight matrix.
  const size_t n_groups = (n_rows + kRowGroup - 1) / kRowGroup;
  pool.run(n_groups, [&](size_t k) {
    const size_t r0 = k * kRowGroup;
    const size_t r1 = std::min(n_rows, r0 + kRowGroup);
    gemm(x.subspan(r0 * cols, (r1 - r0) * cols), r1 - r0,
         y.subspan(r0 * out, (r1 - r0) * out));
    for (size_t r = r0; r < r1; ++r) epilogue(y.subspan(r * out, out), bias, act);
  });
}

// Runs several matrix-vector products in one pool run. Items of different jobs may run at the same
// time, so no job may read or write another job's y.
void gemv_par_batch(ThreadPool& pool, std::span<const GemvJob> jobs) {
  if (jobs.size() > kMaxGemvBatch) contract_failed("gemv_par_batch: too many jobs");
  // first_chunk is a running total that maps a pool item back to its job. Jobs with 3 and 5 chunks
  // give 0, 3, 8, so item 4 is chunk 1 of job 1. A job with no rows adds no chunks and is skipped
  // by the search below.
  size_t first_chunk[kMaxGemvBatch + 1] = {}, per_chunk[kMaxGemvBatch] = {};
  for (size_t j = 0; j < jobs.size(); ++j) {
    const GemvJob& g = jobs[j];
    if (g.x.size() != g.mat->cols || g.y.size() != g.mat->rows)
      contract_failed("gemv_par_batch: input or output length does not match");
    if (g.mat->tiled) contract_failed("gemv_par_batch: tiled matrices split by rows only");
    if (g.bias && g.bias->size() != g.mat->rows) contract_failed("gemv_par_batch: bias length is not rows");
    per_chunk[j] = chunk_cols(g.mat->rows, pool.reach());
    first_chunk[j + 1] = first_chunk[j] + (g.mat->rows + per_chunk[j] - 1) / per_chunk[j];
  }
  // Column chunks and epilogues as in gemm_par's one-row path.
  pool.run(first_chunk[jobs.size()], [&](size_t k) {
    size_t j = 0;
    while (k >= first_chunk[j + 1]) ++j;
    const GemvJob& g = jobs[j];
    const size_t c0 = (k - first_chunk[j]) * per_chunk[j];
    const size_t c1 = std::min(g.mat->rows, c0 + per_chunk[j]);
    const auto bias = g.bias ? std::optional<std::span<const float>>(g.bias->subspan(c0, c1 - c0)) : std::nullopt;
    g.mat->gemm_rows(c0, c1, g.x, 1, g.y.subspan(c0, c1 - c0));
    epilogue(g.y.subspan(c0, c1 - c0), bias, g.act);
  });
}

// Cuts the matrix into full-height strips: 10 columns at width 4 give strips of 4, 4 and 2.
// Multiplying each strip by its slice of the input and adding the results gives the full product,
// which is what sum_blocks does.
std::vector<Mat> column_blocks(const Mat& m, size_t width, bool tiled) {
  if (width == 0) contract_failed("column_blocks: width 0");
  // The copies below address single rows, which a tiled matrix does not have; tiling is applied to
  // the finished strips instead.
  if (m.tiled) contract_failed("column_blocks: the matrix is tiled");
  std::vector<Mat> blocks;
  for (size_t c0 = 0; c0 < m.cols; c0 += width) {
    const size_t w = std::min(width, m.cols - c0);
    if (m.dtype == DType::F16) {
      std::vector<uint16_t> bits(m.rows * w);
      for (size_t r = 0; r < m.rows; ++r)
        std::copy_n(m.f16.begin() + static_cast<ptrdiff_t>(r * m.cols + c0), w, bits.begin() + static_cast<ptrdiff_t>(r * w));
      blocks.push_back(Mat::from_f16(m.rows, w, std::move(bits)));
    } else {
      std::vector<float> values(m.rows * w);
      for (size_t r = 0; r < m.rows; ++r)
        std::copy_n(m.f32.begin() + static_cast<ptrdiff_t>(r * m.cols + c0), w, values.begin() + static_cast<ptrdiff_t>(r * w));
      blocks.push_back(Mat::from_f32(m.rows, w, std::move(values)));
    }
    if (tiled) blocks.back() = blocks.back().tiles();
  }
  return blocks;
}

// Adds the terms in block order whichever thread finished first, so the rounding is the same on
// each run. partials may be longer than needed.
void sum_blocks(std::span<const float> partials, size_t n_blocks, std::span<float> y) {
  const size_t len = y.size();
  if (n_blocks == 0 || partials.size() < mul_or_max(n_blocks, len)) contract_failed("sum_blocks: too few partials");
  std::copy_n(partials.begin(), len, y.begin());
  for (size_t k = 1; k < n_blocks; ++k) tavlin_ops::add_inplace(y, partials.subspan(k * len, len));
}

// Two layers in one pool run: the first with its bias and activation, then the second without a
// bias, which is left to the caller. Each block of hidden units goes through both layers in the
// same item, so there is no wait between the layers. hidden and partials are scratch space.
void ff_pair_par(ThreadPool& pool, const FfPair& ff, std::span<const float> x, size_t n_rows,
                 std::span<float> hidden, std::span<float> partials, std::span<float> y) {
  const Mat& w1 = *ff.in;
  const size_t n_blocks = ff.out_blocks.size(), H = w1.rows;
  if (n_blocks == 0) contract_failed("ff_pair_par: no blocks");
  // Blocks as column_blocks cuts them: all as wide as the first but the last.
  const size_t out = ff.out_blocks[0].rows, width = ff.out_blocks[0].cols;
  for (size_t k = 0; k < n_blocks; ++k)
    if (ff.out_blocks[k].rows != out || (k + 1 < n_blocks && ff.out_blocks[k].cols != width))
      contract_failed("ff_pair_par: blocks not cut by column_blocks");
  // Decides both the split and the scratch size: a few rows need one partial output for each
  // block, many rows need only one in total.
  const bool by_block = n_rows <= kMaxColumnSplitRows;
  if ((n_blocks - 1) * width + ff.out_blocks.back().cols != H || x.size() != mul_or_max(n_rows, w1.cols) || y.size() != mul_or_max(n_rows, out) ||
      hidden.size() < mul_or_max(n_rows, H) ||
      partials.size() < mul_or_max(by_block ? n_blocks * n_rows : n_rows, out) || (ff.in_bias && ff.in_bias->size() != H))
    contract_failed("ff_pair_par: input, scratch or output length does not match");
  // Rows r0 .. r1 - 1 of block k's hidden units (kept block after block,
  // each block's rows contiguous), then its term into `term`.
  auto part = [&](size_t k, size_t r0, size_t r1, std::span<float> term) {
    // Block k owns n_rows * w floats of hidden, starting at n_rows * h0. With 2 rows and width 64,
    // block 1 starts at 128 and its second row at 192, so items do not overlap.
    const size_t h0 = k * width, w = ff.out_blocks[k].cols, rows = r1 - r0;
    const std::span<float> h = hidden.subspan(n_rows * h0 + r0 * w, rows * w);
    w1.gemm_rows(h0, h0 + w, x.subspan(r0 * w1.cols, rows * w1.cols), rows, h);
    const auto bias = ff.in_bias ? std::optional<std::span<const float>>(ff.in_bias->subspan(h0, w)) : std::nullopt;
    for (size_t r = 0; r < rows; ++r) epilogue(h.subspan(r * w, w), bias, ff.act);
    ff.out_blocks[k].gemm(h, rows, term);
  };
  if (by_block) {
    const size_t len = n_rows * out;
    pool.run(n_blocks, [&](size_t k) { part(k, 0, n_rows, partials.subspan(k * len, len)); });
    sum_blocks(partials, n_blocks, y);
    return;
  }
  const size_t n_groups = (n_rows + kRowGroup - 1) / kRowGroup;
  pool.run(n_groups, [&](size_t g) {
    const size_t r0 = g * kRowGroup, r1 = std::min(n_rows, r0 + kRowGroup), len = (r1 - r0) * out;
    // Each group sums straight into its part of y and reuses one term buffer. The order is block 0
    // and then the rest, as in sum_blocks.
    const std::span<float> acc = y.subspan(r0 * out, len), term = partials.subspan(r0 * out, len);
    part(0, r0, r1, acc);
    for (size_t k = 1; k < n_blocks; ++k) {
      part(k, r0, r1, term);
      tavlin_ops::add_inplace(acc, term);
    }
  });
}

}  // namespace tavlin_tts

// ---- Loaders ----------------------------------------------------------------

namespace tavlin_tts {
namespace {

// Returns early from the enclosing loader with the tensor error.
#define TAVLIN_TRY(lhs, expr)                  \
  do {                                         \
    auto tavlin_try_ = (expr);                 \
    if (!tavlin_try_) return tavlin_try_.error(); \
    lhs = std::move(tavlin_try_).value();      \
  } while (0)

Result<std::vector<float>> vec(const SafeTensors& st, const std::string& name, uint64_t n) {
  return st.f32_vec(name, {n});
}

}  // namespace

// Half-precision tensors keep their 16-bit form in memory; other types go through f32_vec and end
// up as floats. The shape is checked first, so rows * cols matches the tensor before anything is
// allocated.
Result<Mat> mat(const SafeTensors& st, std::string_view name, uint64_t rows, uint64_t cols) {
  auto info = st.expect_shape(name, {rows, cols});
  if (!info) return info.error();
  if (info->dtype == DType::F16) {
    auto bytes = st.bytes(name);
    if (!bytes) return bytes.error();
    std::vector<uint16_t> bits(rows * cols);
    const uint8_t* p = bytes->data();
    for (size_t i = 0; i < bits.size(); ++i)
      bits[i] = static_cast<uint16_t>(p[2 * i] | (static_cast<uint16_t>(p[2 * i + 1]) << 8));
    return Mat::from_f16(rows, cols, std::move(bits));
  }
  auto values = st.f32_vec(name, {rows, cols});
  if (!values) return values.error();
  return Mat::from_f32(rows, cols, std::move(values).value());
}

Result<ConvNeXtWeights> convnext(const SafeTensors& st, std::string_view prefix, uint64_t C, uint64_t E,
                                 uint64_t K) {
  const std::string p(prefix);
  ConvNeXtWeights w;
  std::vector<float> dw;
  TAVLIN_TRY(dw, st.f32_vec(p + ".dw.weight", {C, 1, K}));
  // Reorders the taps from channel after channel to tap after tap, so the values of all channels
  // for one tap lie together. With 2 channels and 3 taps, channel 1's tap 0 moves from index 3 to
  // index 1.
  w.dw_taps.resize(K * C);
  for (uint64_t c = 0; c < C; ++c)
    for (uint64_t k = 0; k < K; ++k) w.dw_taps[k * C + c] = dw[c * K + k];
  TAVLIN_TRY(w.dw_bias, vec(st, p + ".dw.bias", C));
  TAVLIN_TRY(w.norm_weight, vec(st, p + ".norm.weight", C));
  TAVLIN_TRY(w.norm_bias, vec(st, p + ".norm.bias", C));
  TAVLIN_TRY(w.pw1, mat(st, p + ".pw1.weight", E * C, C));
  TAVLIN_TRY(w.pw1_bias, vec(st, p + ".pw1.bias", E * C));
  TAVLIN_TRY(w.pw2, mat(st, p + ".pw2.weight", C, E * C));
  TAVLIN_TRY(w.pw2_bias, vec(st, p + ".pw2.bias", C));
  TAVLIN_TRY(w.gamma, vec(st, p + ".gamma", C));
  return w;
}

// Evaluates the whole time embedding once at load: sinusoids, two linear layers with SiLU between
// them, then the norm. t is fixed by the caller, so none of these weights need to be kept.
Result<std::vector<float>> time_embed_const(const SafeTensors& st, std::string_view prefix, const LmConfig& lm,
                                            float t) {
  const std::string p(prefix);
  const uint64_t H = lm.head_dim, D = lm.head_time_dim;
  Mat fc1, fc2;
  std::vector<float> fc1_bias, fc2_bias, scale;
  TAVLIN_TRY(fc1, mat(st, p + ".fc1.weight", H, D));
  TAVLIN_TRY(fc1_bias, vec(st, p + ".fc1.bias", H));
  TAVLIN_TRY(fc2, mat(st, p + ".fc2.weight", H, H));
  TAVLIN_TRY(fc2_bias, vec(st, p + ".fc2.bias", H));
  TAVLIN_TRY(scale, vec(st, p + ".norm.scale", H));

  // Cosines fill the first half and sines the second; with an odd D the last entry stays zero.
  // Frequencies fall from 1 towards 1 / max period as i grows. At t = 0 the cosines are 1 and the
  // sines 0.
  const uint64_t half = D / 2;
  const float period_log = static_cast<float>(std::log(lm.head_time_max_period));
  std::vector<float> e(D, 0.0f);
  for (uint64_t i = 0; i < half; ++i) {
    const float f = std::exp((static_cast<float>(i) * -period_log) / static_cast<float>(half));
    const float a = f * t;
    e[i] = std::cos(a);
    e[half + i] = std::sin(a);
  }
  std::vector<float> h(H), y(H), out(H);
  fc1.gemv(e, h);
  tavlin_ops::add_inplace(h, fc1_bias);
  tavlin_ops::silu_inplace(h);
  fc2.gemv(h, y);
  tavlin_ops::add_inplace(y, fc2_bias);
  tavlin_ops::rms_norm_unbiased(y, scale, out);
  return out;
}

// The file's q, k and v blocks of rows ([3d x d], block g's head j at rows
// g d + j hd) reordered head after head: head j's rows g = 0, 1, 2 at
// 3 j hd + g hd.
Mat heads_together(const Mat& qkv, size_t hd) {
  // With d = 4 and hd = 2, rows 4 and 5 (k of head 0) move to 2 and 3, and rows 2 and 3 (q of head
  // 1) move to 6 and 7. One head's q, k and v then form a single band for gemm_rows. hd must
  // divide d, since only whole heads are copied.
  const size_t d = qkv.rows / 3, cols = qkv.cols;
  auto reorder = [&](const auto& from, auto& to) {
    for (size_t j = 0; j < d / hd; ++j)
      for (size_t g = 0; g < 3; ++g)
        std::copy_n(from.begin() + static_cast<ptrdiff_t>((g * d + j * hd) * cols), hd * cols,
                    to.begin() + static_cast<ptrdiff_t>((3 * j + g) * hd * cols));
  };
  if (qkv.dtype == DType::F16) {
    std::vector<uint16_t> bits(qkv.f16.size());
    reorder(qkv.f16, bits);
    return Mat::from_f16(qkv.rows, cols, std::move(bits));
  }
  std::vector<float> values(qkv.f32.size());
  reorder(qkv.f32, values);
  return Mat::from_f32(qkv.rows, cols, std::move(values));
}

// Tensor names and shapes follow from the config, and the first one that is missing or has the
// wrong shape ends the load with its error.
Result<FlowLm> load_lm(const SafeTensors& st, const LmConfig& lm) {
  const uint64_t d = lm.d_model, L = lm.latent_dim, F = lm.ff_mult * d, H = lm.head_dim;
  FlowLm m;
  m.layers.resize(lm.n_layers);
  for (uint64_t i = 0; i < lm.n_layers; ++i) {
    const std::string p = "lm.trunk.layers." + std::to_string(i);
    TrunkLayer& l = m.layers[i];
    TAVLIN_TRY(l.norm_attn_weight, vec(st, p + ".norm_attn.weight", d));
    TAVLIN_TRY(l.norm_attn_bias, vec(st, p + ".norm_attn.bias", d));
    Mat qkv;
    TAVLIN_TRY(qkv, mat(st, p + ".attn.qkv.weight", 3 * d, d));
    l.attn_qkv = heads_together(qkv, lm.head_width());
    Mat attn_out;
    TAVLIN_TRY(attn_out, mat(st, p + ".attn.out.weight", d, d));
    // One block for each head: block j holds the columns that take head j's output, so each head's
    // share can be computed alone and added up afterwards.
    l.attn_out_blocks = column_blocks(attn_out, lm.head_width(), /*tiled=*/true);
    TAVLIN_TRY(l.norm_ff_weight, vec(st, p + ".norm_ff.weight", d));
    TAVLIN_TRY(l.norm_ff_bias, vec(st, p + ".norm_ff.bias", d));
    // Stays in plain rows so that ff_pair_par can take bands of it; only the output side is cut
    // and tiled.
    TAVLIN_TRY(l.ff_in, mat(st, p + ".ff_in.weight", F, d));
    Mat ff_out;
    TAVLIN_TRY(ff_out, mat(st, p + ".ff_out.weight", d, F));
    l.ff_out_blocks = column_blocks(ff_out, kTrunkFfBlock, /*tiled=*/true);
  }
  HeadWeights& h = m.head;
  h.blocks.resize(lm.head_depth);
  for (uint64_t j = 0; j < lm.head_depth; ++j) {
    const std::string p = "lm.head.blocks." + std::to_string(j);
    AdaBlock& b = h.blocks[j];
    TAVLIN_TRY(b.norm_weight, vec(st, p + ".norm.weight", H));
    TAVLIN_TRY(b.norm_bias, vec(st, p + ".norm.bias", H));
    TAVLIN_TRY(b.ada, mat(st, p + ".ada.weight", 3 * H, H));
    TAVLIN_TRY(b.ada_bias, vec(st, p + ".ada.bias", 3 * H));
    TAVLIN_TRY(b.fc1, mat(st, p + ".fc1.weight", H, H));
    TAVLIN_TRY(b.fc1_bias, vec(st, p + ".fc1.bias", H));
    Mat fc2;
    TAVLIN_TRY(fc2, mat(st, p + ".fc2.weight", H, H));
    b.fc2_blocks = column_blocks(fc2, kHeadFfBlock, /*tiled=*/true);
    TAVLIN_TRY(b.fc2_bias, vec(st, p + ".fc2.bias", H));
  }
  std::vector<float> c0, c1;
  // The head uses the mean of the embeddings at t = 0 and t = 1, each made with its own weights.
  // Both are constants, so a single vector is stored.
  TAVLIN_TRY(c0, time_embed_const(st, "lm.head.time_embed.0", lm, 0.0f));
  TAVLIN_TRY(c1, time_embed_const(st, "lm.head.time_embed.1", lm, 1.0f));
  h.time_const.resize(H);
  for (uint64_t i = 0; i < H; ++i) h.time_const[i] = (c0[i] + c1[i]) * 0.5f;
  TAVLIN_TRY(h.cond_proj, mat(st, "lm.head.cond_proj.weight", H, d));
  TAVLIN_TRY(h.cond_proj_bias, vec(st, "lm.head.cond_proj.bias", H));
  TAVLIN_TRY(h.in_proj, mat(st, "lm.head.in_proj.weight", H, L));
  TAVLIN_TRY(h.in_proj_bias, vec(st, "lm.head.in_proj.bias", H));
  TAVLIN_TRY(h.out_ada, mat(st, "lm.head.out.ada.weight", 2 * H, H));
  TAVLIN_TRY(h.out_ada_bias, vec(st, "lm.head.out.ada.bias", 2 * H));
  TAVLIN_TRY(h.out_linear, mat(st, "lm.head.out.linear.weight", L, H));
  TAVLIN_TRY(h.out_linear_bias, vec(st, "lm.head.out.linear.bias", L));
  // A weight of one and a bias of zero make this norm's scale and shift do nothing; neither is
  // read from the file.
  h.final_norm_weight.assign(H, 1.0f);
  h.final_norm_bias.assign(H, 0.0f);

  // One row more than vocab_size, so the index vocab_size itself is also a valid row.
  TAVLIN_TRY(m.text_embed, mat(st, "lm.text_embed.weight", lm.vocab_size + 1, d));
  TAVLIN_TRY(m.bos_voice, vec(st, "lm.bos_voice", d));
  TAVLIN_TRY(m.voice_proj, mat(st, "lm.voice_proj.weight", d, L));
  TAVLIN_TRY(m.bos_latent, vec(st, "lm.bos_latent", L));
  TAVLIN_TRY(m.latent_in, mat(st, "lm.latent_in.weight", d, L));
  TAVLIN_TRY(m.latent_mean, vec(st, "lm.latent_mean", L));
  TAVLIN_TRY(m.latent_std, vec(st, "lm.latent_std", L));
  TAVLIN_TRY(m.out_norm_weight, vec(st, "lm.out_norm.weight", d));
  TAVLIN_TRY(m.out_norm_bias, vec(st, "lm.out_norm.bias", d));
  // Stored in the file as a 1 x d matrix but kept as a flat vector, with the one-element bias as a
  // plain float, so the logit is a dot product plus a number.
  TAVLIN_TRY(m.eos_weight, st.f32_vec("lm.eos.weight", {1, d}));
  std::vector<float> eos_bias;
  TAVLIN_TRY(eos_bias, st.f32_vec("lm.eos.bias", {1}));
  m.eos_bias = eos_bias[0];
  return m;
}

#undef TAVLIN_TRY

}  // namespace tavlin_tts
