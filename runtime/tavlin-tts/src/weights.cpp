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

size_t mul_or_max(size_t a, size_t b) {
  size_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// Column chunk of the per-step path and the stack buffer it may need.
constexpr size_t kChunkCols = 32;
constexpr size_t kMaxColumnSplitRows = 8;
constexpr size_t kRowGroup = 4;
constexpr size_t kInlineMacs = 0x7FFF;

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

void gelu_tanh_inplace(std::span<float> x) {
  for (float& v : x) {
    const float h = v * 0.5f;
    v = (std::tanh((((0.044715f * v) * v) * v + v) * 0.7978846f) + 1.0f) * h;
  }
}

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

void Mat::gemv(std::span<const float> x, std::span<float> y) const {
  gemm_rows(0, rows, x, 1, y);
}

void Mat::gemm(std::span<const float> x, size_t n_rows, std::span<float> y) const {
  gemm_rows(0, rows, x, n_rows, y);
}

void Mat::gemm_rows(size_t start, size_t end, std::span<const float> x, size_t n_rows,
                    std::span<float> y) const {
  if (start > end || end > rows) contract_failed("Mat::gemm_rows: weight rows out of range");
  const size_t width = end - start;
  if (x.size() != mul_or_max(n_rows, cols) || y.size() != mul_or_max(n_rows, width))
    contract_failed("Mat::gemm_rows: input or output length does not match");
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

void Mat::gemm_par(ThreadPool& pool, std::span<const float> x, size_t n_rows,
                   std::span<float> y, std::optional<std::span<const float>> bias,
                   Act act) const {
  const size_t out = rows;
  if (x.size() != mul_or_max(n_rows, cols) || y.size() != mul_or_max(n_rows, out))
    contract_failed("Mat::gemm_par: input or output length does not match");
  if (bias && bias->size() != out) contract_failed("Mat::gemm_par: bias length is not rows");

  if (pool.threads() == 1 || mul_or_max(mul_or_max(n_rows, cols), out) <= kInlineMacs) {
    gemm(x, n_rows, y);
    for (size_t r = 0; r < n_rows; ++r) epilogue(y.subspan(r * out, out), bias, act);
    return;
  }

  if (n_rows <= kMaxColumnSplitRows) {
    // Each item reads a disjoint band of weight rows once.
    const size_t n_chunks = (out + kChunkCols - 1) / kChunkCols;
    pool.run(n_chunks, [&](size_t k) {
      const size_t c0 = k * kChunkCols;
      const size_t c1 = std::min(out, c0 + kChunkCols);
      const size_t chunk = c1 - c0;
      const auto chunk_bias =
          bias ? std::optional<std::span<const float>>(bias->subspan(c0, chunk)) : std::nullopt;
      if (n_rows == 1) {
        gemm_rows(c0, c1, x, 1, y.subspan(c0, chunk));
      } else {
        float local[kMaxColumnSplitRows * kChunkCols];
        gemm_rows(c0, c1, x, n_rows, std::span<float>(local, n_rows * chunk));
        for (size_t r = 0; r < n_rows; ++r)
          std::copy_n(local + r * chunk, chunk, y.begin() + r * out + c0);
      }
      for (size_t r = 0; r < n_rows; ++r)
        epilogue(y.subspan(r * out + c0, chunk), chunk_bias, act);
    });
    return;
  }

  const size_t n_groups = (n_rows + kRowGroup - 1) / kRowGroup;
  pool.run(n_groups, [&](size_t k) {
    const size_t r0 = k * kRowGroup;
    const size_t r1 = std::min(n_rows, r0 + kRowGroup);
    gemm(x.subspan(r0 * cols, (r1 - r0) * cols), r1 - r0,
         y.subspan(r0 * out, (r1 - r0) * out));
    for (size_t r = r0; r < r1; ++r) epilogue(y.subspan(r * out, out), bias, act);
  });
}

}  // namespace tavlin_tts
