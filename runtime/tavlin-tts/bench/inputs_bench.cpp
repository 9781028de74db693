// Loader and tokenizer figures at the real model's dimensions.
#include <benchmark/benchmark.h>

#include <random>

#include "tavlin_tts/config.h"
#include "tavlin_tts/tokenizer.h"
#include "tavlin_tts/voice.h"
#include "test_model.h"

namespace tavlin_tts {
namespace {

// Builds the same text on every run, since the generator's seed is fixed. Words are added whole,
// so the result can run a few characters past n_chars.
std::string text_of_chars(size_t n_chars) {
  static const char* words[] = {"the", "quiet", "reader", "turned", "a", "page,", "and", "caf\xC3\xA9",
                                "na\xC3\xAFve", "voices", "rose.", "Then", "nothing", "42"};
  std::mt19937 rng(1);
  std::string s;
  size_t chars = 0;
  while (chars < n_chars) {
    std::string w = words[rng() % std::size(words)];
    // Counts code points, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so
    // "caf\xC3\xA9" adds 4 for its 5 bytes.
    for (unsigned char c : w) chars += (c & 0xC0) != 0x80;
    s += w;
    // No space follows the word that reaches the target; the space itself counts as one character.
    if (chars < n_chars) {
      s += ' ';
      chars++;
    }
  }
  return s;
}

void BM_TokenizerEncode10kChars(benchmark::State& state) {
  auto tok = Tokenizer::from_model_bytes(test_files::synthetic_tokenizer(6000));
  if (!tok) return state.SkipWithError(tok.error().display().c_str());
  const std::string text = text_of_chars(10000);
  for (auto _ : state) benchmark::DoNotOptimize(tok->encode(text));
}
BENCHMARK(BM_TokenizerEncode10kChars)->Unit(benchmark::kMillisecond);

void BM_SafeTensorsParseRealModel(benchmark::State& state) {
  const test_files::Bytes weights =
      test_files::model_weights(test_files::model_config(test_files::ModelSize::Real), {1, true});
  state.counters["file_mb"] = static_cast<double>(weights.size()) / 1e6;
  for (auto _ : state) {
    // from_bytes takes over its buffer, so each iteration needs a fresh copy, made while the clock
    // is stopped to keep the copying out of the figure.
    state.PauseTiming();
    test_files::Bytes copy = weights;
    state.ResumeTiming();
    auto st = SafeTensors::from_bytes(std::move(copy));
    if (!st) return state.SkipWithError(st.error().display().c_str());
    // Reading and validating the configuration is part of the timed work.
    auto cfg = ModelConfig::from_safetensors(*st);
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_SafeTensorsParseRealModel)->Unit(benchmark::kMillisecond);

void BM_VoiceFromNpy(benchmark::State& state) {
  const test_files::Bytes npy = test_files::voice_npy(250, 48, 1);
  for (auto _ : state) benchmark::DoNotOptimize(VoiceLatents::from_npy_bytes(npy));
}
BENCHMARK(BM_VoiceFromNpy)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavlin_tts

BENCHMARK_MAIN();
