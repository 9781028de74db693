// Half-precision matrix-vector throughput of Mat::gemm_par at 1 and 4
// threads: at the model's shapes in cache and streamed from memory (copies
// used in turn), and on a 256 MiB matrix that has to stream from memory, beside the machine's read bandwidth (a vectorised
// read of 1 GiB) and OpenBLAS sgemv on the same shape in single precision.
//
// Run plain it is an ordinary Google Benchmark program. With --bench_lines it
// prints the headline figures as "BENCH <name> <value> <unit>" instead
// (bench/tavlin_gemv.bench.sh does that for `make bench`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pool.h"
#include "read_bandwidth.h"
#include "tavlin_ops/ops.h"
#include "weights.h"

#ifdef PELIO_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

using tavlin_tts::Act;
using tavlin_tts::Mat;
using tavlin_tts::ThreadPool;

// The engine's matrices: feed-forward in and out, attention q/k/v, the
// decoder's pointwise pair.
constexpr std::pair<int, int> kEngineShapes[] = {{2048, 512}, {512, 2048}, {1536, 512}, {1152, 384}, {384, 1152}};

// 8192 x 16384 binary16 = 256 MiB.
constexpr size_t kLargeOut = 8192;
constexpr size_t kLargeIn = 16384;

uint64_t g_state = 0x9E3779B97F4A7C15ULL;
uint32_t next_random() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return static_cast<uint32_t>(g_state >> 16);
}

Mat make_f16(size_t out, size_t in) {
  std::vector<uint16_t> bits(out * in);
  // Finite patterns of magnitude below 2, signs mixed.
  for (uint16_t& b : bits) {
    const uint32_t r = next_random();
    b = static_cast<uint16_t>((r & 0x83FF) | ((1 + (r >> 16) % 15) << 10));
  }
  return Mat::from_f16(out, in, std::move(bits));
}

std::vector<float> make_vec(size_t n) {
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(next_random() % 2001) / 1000.0f - 1.0f;
  return v;
}

const Mat& large_f16() {
  static const Mat m = make_f16(kLargeOut, kLargeIn);
  return m;
}

