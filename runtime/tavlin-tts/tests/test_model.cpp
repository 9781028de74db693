/*
 * Builds a complete synthetic model in memory: configuration, weight file, tokenizer and voices.
 * make_model_files picks a configuration first and derives the rest from it, so tensor shapes,
 * vocabulary and voice widths agree. Weights pass from Builder, which draws random values into a
 * list, through model_tensors, which fixes names and shapes, to model_weights, which serialises
 * the list with its metadata. One generator runs through the whole tensor list, so adding,
 * removing or reordering a tensor changes the values drawn after it.
 */
#include "test_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace tavlin_tts::test_files {
namespace {

// Seventeen significant digits let a double survive the trip through text unchanged. The longest
// finite result takes 24 characters, so it fits the buffer.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

uint16_t f32_to_f16(float f) {
  // Round to nearest even; our values are small and normal or zero.
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000;
  // Moves the exponent from bias 127 to bias 15: 1.0f has stored exponent 127, gives 15 here and
  // ends as 0x3C00.
  const int32_t exponent = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = x & 0x7FFFFF;
  if (exponent <= 0) return static_cast<uint16_t>(sign);  // flush tiny values
  // Anything too large becomes the largest finite half, 65504, with its sign; infinity and NaN
  // take this branch too, since their stored exponent is 255.
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7BFF);
  uint32_t h = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  // The 13 dropped bits decide the rounding, with 0x1000 as the halfway point. Mantissa 0x1000
  // keeps the even result 0, while 0x3000 sits halfway above 1 and goes up to 2. A carry moves
  // into the exponent: just below 2.0, 0x3FFF becomes 0x4000.
  const uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) h++;
  return static_cast<uint16_t>(h);
}

class Builder {
 public:
  Builder(const WeightOptions& o) : rng_(o.seed), f16_(o.f16_matrices) {}

  void mat(const std::string& name, uint64_t rows, uint64_t cols) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float scale = 1.0f / std::sqrt(static_cast<float>(cols));
    std::vector<float> v(rows * cols);
    // The floats are drawn before the format is chosen, so both formats of one seed hold the same
    // values up to rounding. With 16 columns the scale is 0.25.
    for (float& x : v) x = u(rng_) * scale;
    if (f16_) {
      std::vector<uint16_t> h(v.size());
      for (size_t i = 0; i < v.size(); ++i) h[i] = f32_to_f16(v[i]);
      out.push_back(f16_tensor(name, {rows, cols}, h));
    } else {
      out.push_back(f32_tensor(name, {rows, cols}, v));
    }
  }

  void vec(const std::string& name, std::vector<uint64_t> shape, float base, float spread) {
    uint64_t n = 1;
    for (uint64_t d : shape) n *= d;
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = base + spread * u(rng_);
    out.push_back(f32_tensor(name, std::move(shape), v));
  }
  void weight(const std::string& name, uint64_t n) { vec(name, {n}, 1.0f, 0.05f); }
  void bias(const std::string& name, uint64_t n) { vec(name, {n}, 0.0f, 0.02f); }

  std::vector<Tensor> out;

 private:
  std::mt19937 rng_;
  bool f16_;
};

}  // namespace

ModelConfig model_config(ModelSize size) {
  ModelConfig c;
  if (size == ModelSize::Real) return c;
  c.lm.d_model = 32;
  c.lm.n_layers = 2;
  c.lm.n_heads = 4;
  c.lm.ff_mult = 2;
  // Also the piece count of the tokenizer: 259 special and byte pieces leave 41, the space mark
  // and the characters from ! to H. Lower-case text therefore encodes as bytes in the small
  // models.
  c.lm.vocab_size = 300;
  c.lm.head_dim = 32;
  c.lm.head_depth = 2;
  c.lm.head_time_dim = 16;
  c.decoder.d_low = 16;
  c.decoder.n_low = 1;
  c.decoder.d_high = 16;
  c.decoder.n_high = 2;
  c.decoder.expand = 2;
  c.decoder.kernel = 3;
  if (size == ModelSize::Tiny) {
    c.lm.latent_dim = 8;
    c.decoder.latent_dim = 4;
    // At 32 samples a frame, 800 Hz gives 25 frames a second, and the hop of 8 below makes four
    // hops a frame.
    c.sample_rate = 800;  // 32 samples per frame
    c.decoder.hop = 8;
    c.decoder.win = 32;
    c.decoder.n_fft = 32;
    c.output_delay = 24;
  }
  return c;
}

std::string lm_config_json(const LmConfig& l) {
  return "{\"latent_dim\": " + std::to_string(l.latent_dim) + ", \"d_model\": " + std::to_string(l.d_model) +
         ", \"n_layers\": " + std::to_string(l.n_layers) + ", \"n_heads\": " + std::to_string(l.n_heads) +
         ", \"ff_mult\": " + std::to_string(l.ff_mult) + ", \"rope_max_period\": " + num(l.rope_max_period) +
         ", \"vocab_size\": " + std::to_string(l.vocab_size) + ", \"head_dim\": " + std::to_string(l.head_dim) +
         ", \"head_depth\": " + std::to_string(l.head_depth) + ", \"head_time_dim\": " +
         std::to_string(l.head_time_dim) + ", \"head_time_max_period\": " + num(l.head_time_max_period) + "}";
}

