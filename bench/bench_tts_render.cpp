// Cache-hit renders of a 5-second sentence at rates 1 and 2 (goal: under 1 ms
// and under 5 ms), and the speed-up's cost per second of audio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "read_aloud/store/catalog.h"
#include "read_aloud/render.h"
#include "read_aloud/speed.h"
#include "read_aloud/state.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::read_aloud;

constexpr uint32_t kRate = 24000;

// A voiced-like signal: a 140 Hz tone with two harmonics.
std::vector<float> voice(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    // The amplitudes add up to 0.7, so no sample leaves -1..1 before samples_to_i16 converts it.
    out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 140 * t) +
                                0.2 * std::sin(2 * std::numbers::pi * 280 * t) +
                                0.1 * std::sin(2 * std::numbers::pi * 420 * t));
  }
  return out;
}

class ToneEngine : public TtsEngine {
 public:
  pelio::Result<SynthesizedAudio> create(std::string_view, int32_t,
                                         const CancellationCheck&) override {
    // 5 * 24000 = 120000 samples, whatever the text or its length.
    return SynthesizedAudio{voice(5 * kRate), kRate};
  }
};

struct Store {
  fs::path base;
  Store() {
    std::string tmpl = (fs::temp_directory_path() / "pelio-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a mutable string; base copies the
    // path before tmpl goes away.
    base = mkdtemp(tmpl.data());
    fs::path dir = get_model_dir(base, TtsModelId::TavlinEn35m);
    fs::create_directories(dir);
    for (const char* f : {"tavlin-en-35m.fp16.safetensors", "tokenizer.model", "tavlin-en-f1.npy",
                          "tavlin-en-m1.npy", "WEIGHTS_LICENSE.md"})
      std::ofstream(dir / f) << f;
  }
  ~Store() { fs::remove_all(base); }
};

// The store is declared before the state, whose callback refers to it, so the state is destroyed
// first and the directory is removed last.
void render_cache_hit(benchmark::State& bench, double rate) {
  Store store;
  TtsState state(
      [](TtsModelId, const fs::path&) -> pelio::Result<std::unique_ptr<TtsEngine>> {
        return std::unique_ptr<TtsEngine>(std::make_unique<ToneEngine>());
      },
      [&] { return pelio::Result<fs::path>(store.base); });
  RenderSentenceRequest request;
  request.text = "A sentence of about five seconds, read aloud.";
  request.playback_rate = rate;
  if (!render_tts_sentence_blocking(state, request)) bench.SkipWithError("first render failed");
  for (auto _ : bench) {
    auto frame = render_tts_sentence_blocking(state, request);
    // Byte 17 of the frame must be 1 for a hit; anything else marks the run as failed, so a slow
    // miss can't pass as a cached figure.
    if (!frame || (*frame)[17] != 1) bench.SkipWithError("not a cache hit");
    benchmark::DoNotOptimize(frame);
  }
}

void render_cache_hit_ms_1x(benchmark::State& bench) { render_cache_hit(bench, 1.0); }
void render_cache_hit_ms_2x(benchmark::State& bench) { render_cache_hit(bench, 2.0); }

void speedup_ms_per_audio_second(benchmark::State& bench, double rate) {
  // Exactly one second of audio, converted outside the loop, so the time per iteration reads
  // directly as cost per audio second.
  std::vector<int16_t> samples = samples_to_i16(voice(kRate));
  for (auto _ : bench) {
    auto out = pelio::read_aloud::speed::prepare_for_playback(samples, kRate, 0, rate);
    benchmark::DoNotOptimize(out);
  }
}
void speedup_ms_per_audio_second_1_5x(benchmark::State& b) { speedup_ms_per_audio_second(b, 1.5); }
void speedup_ms_per_audio_second_2x(benchmark::State& b) { speedup_ms_per_audio_second(b, 2.0); }

}  // namespace

BENCHMARK(render_cache_hit_ms_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(render_cache_hit_ms_2x)->Unit(benchmark::kMillisecond);
BENCHMARK(speedup_ms_per_audio_second_1_5x)->Unit(benchmark::kMillisecond);
BENCHMARK(speedup_ms_per_audio_second_2x)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
