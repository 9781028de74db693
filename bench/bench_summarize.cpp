// local_summarize over 1 MB of English prose (goal: well under 2 s).
#include <benchmark/benchmark.h>

#include <string>

#include "lib/summarize.h"

namespace {

std::string megabyte_of_prose() {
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
  for (size_t i = 0; text.size() < (1u << 20); ++i) {
    text += sentences[i % 7];
    text += "Line " + std::to_string(i) + " adds its own words. ";
  }
  return text;
}

void BM_local_summarize_1mb(benchmark::State& state) {
  const std::string text = megabyte_of_prose();
  for (auto _ : state) benchmark::DoNotOptimize(pelio::app::local_summarize(text));
}
BENCHMARK(BM_local_summarize_1mb)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