std::string decoder_config_json(const DecoderConfig& d) {
  return "{\"latent_dim\": " + std::to_string(d.latent_dim) + ", \"fps_x2\": " + std::to_string(d.fps_x2) +
         ", \"d_low\": " + std::to_string(d.d_low) + ", \"n_low\": " + std::to_string(d.n_low) +
         ", \"d_high\": " + std::to_string(d.d_high) + ", \"n_high\": " + std::to_string(d.n_high) +
         ", \"expand\": " + std::to_string(d.expand) + ", \"kernel\": " + std::to_string(d.kernel) +
         ", \"hop\": " + std::to_string(d.hop) + ", \"win\": " + std::to_string(d.win) +
         ", \"n_fft\": " + std::to_string(d.n_fft) + ", \"layer_scale_init\": " + num(d.layer_scale_init) +
         ", \"mag_bias_init\": " + num(d.mag_bias_init) + ", \"logmag_min\": " + num(d.logmag_min) +
         ", \"logmag_max\": " + num(d.logmag_max) + "}";
}

std::vector<std::pair<std::string, std::string>> model_metadata(const ModelConfig& c) {
  return {{"format", std::string(kFormatTag)},
          {"lm_config", lm_config_json(c.lm)},
          {"decoder_config", decoder_config_json(c.decoder)},
          {"sample_rate", std::to_string(c.sample_rate)},
          {"output_delay", std::to_string(c.output_delay)}};
}

// Matrix shapes are output width by input width. For the small sizes d is 32 and F is 64, so ff_in
// is 64 x 32 and ff_out is 32 x 64.
std::vector<Tensor> model_tensors(const ModelConfig& c, const WeightOptions& options) {
  Builder b(options);
  const LmConfig& l = c.lm;
  const DecoderConfig& dc = c.decoder;
  const uint64_t d = l.d_model, L = l.latent_dim, F = l.ff_mult * d, H = l.head_dim, D = l.head_time_dim;
  for (uint64_t i = 0; i < l.n_layers; ++i) {
    const std::string p = "lm.trunk.layers." + std::to_string(i);
    b.weight(p + ".norm_attn.weight", d);
    b.bias(p + ".norm_attn.bias", d);
    b.mat(p + ".attn.qkv.weight", 3 * d, d);
    b.mat(p + ".attn.out.weight", d, d);
    b.weight(p + ".norm_ff.weight", d);
    b.bias(p + ".norm_ff.bias", d);
    b.mat(p + ".ff_in.weight", F, d);
    b.mat(p + ".ff_out.weight", d, F);
  }
  for (uint64_t j = 0; j < l.head_depth; ++j) {
    const std::string p = "lm.head.blocks." + std::to_string(j);
    b.weight(p + ".norm.weight", H);
    b.bias(p + ".norm.bias", H);
    b.mat(p + ".ada.weight", 3 * H, H);
    b.bias(p + ".ada.bias", 3 * H);
    b.mat(p + ".fc1.weight", H, H);
    b.bias(p + ".fc1.bias", H);
    b.mat(p + ".fc2.weight", H, H);
    b.bias(p + ".fc2.bias", H);
  }
  for (const char* p : {"lm.head.time_embed.0", "lm.head.time_embed.1"}) {
    b.mat(std::string(p) + ".fc1.weight", H, D);
    b.bias(std::string(p) + ".fc1.bias", H);
    b.mat(std::string(p) + ".fc2.weight", H, H);
    b.bias(std::string(p) + ".fc2.bias", H);
    b.weight(std::string(p) + ".norm.scale", H);
  }
  b.mat("lm.head.cond_proj.weight", H, d);
  b.bias("lm.head.cond_proj.bias", H);
  b.mat("lm.head.in_proj.weight", H, L);
  b.bias("lm.head.in_proj.bias", H);
  b.mat("lm.head.out.ada.weight", 2 * H, H);
  b.bias("lm.head.out.ada.bias", 2 * H);
  b.mat("lm.head.out.linear.weight", L, H);
  b.bias("lm.head.out.linear.bias", L);
  b.mat("lm.text_embed.weight", l.vocab_size + 1, d);
  b.bias("lm.bos_voice", d);
  b.mat("lm.voice_proj.weight", d, L);
  b.bias("lm.bos_latent", L);
  b.mat("lm.latent_in.weight", d, L);
  b.bias("lm.latent_mean", L);
  b.vec("lm.latent_std", {L}, 1.0f, 0.1f);
  b.weight("lm.out_norm.weight", d);
  b.bias("lm.out_norm.bias", d);
  b.vec("lm.eos.weight", {1, d}, 0.0f, 0.02f);
  // Zero spread pins this bias at exactly -4, so the seed does not move it.
  b.vec("lm.eos.bias", {1}, -4.0f, 0.0f);

  const uint64_t Cl = dc.d_low, Ch = dc.d_high, E = dc.expand, K = dc.kernel, N = dc.n_fft;
  const uint64_t U = dc.up_factor(c.sample_rate);
  // Shared by both decoder stages, which differ only in the width C. With C = 16 and E = 2, pw1
  // widens to 32 and pw2 returns to 16. The dw kernel goes through vec, so it stays F32 in a
  // half-precision model.
  auto convnext = [&](const std::string& p, uint64_t C) {
    b.vec(p + ".dw.weight", {C, 1, K}, 0.0f, 1.0f / std::sqrt(static_cast<float>(K)));
    b.bias(p + ".dw.bias", C);
    b.weight(p + ".norm.weight", C);
    b.bias(p + ".norm.bias", C);
    b.mat(p + ".pw1.weight", E * C, C);
    b.bias(p + ".pw1.bias", E * C);
    b.mat(p + ".pw2.weight", C, E * C);
    b.bias(p + ".pw2.bias", C);
    b.vec(p + ".gamma", {C}, 0.1f, 0.02f);
  };
  for (uint64_t j = 0; j < dc.n_low; ++j) convnext("decoder.low." + std::to_string(j), Cl);
  for (uint64_t j = 0; j < dc.n_high; ++j) convnext("decoder.high." + std::to_string(j), Ch);
  b.mat("decoder.in_proj.weight", Cl, dc.latent_dim);
  b.bias("decoder.in_proj.bias", Cl);
  b.mat("decoder.up.weight", U * Ch, Cl);
  b.bias("decoder.up.bias", U * Ch);
  b.weight("decoder.head_norm.weight", Ch);
  b.bias("decoder.head_norm.bias", Ch);
  // N + 2 is twice N/2 + 1, the number of bins in a real FFT of size N: 34 rows for an n_fft of
  // 32.
  b.mat("decoder.head.weight", N + 2, Ch);
  b.bias("decoder.head.bias", N + 2);
  // out is a member of a local, so a plain return would copy every tensor; the move hands the list
  // over.
  return std::move(b.out);
}

