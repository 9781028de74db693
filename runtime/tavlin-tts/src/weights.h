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

namespace tavlin_tts {

enum class DType : uint8_t { F16, F32 };

// Activation applied after the bias by `gemm_par`. A byte outside the named
// values behaves like Gelu.
enum class Act : uint8_t { None = 0, Gelu = 1, GeluTanh = 2, Silu = 3 };

struct Mat {
  DType dtype = DType::F32;
  size_t rows = 0;  // output features
  size_t cols = 0;  // input features
  std::vector<uint16_t> f16;  // rows * cols when dtype is F16
  std::vector<float> f32;     // rows * cols when dtype is F32

  static Mat from_f16(size_t rows, size_t cols, std::vector<uint16_t> data);
  static Mat from_f32(size_t rows, size_t cols, std::vector<float> data);

  // y [rows] = W x, x of cols values.
  void gemv(std::span<const float> x, std::span<float> y) const;
  // y [n_rows x rows] = x [n_rows x cols] W^T.
  void gemm(std::span<const float> x, size_t n_rows, std::span<float> y) const;
  // Weight rows start .. end - 1 only: y is [n_rows x (end - start)].
  void gemm_rows(size_t start, size_t end, std::span<const float> x, size_t n_rows,
                 std::span<float> y) const;
  // y = x W^T on the pool, then per output row y += bias (when given, rows
  // values) and the activation. Products of at most 32767 multiply-adds and
  // one-thread pools stay on the caller; up to 8 input rows split by chunks
  // of 32 output columns, more by groups of 4 input rows.
  void gemm_par(ThreadPool& pool, std::span<const float> x, size_t n_rows,
                std::span<float> y, std::optional<std::span<const float>> bias,
                Act act) const;
};

// Tanh-approximated GELU in place (the GeluTanh epilogue).
void gelu_tanh_inplace(std::span<float> x);

}  // namespace tavlin_tts
