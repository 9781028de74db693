// Kernel throughput: each vector twin (the widest this machine has) beside
// its scalar body, at the sizes the engine uses. Figures are items (values,
// multiply-adds or key rows) per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tavlin_ops/ops.h"

namespace {

namespace ops = tavlin_ops;

// Runs each kernel through one template whose flag picks the scalar reference or the dispatched
// version, so both sides share set-up, loop and item count. Fixed seeds give the two
// instantiations the same inputs, which makes their rates comparable. Inputs and output buffers
// are built before the timed loop, and the item count is set after it from the iterations run. A
// new kernel needs both registrations at the same size to yield a ratio.
std::vector<float> random_vec(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Builds finite, normal half-precision values only. The mask 0x83FF keeps the sign and the ten
// fraction bits, and the exponent field is 1 to 15, so zeros, subnormals, infinities and NaNs
// can't occur. The largest pattern, 0x3FFF, is about 1.999; the smallest magnitude is 2^-14.
std::vector<uint16_t> random_f16(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint16_t> v(n);
  for (uint16_t& h : v) h = static_cast<uint16_t>((gen() & 0x83FF) | (((gen() % 15) + 1) << 10));
  return v;
}

template <bool kReference>
void BM_dot(benchmark::State& state) {
  const size_t n = state.range(0);
  const auto a = random_vec(n, 1), b = random_vec(n, 2);
  for (auto _ : state) {
    float r = kReference ? ops::ref::dot_product_f32(a, b) : ops::dot_product_f32(a, b);
    // The sum is the call's only result, so it has to count as used or the call could be dropped.
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The row length passed equals the length of x, so one call normalises a single row of n values.
template <bool kReference>
void BM_layer_norm(benchmark::State& state) {
  const size_t n = state.range(0);
  const auto x = random_vec(n, 1), g = random_vec(n, 2), b = random_vec(n, 3);
  std::vector<float> out(n);
  for (auto _ : state) {
    if (kReference) ops::ref::layer_norm(x, g, b, 1e-5f, n, out);
    else ops::layer_norm(x, g, b, 1e-5f, n, out);
    // Nothing here reads out, so the compiler is told that memory may be observed and has to keep
    // the writes.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool kReference>
void BM_softmax(benchmark::State& state) {
  const size_t n = state.range(0);
  const auto x = random_vec(n, 1);
  std::vector<float> buf(n);
  for (auto _ : state) {
    // The kernel overwrites its input, so every iteration starts from x again; otherwise it would
    // soon be working on its own nearly uniform output. The copy falls inside the timing for both
    // versions, and as the sizes match it doesn't allocate.
    buf = x;
    if (kReference) ops::ref::softmax_row_inplace(buf, n);
    else ops::softmax_row_inplace(buf, n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool kReference>
void BM_silu(benchmark::State& state) {
  const size_t n = state.range(0);
  const auto x = random_vec(n, 1);
  std::vector<float> buf(n);
  for (auto _ : state) {
    // Restored for each pass, because repeated SiLU would shrink the values towards zero and
    // change what is being timed.
    buf = x;
    if (kReference) ops::ref::silu_inplace(buf);
    else ops::silu_inplace(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// range(0) = out rows, range(1) = in; items are multiply-adds.
template <bool kReference>
void BM_matmul_mv_f16(benchmark::State& state) {
  const size_t out = state.range(0), in = state.range(1);
  const auto x = random_vec(in, 1);
  // One weight per output and input pair: 2048 x 512 gives 1048576 values, 2 MiB in half
  // precision, and as many multiply-adds per call.
  const auto w = random_f16(out * in, 2);
  std::vector<float> y(out);
  for (auto _ : state) {
    if (kReference) ops::ref::matmul_mv_f16(x, w, y);
    else ops::matmul_mv_f16(x, w, y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * out * in);
}

// The same product with single-precision weights, so the matrix takes twice the bytes: 4 MiB at
// 2048 x 512.
template <bool kReference>
void BM_matmul_mv_f32(benchmark::State& state) {
  const size_t out = state.range(0), in = state.range(1);
  const auto x = random_vec(in, 1), w = random_vec(out * in, 2);
  std::vector<float> y(out);
  for (auto _ : state) {
    if (kReference) ops::ref::matmul_mv(x, w, y);
    else ops::matmul_mv(x, w, y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * out * in);
}

// Four input frames: the prefill and multi-frame decoder case.
template <bool kReference>
void BM_matmul_mm_f16_4frames(benchmark::State& state) {
  const size_t out = state.range(0), in = state.range(1), frames = 4;
  const auto x = random_vec(frames * in, 1);
  const auto w = random_f16(out * in, 2);
  // Each frame has its own output row: with 512 inputs and 2048 outputs, x holds 2048 values and y
  // 8192, for 4194304 multiply-adds per call.
  std::vector<float> y(frames * out);
  for (auto _ : state) {
    if (kReference) ops::ref::matmul_mm_f16(x, w, frames, in, out, y);
    else ops::matmul_mm_f16(x, w, frames, in, out, y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames * out * in);
}

// Column tiles, two frames (the language model's two guidance streams);
// range(0) = out, range(1) = in (the second matrix of a split product).
template <bool kReference>
void BM_matmul_tiles_f16_2frames(benchmark::State& state) {
  const size_t out = state.range(0), in = state.range(1), frames = 2;
  const auto x = random_vec(frames * in, 1);
  const auto w = random_f16(out * in, 2);
  std::vector<uint16_t> wt(out * in);
  // Repacked once, before timing, so the figure covers the product alone. Both versions read the
  // tiled copy, not w, and wt has exactly out * in values, with no room for padding.
  ops::to_tiles_f16(w, out, in, wt);
  std::vector<float> y(frames * out);
  for (auto _ : state) {
    if (kReference) ops::ref::matmul_tiles_f16(x, wt, frames, in, out, y);
    else ops::matmul_tiles_f16(x, wt, frames, in, out, y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames * out * in);
}

// One query row over range(0) cached rows of 64 values; items are key rows.
template <bool kReference>
void BM_attend_row(benchmark::State& state) {
  const size_t T = state.range(0), hd = 64;
  // Keys and values are T rows of hd floats each, 14080 apiece at T = 220. The scale 0.125 passed
  // below is 1 / sqrt(64), so it has to change along with hd.
  const auto q = random_vec(hd, 1), keys = random_vec(T * hd, 2), values = random_vec(T * hd, 3);
  std::vector<float> scores(T), out(hd);
  for (auto _ : state) {
    if (kReference) ops::ref::attend_row(q, keys, values, T, 0.125f, scores, out);
    else ops::attend_row(q, keys, values, T, 0.125f, scores, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * T);
}

BENCHMARK(BM_dot<false>)->Name("dot_f32_twin")->Arg(1024);
BENCHMARK(BM_dot<true>)->Name("dot_f32_scalar")->Arg(1024);
BENCHMARK(BM_layer_norm<false>)->Name("layer_norm_twin")->Arg(1024);
BENCHMARK(BM_layer_norm<true>)->Name("layer_norm_scalar")->Arg(1024);
BENCHMARK(BM_softmax<false>)->Name("softmax_twin")->Arg(1024);
BENCHMARK(BM_softmax<true>)->Name("softmax_scalar")->Arg(1024);
BENCHMARK(BM_silu<false>)->Name("silu_twin")->Arg(4096);
BENCHMARK(BM_silu<true>)->Name("silu_scalar")->Arg(4096);
// Only the twin also runs at 512 x 2048; the scalar body has just the first shape, so that is the
// one to compare.
BENCHMARK(BM_matmul_mv_f16<false>)->Name("matmul_mv_f16_twin")->Args({2048, 512})->Args({512, 2048});
BENCHMARK(BM_matmul_mv_f16<true>)->Name("matmul_mv_f16_scalar")->Args({2048, 512});
BENCHMARK(BM_matmul_mv_f32<false>)->Name("matmul_mv_f32_twin")->Args({2048, 512});
BENCHMARK(BM_matmul_mv_f32<true>)->Name("matmul_mv_f32_scalar")->Args({2048, 512});
BENCHMARK(BM_matmul_mm_f16_4frames<false>)->Name("matmul_mm_f16_4frames_twin")->Args({2048, 512});
BENCHMARK(BM_matmul_mm_f16_4frames<true>)->Name("matmul_mm_f16_4frames_scalar")->Args({2048, 512});
// At 512 x 256 with two frames, one call counts 262144 multiply-adds.
BENCHMARK(BM_matmul_tiles_f16_2frames<false>)->Name("matmul_tiles_f16_2frames_twin")->Args({512, 256});
BENCHMARK(BM_matmul_tiles_f16_2frames<true>)->Name("matmul_tiles_f16_2frames_scalar")->Args({512, 256});
BENCHMARK(BM_attend_row<false>)->Name("attend_row_twin")->Arg(220);
BENCHMARK(BM_attend_row<true>)->Name("attend_row_scalar")->Arg(220);

}  // namespace

// Expands to main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