Bytes model_weights(const ModelConfig& config, const WeightOptions& options) {
  return safetensors(model_tensors(config, options), model_metadata(config));
}

Bytes synthetic_tokenizer(uint64_t n_pieces) {
  SpmModel m;
  m.byte_fallback = true;
  m.model_type = 1;
  m.unk_id = 0;
  m.pieces.push_back({"<unk>", 0.0f, kUnknown});
  m.pieces.push_back({"<s>", 0.0f, kControl});
  m.pieces.push_back({"</s>", 0.0f, kControl});
  add_byte_pieces(m);
  std::vector<std::string> texts = {"\xE2\x96\x81"};
  for (char c = 0x21; c < 0x7F; ++c) texts.emplace_back(1, c);
  // Each letter adds 27 texts, its marked form and 26 pairs, which brings the list to 1 + 94 + 702
  // = 797 entries.
  for (char a = 'a'; a <= 'z'; ++a) {
    texts.push_back(std::string("\xE2\x96\x81") + a);
    for (char z = 'a'; z <= 'z'; ++z) texts.push_back(std::string{a, z});
  }
  // The special and byte pieces are already in, so n_pieces only sets where the normal ones stop.
  // Index 797, the first past the list, gives "ber"; the letters repeat after 17576 steps.
  for (size_t i = 0; m.pieces.size() < n_pieces; ++i) {
    // Past the list, three-letter pieces keep every text distinct.
    std::string text = i < texts.size() ? texts[i]
                                        : std::string{char('a' + (i / 676) % 26), char('a' + (i / 26) % 26),
                                                      char('a' + i % 26)};
    // Single characters score lower than pairs, so merging wins: "aa" has -3.0096, against -10.13
    // for "a" twice at -5.065. The small slope by index keeps neighbouring scores apart.
    const float score = i < 1 + 94 ? -5.0f - 0.001f * i : -3.0f - 0.0001f * i;
    m.pieces.push_back({text, score, kNormal});
  }
  return spm_model(m);
}

Bytes voice_npy(uint64_t frames, uint64_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(frames * width);
  for (float& x : v) x = u(rng);
  return npy_f32(frames, width, v);
}

ModelFiles make_model_files(ModelSize size, uint32_t seed, bool f16_matrices) {
  ModelFiles f;
  f.config = model_config(size);
  f.weights = model_weights(f.config, {seed, f16_matrices});
  f.tokenizer = synthetic_tokenizer(f.config.lm.vocab_size);
  // Weights and voices use consecutive seeds, so one argument fixes all random content while the
  // two voices differ. Their frame counts differ as well, which lets a mix-up show in the length.
  f.voices.push_back(voice_npy(size == ModelSize::Real ? 125 : 10, f.config.lm.latent_dim, seed + 1));
  f.voices.push_back(voice_npy(size == ModelSize::Real ? 90 : 7, f.config.lm.latent_dim, seed + 2));
  return f;
}

}  // namespace tavlin_tts::test_files
