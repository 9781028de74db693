// local_summarize at the command's input cap, which runs on the main thread:
// goal well under a frame (16 ms) for prose and for the slowest shape found,
// thousands of two-word sentences. 1 MB of prose shows the cost per byte.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/summarize.h"

namespace {

std::string prose(size_t bytes) {
  static const char* sentences[] = {
      "The river ran quietly past the old mill where the miller kept his books. ",
      "Every morning the children walked along the bank to the village school. ",
      "Rain fell for three days and the fields turned into shallow lakes! ",
      "Did anyone remember the lantern that hung by the door of the barn? ",
      "A traveller arrived at dusk with a letter sealed in green wax. ",
      "Nobody in the valley could read the strange writing on the envelope. ",
      "The schoolteacher studied it by candlelight until the small hours. ",
  };
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += sentences[i % 7];
    text += "Line " + std::to_string(i) + " adds its own words. ";
  }
  text.resize(bytes);
  return text;
}

std::string short_sentences(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "12. 3. ";
  text.resize(bytes);
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(pelio::app::local_summarize(text));
}

void BM_local_summarize_cap_prose(benchmark::State& state) { run(state, prose(pelio::app::kMaxSummaryInputBytes)); }
void BM_local_summarize_cap_short_sentences(benchmark::State& state) {
  run(state, short_sentences(pelio::app::kMaxSummaryInputBytes));
}
void BM_local_summarize_1mb(benchmark::State& state) { run(state, prose(1u << 20)); }

BENCHMARK(BM_local_summarize_cap_prose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_local_summarize_cap_short_sentences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_local_summarize_1mb)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
