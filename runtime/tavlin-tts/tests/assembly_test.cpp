// Model assembly: tensor shapes and errors, precomputed tables.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "model_test_util.h"
#include "session.h"

namespace tavlin_tts {
namespace {

using namespace test_files;

// Serializes the tensors with c's metadata into an in-memory file and loads it next to a tokenizer
// of `pieces` entries. The three inputs are separate so a test can make one of them disagree with
// the others.
Result<Tavlin> load_tensors(const ModelConfig& c, const std::vector<Tensor>& tensors, uint64_t pieces) {
  return load_tavlin(safetensors(tensors, model_metadata(c)), synthetic_tokenizer(pieces));
}

// Swaps the first tensor called `name` in place, or drops it when `with` is nullopt; the others
// keep their order. An unmatched name is recorded as a failure, because the unchanged list would
// otherwise let a test run without its intended change.
std::vector<Tensor> replace(std::vector<Tensor> ts, const std::string& name, std::optional<Tensor> with) {
  for (auto it = ts.begin(); it != ts.end(); ++it) {
    if (it->name != name) continue;
    if (with) *it = *with;
    else ts.erase(it);
    return ts;
  }
  ADD_FAILURE() << "no tensor " << name;
  return ts;
}

// Each case alters one tensor or the piece count and expects the complete message. With V = 300
// and d = 32, the embedding needs V + 1 = 301 rows, so {V, d} is one row short. The bias of shape
// [] holds one value, just as [1] does, yet is refused: shapes are compared, not element counts.
TEST(Assembly, ErrorsNameTheCulprit) {
  const ModelConfig c = model_config(ModelSize::Tiny);
  const auto tensors = model_tensors(c);
  const uint64_t V = c.lm.vocab_size, d = c.lm.d_model;
  struct Case {
    std::string name;
    std::optional<Tensor> with;
    uint64_t pieces;
    std::string display;
  } cases[] = {
      {"lm.bos_voice", Tensor{"lm.bos_voice", DType::F32, {d}, Bytes(d * 4, 0)}, V + 1,
       "shape: tokenizer has 301 pieces, the model expects 300"},
      {"lm.text_embed.weight", f32_tensor("lm.text_embed.weight", {V, d}, std::vector<float>(V * d)), V,
       "shape: tensor lm.text_embed.weight: shape [300, 32], expected [301, 32]"},
      {"lm.eos.bias", f32_tensor("lm.eos.bias", {}, std::vector<float>(1)), V,
       "shape: tensor lm.eos.bias: shape [], expected [1]"},
      {"decoder.head.bias", std::nullopt, V, "shape: missing tensor decoder.head.bias"},
  };
  for (const Case& k : cases) {
    auto m = load_tensors(c, replace(tensors, k.name, k.with), k.pieces);
    ASSERT_FALSE(m) << k.name;
    EXPECT_EQ(m.error().display(), k.display);
  }
}

TEST(Assembly, KeepsTheFilesPrecisionAndWidensVectors) {
  const auto files = make_model_files(ModelSize::Tiny, 1, /*f16_matrices=*/true);
  const Tavlin t = load_model(files);
  const Model& m = t.model();
  EXPECT_EQ(m.lm.layers[0].attn_qkv.dtype, DType::F16);
  // 96 rows (q, k and v, 32 each) by 32 inputs, 3072 patterns in all.
  EXPECT_EQ(m.lm.layers[0].attn_qkv.f16.size(), 3 * 32 * 32u);
  EXPECT_TRUE(m.lm.layers[0].attn_qkv.f32.empty());
  EXPECT_EQ(m.decoder.head.rows, 34u);  // n_fft + 2

  // Vectors stored in F16 are widened on load.
  ModelConfig c = model_config(ModelSize::Tiny);
  std::vector<uint16_t> half(c.lm.d_model, 0x3C00);  // 1.0
  auto ts = replace(model_tensors(c), "lm.out_norm.weight", f16_tensor("lm.out_norm.weight", {c.lm.d_model}, half));
  auto m2 = load_tensors(c, ts, c.lm.vocab_size);
  ASSERT_TRUE(m2) << m2.error().display();
  EXPECT_EQ(m2->model().lm.out_norm_weight, std::vector<float>(c.lm.d_model, 1.0f));
}

TEST(Assembly, NoLowBlocksReadsNoLowTensors) {
  ModelConfig c = model_config(ModelSize::Tiny);
  // Must be set before the tensors and the metadata are generated, since both are built from c.
  c.decoder.n_low = 0;
  auto m = load_tensors(c, model_tensors(c), c.lm.vocab_size);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_TRUE(m->model().decoder.low.empty());
  EXPECT_EQ(m->model().decoder.high.size(), 2u);
}

TEST(Assembly, DepthwiseKernelIsRearrangedTapMajor) {
  const ModelConfig c = model_config(ModelSize::Tiny);
  auto ts = model_tensors(c);
  const uint64_t C = c.decoder.d_high, K = c.decoder.kernel;
  std::vector<float> dw(C * K);
  // The value encodes its position as channel * 10 + tap, in the file's channel-major order.
  for (uint64_t ch = 0; ch < C; ++ch)
    for (uint64_t k = 0; k < K; ++k) dw[ch * K + k] = static_cast<float>(ch * 10 + k);
  ts = replace(ts, "decoder.high.1.dw.weight", f32_tensor("decoder.high.1.dw.weight", {C, 1, K}, dw));
  auto m = load_tensors(c, ts, c.lm.vocab_size);
  ASSERT_TRUE(m);
  const auto& taps = m->model().decoder.high[1].dw_taps;
  // Tap 2 of channel 5 gives 5 * 10 + 2 = 52; below, tap 0 of channel 15 gives 150.
  EXPECT_EQ(taps[2 * C + 5], 52.0f);
  EXPECT_EQ(taps[0 * C + 15], 150.0f);
}

TEST(Assembly, WindowEnvelopesAndFftPlanOfTheDefaultGeometry) {
  const Tavlin t = load_model(make_model_files(ModelSize::TinyRealAudio));
  const VocosDecoder& dec = t.model().decoder;
  ASSERT_EQ(dec.window.size(), 960u);
  ASSERT_EQ(dec.env_start.size(), 720u);
  ASSERT_EQ(dec.env_steady.size(), 240u);
  for (size_t i = 0; i < 960; i += 97)
    EXPECT_EQ(dec.window[i], static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 960.0)));
  auto q = [&](size_t i) { return dec.window[i] * dec.window[i]; };
  // With a 960-sample window and a hop of 240, four windows overlap at each steady sample. The sum
  // runs from the largest offset to the smallest, and since float addition depends on grouping,
  // the exact comparison needs these parentheses.
  for (size_t j = 0; j < 240; ++j)
    EXPECT_EQ(dec.env_steady[j], std::max(((q(j + 720) + q(j + 480)) + q(j + 240)) + q(j), 1e-8f)) << j;
  EXPECT_EQ(dec.env_start[0], 1e-8f);  // the window is 0 at its first sample
  // Sample 300 lies under the windows starting at 0 and 240, at their offsets 300 and 60; the
  // third starts only at 480.
  EXPECT_EQ(dec.env_start[300], (q(300) + q(60)));
  EXPECT_EQ(dec.fft.n, 1024u);
  EXPECT_EQ(t.model().samples_per_frame, 960u);
  EXPECT_EQ(t.model().up_factor, 4u);
}

