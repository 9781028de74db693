/*
 * Checks that the synthetic model files built for the tests are accepted by the engine's own
 * loaders. The small sizes go through the whole path, from weights to configuration, tensors,
 * tokenizer and voices, once in each float width. The real size covers the configuration and
 * tokenizer alone, without building weights.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tavlin_tts/config.h"
#include "tavlin_tts/tokenizer.h"
#include "tavlin_tts/voice.h"
#include "test_model.h"

namespace tavlin_tts {
namespace {

using test_files::ModelSize;

// The writers' files pass every loader and hold every tensor with finite values.
TEST(TestModelFiles, SmallSizesPassEveryLoader) {
  for (ModelSize size : {ModelSize::Tiny, ModelSize::TinyRealAudio}) {
    for (bool f16 : {false, true}) {
      SCOPED_TRACE(static_cast<int>(size) * 2 + f16);
      test_files::ModelFiles files = test_files::make_model_files(size, 3, f16);
      const ModelConfig& want = files.config;
      // Built again with the seed and width used for the file, so names and shapes here can be
      // looked up in the loaded weights.
      const std::vector<test_files::Tensor> tensors = test_files::model_tensors(want, {3, f16});

      // Gives up the weights alone; want still refers into files, and the tokenizer and voices are
      // read further down.
      auto st = SafeTensors::from_bytes(std::move(files.weights));
      ASSERT_TRUE(st) << st.error().display();
      auto cfg = ModelConfig::from_safetensors(*st);
      ASSERT_TRUE(cfg) << cfg.error().display();
      EXPECT_EQ(cfg->lm.d_model, want.lm.d_model);
      EXPECT_EQ(cfg->decoder.n_fft, want.decoder.n_fft);
      EXPECT_EQ(cfg->sample_rate, want.sample_rate);
      EXPECT_EQ(cfg->output_delay, want.output_delay);
      EXPECT_EQ(cfg->decoder.logmag_max, want.decoder.logmag_max);

      // Fixed tensors add up to 10 + 8 + 11 + 8 = 37. Two layers and two head blocks, for example,
      // add 16 + 16, giving 69 before the 9 per decoder block. A tensor added to the writer must
      // be counted here too.
      const uint64_t expected_count = 8 * want.lm.n_layers + 8 * want.lm.head_depth + 10 + 8 + 11 +
                                      9 * (want.decoder.n_low + want.decoder.n_high) + 8;
      EXPECT_EQ(st->tensors().size(), expected_count);
      ASSERT_EQ(tensors.size(), expected_count);
      for (const test_files::Tensor& t : tensors) {
        auto values = st->f32_vec(t.name, t.shape);
        ASSERT_TRUE(values) << values.error().display();
        for (float v : *values) ASSERT_TRUE(std::isfinite(v)) << t.name;
      }
      EXPECT_EQ(st->info("lm.attn_missing").error().display(), "shape: missing tensor lm.attn_missing");
      // The f16 switch narrows this weight, while lm.bos_voice below stays F32 in both runs.
      EXPECT_EQ(st->info("lm.trunk.layers.0.attn.qkv.weight")->dtype, f16 ? DType::F16 : DType::F32);
      EXPECT_EQ(st->info("lm.bos_voice")->dtype, DType::F32);
      // The embedding table has one row more than the tokenizer has pieces.
      EXPECT_TRUE(st->expect_shape("lm.text_embed.weight", {want.lm.vocab_size + 1, want.lm.d_model}));

      auto tok = Tokenizer::from_model_bytes(files.tokenizer);
      ASSERT_TRUE(tok) << tok.error().display();
      EXPECT_EQ(tok->piece_count(), want.lm.vocab_size);
      EXPECT_FALSE(tok->encode("Hello, world. \xC3\xA9t\xC3\xA9").empty());

      ASSERT_EQ(files.voices.size(), 2u);
      for (const auto& bytes : files.voices) {
        auto voice = VoiceLatents::from_npy_bytes(bytes);
        ASSERT_TRUE(voice) << voice.error().display();
        EXPECT_EQ(voice->width(), want.lm.latent_dim);
        EXPECT_GT(voice->n_frames(), 0u);
      }
    }
  }
}

TEST(TestModelFiles, RealSizeConfigurationAndTokenizer) {
  const ModelConfig cfg = test_files::model_config(ModelSize::Real);
  EXPECT_TRUE(cfg.validate());
  auto tok = Tokenizer::from_model_bytes(test_files::synthetic_tokenizer(cfg.lm.vocab_size));
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_EQ(tok->piece_count(), 6000u);
}

}  // namespace
}  // namespace tavlin_tts
