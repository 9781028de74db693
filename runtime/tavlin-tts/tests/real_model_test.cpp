// Opt-in: the published model files, when TAVLIN_REAL_MODEL_DIR names the
// folder that holds them. Skipped otherwise (they are not in the repository).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tavlin_tts/tavlin_tts.h"

namespace tavlin_tts {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  // A file that cannot be opened gives an empty vector here, with no error of its own.
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both voices share one loaded model, but each gets its own session. A failed ASSERT ends the
// test, so the second voice is then not tried; a failed EXPECT lets it run.
TEST(RealModel, SpeaksASentencePerVoice) {
  const char* dir_env = std::getenv("TAVLIN_REAL_MODEL_DIR");
  if (!dir_env || !*dir_env) GTEST_SKIP() << "TAVLIN_REAL_MODEL_DIR not set";
  const fs::path dir(dir_env);
  auto st = SafeTensors::from_bytes(read_file(dir / "tavlin-en-35m.fp16.safetensors"));
  ASSERT_TRUE(st) << st.error().display();
  auto tok = Tokenizer::from_model_bytes(read_file(dir / "tokenizer.model"));
  ASSERT_TRUE(tok) << tok.error().display();
  // The last argument is the thread count that "automatic" stands for.
  auto model = Tavlin::from_parts(std::move(st).value(), std::move(tok).value(), 4);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->sample_rate(), 24000u);
  for (const char* name : {"tavlin-en-f1.npy", "tavlin-en-m1.npy"}) {
    auto voice = VoiceLatents::from_npy_bytes(read_file(dir / name));
    ASSERT_TRUE(voice) << name << ": " << voice.error().display();
    auto s = Session::create(*model, *voice, SessionParams{});
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE(s->prime("The quick brown fox jumps over the lazy dog."));
    // Chunks are joined in order until step() returns an empty result, which ends the loop.
    std::vector<float> audio;
    while (auto chunk = s->step()) audio.insert(audio.end(), chunk->begin(), chunk->end());
    // At the 24000 Hz checked above, the bounds below mean more than 24000 and fewer than 144000
    // samples.
    const double seconds = static_cast<double>(audio.size()) / model->sample_rate();
    float peak = 0;
    // The absolute value lets negative swings count as well: a lowest sample of -0.5 gives a peak
    // of at least 0.5.
    for (float x : audio) peak = std::max(peak, std::fabs(x));
    // Nine words: between one and six seconds; audible and not clipping wildly.
    EXPECT_GT(seconds, 1.0) << name;
    EXPECT_LT(seconds, 6.0) << name;
    EXPECT_LT(s->frames_generated(), 400u) << name;
    EXPECT_GT(peak, 0.01f) << name;
    EXPECT_LT(peak, 4.0f) << name;
  }
}

}  // namespace
}  // namespace tavlin_tts