TEST(Assembly, IdenticalTimeEmbeddingsGiveThatEmbedding) {
  const ModelConfig c = model_config(ModelSize::Tiny);
  auto ts = model_tensors(c);
  // Copy every time_embed.0 tensor over its time_embed.1 twin.
  for (const Tensor& t : model_tensors(c))
    if (t.name.rfind("lm.head.time_embed.0", 0) == 0) {
      Tensor copy = t;
      // The prefix is 20 characters long, so substr(20) keeps the rest of the tensor name.
      copy.name = "lm.head.time_embed.1" + t.name.substr(20);
      ts = replace(ts, copy.name, copy);
    }
  auto m = load_tensors(c, ts, c.lm.vocab_size);
  ASSERT_TRUE(m);
  // Parses the same tensors again, so that the embedding can be computed directly and compared
  // with the constant stored in the model.
  auto st = SafeTensors::from_bytes(safetensors(ts, model_metadata(c)));
  auto c0 = time_embed_const(*st, "lm.head.time_embed.0", c.lm, 0.0f);
  auto c1 = time_embed_const(*st, "lm.head.time_embed.0", c.lm, 1.0f);
  ASSERT_TRUE(c0 && c1);
  for (size_t i = 0; i < c0->size(); ++i)
    EXPECT_EQ(m->model().lm.head.time_const[i], ((*c0)[i] + (*c1)[i]) * 0.5f);
  // If t were ignored, the mean would equal either term and the loop above would prove little.
  EXPECT_NE(*c0, *c1);  // t matters
}

}  // namespace
}  // namespace tavlin_tts