void BM_read_bandwidth(benchmark::State& state) {
  if (!tavlin_ops::cpu_features().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  ThreadPool pool(static_cast<unsigned>(state.range(0)));
  std::vector<float> sums;
  bench_read::read_once(pool, sums);  // pages touched, pool warm
  for (auto _ : state) benchmark::DoNotOptimize(bench_read::read_once(pool, sums));
  state.counters["GBps"] =
      benchmark::Counter(bench_read::kBytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

// Copies of one shape filling kColdBytes, used in turn, so that every
// product reads its weights from memory as the engine's step does (its 75 MB
// of weights pass through the caches once per step).
constexpr size_t kColdBytes = size_t{256} << 20;
const std::vector<Mat>& cold_copies(size_t out, size_t in) {
  static std::map<std::pair<size_t, size_t>, std::vector<Mat>> copies;
  auto& v = copies[{out, in}];
  if (v.empty()) {
    const size_t n = (kColdBytes + out * in * 2 - 1) / (out * in * 2);
    for (size_t k = 0; k < n; ++k) v.push_back(make_f16(out, in));
  }
  return v;
}

// range(0) threads, range(1) out, range(2) in, range(3) 1 for cold weights.
void BM_gemv_f16(benchmark::State& state) {
  ThreadPool pool(static_cast<unsigned>(state.range(0)));
  const size_t out = state.range(1), in = state.range(2);
  static std::map<std::pair<size_t, size_t>, std::unique_ptr<Mat>> small;
  std::span<const Mat> mats;
  if (out == kLargeOut && in == kLargeIn) {
    mats = std::span<const Mat>(&large_f16(), 1);
  } else if (state.range(3) != 0) {
    mats = cold_copies(out, in);
  } else {
    auto& slot = small[{out, in}];
    if (!slot) slot = std::make_unique<Mat>(make_f16(out, in));
    mats = std::span<const Mat>(slot.get(), 1);
  }
  const auto x = make_vec(in);
  std::vector<float> y(out);
  size_t next = 0;
  for (auto _ : state) {
    mats[next].gemm_par(pool, x, 1, y, std::nullopt, Act::None);
    next = next + 1 == mats.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(y.data());
  }
  const double macs = static_cast<double>(out) * in;
  state.counters["GBps"] = benchmark::Counter(macs * 2 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["GMACs"] = benchmark::Counter(macs / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

// Hand-off cost: one job of 64 empty items.
void BM_pool_run_empty(benchmark::State& state) {
  ThreadPool pool(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) pool.run(64, [](size_t i) { benchmark::DoNotOptimize(i); });
}

#ifdef PELIO_HAVE_OPENBLAS
void BM_openblas_sgemv(benchmark::State& state) {
  openblas_set_num_threads(static_cast<int>(state.range(0)));
  const size_t out = state.range(1), in = state.range(2);
  static std::vector<float> w;
  if (w.size() != out * in) w = make_vec(out * in);
  const auto x = make_vec(in);
  std::vector<float> y(out);
  for (auto _ : state) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(out), static_cast<int>(in), 1.0f,
                w.data(), static_cast<int>(in), x.data(), 1, 0.0f, y.data(), 1);
    benchmark::DoNotOptimize(y.data());
  }
  const double macs = static_cast<double>(out) * in;
  state.counters["GBps"] = benchmark::Counter(macs * 4 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["GMACs"] = benchmark::Counter(macs / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
#endif

void register_all() {
  for (int threads : {1, 4}) {
    const std::string t = "_" + std::to_string(threads) + "t";
    benchmark::RegisterBenchmark(("pool_run_64_empty" + t).c_str(), BM_pool_run_empty)
        ->Args({threads})->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("read_bandwidth" + t).c_str(), BM_read_bandwidth)
        ->Args({threads})->UseRealTime()->Unit(benchmark::kMillisecond);
    for (auto [out, in] : {std::pair<int, int>{2048, 512}, {512, 2048}}) {
      const std::string shape = "_" + std::to_string(out) + "x" + std::to_string(in);
      benchmark::RegisterBenchmark(("gemv_f16" + shape + t).c_str(), BM_gemv_f16)
          ->Args({threads, out, in, 0})->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
    for (auto [out, in] : kEngineShapes) {
      const std::string shape = "_" + std::to_string(out) + "x" + std::to_string(in);
      benchmark::RegisterBenchmark(("gemv_f16_cold" + shape + t).c_str(), BM_gemv_f16)
          ->Args({threads, out, in, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("gemv_f16_large" + t).c_str(), BM_gemv_f16)
        ->Args({threads, static_cast<int>(kLargeOut), static_cast<int>(kLargeIn), 0})
        ->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef PELIO_HAVE_OPENBLAS
    benchmark::RegisterBenchmark(("openblas_sgemv_large" + t).c_str(), BM_openblas_sgemv)
        ->Args({threads, static_cast<int>(kLargeOut), static_cast<int>(kLargeIn)})
        ->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
  }
}

// The product on the large matrix beside the read probe, measured in pairs:
// one pass of the probe (1 GiB), then as many products as read the same
// bytes, round after round. The machine's bandwidth drifts by a fifth from
// one second to the next here (a shared host), so a share taken from two
// figures measured seconds apart says more about the drift than about the
// product; within a round both see the same machine.
constexpr int kPairedRounds = 25;

struct PairedShare {
  double read_gbps = 0, gemv_gbps = 0, share = 0;  // medians over the rounds
};

PairedShare paired_share(unsigned threads, int rounds) {
  using Clock = std::chrono::steady_clock;
  ThreadPool pool(threads);
  const Mat& m = large_f16();
  const auto x = make_vec(kLargeIn);
  std::vector<float> y(kLargeOut), sums;
  const double product_bytes = static_cast<double>(kLargeOut) * kLargeIn * 2;
  const int products = static_cast<int>(bench_read::kBytes / product_bytes);
  bench_read::read_once(pool, sums);
  m.gemm_par(pool, x, 1, y, std::nullopt, Act::None);
  std::vector<double> read, gemv, ratio;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(bench_read::read_once(pool, sums));
    const double read_s = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    for (int k = 0; k < products; ++k) {
      m.gemm_par(pool, x, 1, y, std::nullopt, Act::None);
      benchmark::DoNotOptimize(y.data());
    }
    const double gemv_s = std::chrono::duration<double>(Clock::now() - t0).count();
    read.push_back(bench_read::kBytes / read_s / 1e9);
    gemv.push_back(products * product_bytes / gemv_s / 1e9);
    ratio.push_back(gemv.back() / read.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(read), median(gemv), median(ratio)};
}

// Collects each benchmark's counters by its registered name.
class CollectReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters) figures[run.run_name.function_name][name] = counter.value;
    }
  }
  std::map<std::string, std::map<std::string, double>> figures;
};

}  // namespace

int main(int argc, char** argv) {
  bool lines = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bench_lines") == 0) lines = true;
    else args.push_back(argv[i]);
  }
  // The paired rounds measure the probe and the large product for the lines;
  // their own benchmarks would only take the time again.
  char skip_paired[] = "--benchmark_filter=-(read_bandwidth|gemv_f16_large)";
  const bool filtered = std::any_of(args.begin(), args.end(),
                                    [](const char* a) { return std::strncmp(a, "--benchmark_filter", 18) == 0; });
  if (lines && !filtered) args.push_back(skip_paired);
  int n_args = static_cast<int>(args.size());
  benchmark::Initialize(&n_args, args.data());
  register_all();
  if (!lines) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  CollectReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& f = reporter.figures;
  auto get = [&](const std::string& bench, const std::string& counter) -> double {
    auto b = f.find(bench);
    if (b == f.end()) return -1;
    auto c = b->second.find(counter);
    return c == b->second.end() ? -1 : c->second;
  };
  for (const char* t : {"4t", "1t"}) {
    const std::string s = t;
    const std::string suffix = s == "4t" ? "" : "_1t";
    const PairedShare paired = paired_share(s == "4t" ? 4 : 1, kPairedRounds);
    const double gbps = paired.gemv_gbps, gmacs = gbps / 2;
    const double blas = get("openblas_sgemv_large_" + s, "GMACs");
    std::printf("BENCH read_bandwidth_gbps%s %.2f GB/s\n", suffix.c_str(), paired.read_gbps);
    std::printf("BENCH gemv_f16_gbps_%s %.2f GB/s\n", t, gbps);
    std::printf("BENCH gemv_f16_gmacs_%s %.2f GMAC/s\n", t, gmacs);
    if (blas > 0) {
      std::printf("BENCH openblas_sgemv_gmacs_%s %.2f GMAC/s\n", t, blas);
      std::printf("BENCH gemv_f16_vs_openblas_%s %.2f x\n", t, gmacs / blas);
    }
    std::printf("BENCH gemv_f16_bandwidth_share_%s %.1f %%\n", t, 100 * paired.share);
    for (const char* shape : {"2048x512", "512x2048"}) {
      const std::string name = std::string("gemv_f16_") + shape + "_" + s;
      std::printf("BENCH gemv_f16_gmacs_%s_%s %.2f GMAC/s\n", t, shape, get(name, "GMACs"));
    }
    // The engine's shapes with their weights coming from memory, and how
    // far their bytes per second stay below the large matrix's.
    for (auto [out, in] : kEngineShapes) {
      const std::string shape = std::to_string(out) + "x" + std::to_string(in);
      const double cold = get("gemv_f16_cold_" + shape + "_" + s, "GBps");
      std::printf("BENCH gemv_f16_cold_gbps_%s_%s %.2f GB/s\n", t, shape.c_str(), cold);
      if (cold > 0 && gbps > 0)
        std::printf("BENCH gemv_f16_large_over_cold_%s_%s %.2f x\n", t, shape.c_str(), gbps / cold);
    }
  }
  return 0;
}
