// Speed of the Tavlin engine on a synthetic model of the real dimensions
// (generated here, about 83 MB of half-precision matrices): prefill time,
// per-step time (median and 95th percentile over four sentences) and the
// real-time factor (compute seconds per audio second) at 1, 2 and 4
// threads, each beside its bandwidth floor: the weight bytes one step reads
// divided by the machine's read bandwidth with as many threads, per audio
// second.
//
// Plain it is an ordinary Google Benchmark program; with --bench_lines it
// prints "BENCH <name> <value> <unit>" lines (bench/tavlin_session.bench.sh).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pool.h"
#include "prof.h"
#include "read_bandwidth.h"
#include "session.h"
#include "test_model.h"

namespace {

using namespace tavlin_tts;
using Clock = std::chrono::steady_clock;

const char* kText =
    "The lighthouse keeper climbed the narrow stairs every evening, counting each step as the storm "
    "gathered over the grey and restless sea.";
constexpr size_t kSteps = 60;

struct Loaded {
  Tavlin model;
  VoiceLatents voice;
};

Loaded& loaded() {
  static Loaded* l = [] {
    auto files = test_files::make_model_files(test_files::ModelSize::Real, 1, /*f16_matrices=*/true);
    auto st = SafeTensors::from_bytes(std::move(files.weights));
    auto tok = Tokenizer::from_model_bytes(files.tokenizer);
    auto voice = VoiceLatents::from_npy_bytes(files.voices[0]);
    if (!st || !tok || !voice) std::abort();
    // Every measurement names its thread count; "automatic" is never used.
    auto model = Tavlin::from_parts(std::move(st).value(), std::move(tok).value(), 1);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().display().c_str());
      std::abort();
    }
    return new Loaded{std::move(model).value(), std::move(voice).value()};
  }();
  return *l;
}

SessionParams params(size_t threads) {
  SessionParams p;  // the read-aloud service's values, never ending early
  p.threads = threads;
  p.end_threshold = 1e30f;
  return p;
}

double audio_seconds_per_step() {
  const Model& m = loaded().model.model();
  return static_cast<double>(m.config.samples_per_step()) / m.sample_rate;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double measure_prefill_ms(size_t threads, int repeats) {
  auto s = Session::create(loaded().model, loaded().voice, params(threads));
  if (!s || !s->prime(kText)) std::abort();  // warm
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    if (!s->prime(kText)) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median_of(std::move(ms));
}

struct StepStats {
  double median_ms = 0, p95_ms = 0, mean_ms = 0;
  // With a bandwidth probe after each sentence: the median of the probes
  // (bytes per second) and of each sentence's median step over the floor
  // its own probe gives.
  double bandwidth = 0, over_floor = 0;
};

// The steps of kSessions sentences of kSteps steps each: a 95th percentile
// of one sentence's 60 steps is its third-slowest step, too few to be steady.
constexpr size_t kSessions = 4;

// `floor_bytes` > 0 probes the read bandwidth with as many threads after
// each sentence: the machine's bandwidth drifts by a fifth within seconds
// here, so a floor measured apart from the steps says little about them.
StepStats measure_steps(size_t threads, double floor_bytes = 0) {
  std::vector<double> ms, bandwidths, ratios;
  for (size_t k = 0; k < kSessions; ++k) {
    auto s = Session::create(loaded().model, loaded().voice, params(threads));
    if (!s || !s->prime(kText)) std::abort();
    s->step();
    std::vector<double> sentence;
    for (size_t i = 0; i < kSteps; ++i) {
      const auto t0 = Clock::now();
      if (!s->step()) std::abort();
      sentence.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    ms.insert(ms.end(), sentence.begin(), sentence.end());
    if (floor_bytes > 0) {
      const double bw = bench_read::best_bandwidth(static_cast<unsigned>(threads), 3);
      bandwidths.push_back(bw);
      ratios.push_back(median_of(sentence) / (floor_bytes / bw * 1e3));
    }
  }
  StepStats r;
  for (double x : ms) r.mean_ms += x / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  r.median_ms = ms[ms.size() / 2];
  r.p95_ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  if (floor_bytes > 0) {
    r.bandwidth = median_of(bandwidths);
    r.over_floor = median_of(ratios);
  }
  return r;
}

// Bytes of the weight matrices one step reads (the prefix-only tables and
// the load-time time embeddings excluded).
double step_weight_bytes() {
  const Model& m = loaded().model.model();
  auto bytes = [](const Mat& w) {
    return static_cast<double>(w.rows * w.cols) * (w.dtype == DType::F16 ? 2.0 : 4.0);
  };
  auto all = [&](const std::vector<Mat>& blocks) {
    double sum = 0;
    for (const Mat& w : blocks) sum += bytes(w);
    return sum;
  };
  double b = bytes(m.lm.latent_in);
  for (const TrunkLayer& l : m.lm.layers)
    b += bytes(l.attn_qkv) + all(l.attn_out_blocks) + bytes(l.ff_in) + all(l.ff_out_blocks);
  const HeadWeights& h = m.lm.head;
  b += bytes(h.cond_proj) + bytes(h.in_proj) + bytes(h.out_ada) + bytes(h.out_linear);
  for (const AdaBlock& a : h.blocks) b += bytes(a.ada) + bytes(a.fc1) + all(a.fc2_blocks);
  const VocosDecoder& d = m.decoder;
  b += bytes(d.in_proj) + bytes(d.up_proj) + bytes(d.head);
  for (const auto* list : {&d.low, &d.high})
    for (const ConvNeXtWeights& c : *list) b += bytes(c.pw1) + bytes(c.pw2);
  return b;
}

void BM_prefill(benchmark::State& state) {
  const size_t threads = static_cast<size_t>(state.range(0));
  for (auto _ : state) state.SetIterationTime(measure_prefill_ms(threads, 3) / 1e3);
}

void BM_step(benchmark::State& state) {
  const size_t threads = static_cast<size_t>(state.range(0));
  StepStats s;
  for (auto _ : state) {
    s = measure_steps(threads);
    state.SetIterationTime(s.median_ms / 1e3);
  }
  state.counters["median_ms"] = s.median_ms;
  state.counters["p95_ms"] = s.p95_ms;
  state.counters["rtf"] = s.median_ms / 1e3 / audio_seconds_per_step();
}

BENCHMARK(BM_prefill)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Per thread count: the step figures, the machine's read bandwidth with as
// many threads (probed after each sentence), the floor it implies (the
// step's weight bytes at that bandwidth) and the step's median over that
// floor, sentence by sentence.
void print_lines() {
  const double audio = audio_seconds_per_step();
  std::printf("BENCH tavlin_prefill_ms %.2f ms\n", measure_prefill_ms(4, 5));
  std::printf("BENCH tavlin_prefill_ms_1t %.2f ms\n", measure_prefill_ms(1, 3));
  const double bytes = step_weight_bytes();
  std::printf("BENCH tavlin_step_weight_mb %.2f MB\n", bytes / 1e6);
  for (unsigned t : {1u, 2u, 4u}) {
    const StepStats s = measure_steps(t, bytes);
    const double bw = s.bandwidth, floor_ms = bytes / bw * 1e3;
    const std::string suffix = t == 4 ? "" : "_" + std::to_string(t) + "t";
    std::printf("BENCH tavlin_step_ms_%ut %.3f ms\n", t, s.median_ms);
    std::printf("BENCH tavlin_step_p95_ms_%ut %.3f ms\n", t, s.p95_ms);
    std::printf("BENCH tavlin_step_p95_over_median_%ut %.2f x\n", t, s.p95_ms / s.median_ms);
    std::printf("BENCH tavlin_rtf_%ut %.4f x\n", t, s.median_ms / 1e3 / audio);
    std::printf("BENCH tavlin_read_bandwidth_gbps_%ut %.2f GB/s\n", t, bw / 1e9);
    std::printf("BENCH tavlin_floor_rtf%s %.4f x\n", suffix.c_str(), floor_ms / 1e3 / audio);
    std::printf("BENCH tavlin_step_over_floor_%ut %.2f x\n", t, s.over_floor);
  }
}

// FNV-1a of the samples of 40 steps: a quick check that a speed change left
// the output bits alone (compare before and after, and across threads).
void print_digest(size_t threads) {
  auto s = Session::create(loaded().model, loaded().voice, params(threads));
  if (!s || !s->prime(kText)) std::abort();
  uint64_t h = 1469598103934665603u;
  for (int i = 0; i < 40; ++i) {
    const auto chunk = s->step();
    if (!chunk) std::abort();
    for (float v : *chunk) {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211u;
    }
  }
  std::printf("DIGEST threads %zu %016llx\n", threads, static_cast<unsigned long long>(h));
}

// The samples of the same 40 steps as raw little-endian floats, to measure
// how far a change that moves the output bits moved the output.
void write_samples(size_t threads, const char* path) {
  auto s = Session::create(loaded().model, loaded().voice, params(threads));
  if (!s || !s->prime(kText)) std::abort();
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  for (int i = 0; i < 40; ++i) {
    const auto chunk = s->step();
    if (!chunk) std::abort();
    std::fwrite(chunk->data(), sizeof(float), chunk->size(), f);
  }
  std::fclose(f);
}

// Median and best per-step CPU time of the calling thread, one-thread pool:
// a comparison that survives a machine busy with other work better than
// wall time does (it still counts the memory stalls others cause).
void print_cpu_steps() {
  auto s = Session::create(loaded().model, loaded().voice, params(1));
  if (!s || !s->prime(kText)) std::abort();
  s->step();
  auto cpu_ms = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  std::vector<double> ms;
  for (size_t i = 0; i < kSteps; ++i) {
    const double t0 = cpu_ms();
    if (!s->step()) std::abort();
    ms.push_back(cpu_ms() - t0);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("CPU step_ms_1t median %.3f best %.3f\n", ms[ms.size() / 2], ms[0]);
}

#ifdef TAVLIN_PROFILE
// Per-piece step times from the profiling build (-DTAVLIN_PROFILE).
void print_profile(size_t threads) {
  auto s = Session::create(loaded().model, loaded().voice, params(threads));
  if (!s || !s->prime(kText)) std::abort();
  for (int i = 0; i < 5; ++i) s->step();
  prof::reset();
  for (size_t i = 0; i < kSteps; ++i)
    if (!s->step()) std::abort();
  std::printf("PROF threads %zu\n", threads);
  prof::report(static_cast<double>(kSteps));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // --step_ms T: median and 95th-percentile step time at T threads only
  // (quick alternating comparisons of two builds).
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--step_ms") == 0) {
      const size_t threads = static_cast<size_t>(std::atoi(argv[i + 1]));
      const StepStats s = measure_steps(threads);
      std::printf("STEP threads %zu median %.3f ms p95 %.3f ms\n", threads, s.median_ms, s.p95_ms);
      return 0;
    }
  // --samples FILE: the digest's samples, raw, at 1 thread.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--samples") == 0) {
      write_samples(1, argv[i + 1]);
      return 0;
    }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--cpu_steps") == 0) {
      print_cpu_steps();
      return 0;
    }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--digest") == 0) {
      if (i + 1 < argc) {
        print_digest(static_cast<size_t>(std::atoi(argv[i + 1])));
      } else {
        for (size_t t : {1, 4}) print_digest(t);
      }
      return 0;
    }
#ifdef TAVLIN_PROFILE
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--profile") == 0) {
      print_profile(static_cast<size_t>(std::atoi(argv[i + 1])));
      return 0;
    }
#endif
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--bench_lines") == 0) {
      print_lines();
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
