/*
 * Generates audio step by step from text and a voice. A Tavlin owns the model; a Session points at
 * it and keeps its own caches, scratch and random state. prime() must succeed before step()
 * returns audio: it runs the voice and text through the trunks and leaves the condition h. A step
 * then has the flow head turn h and noise into a latent, tests h for the end, and decodes the
 * latent while next_frame() prepares the following h and latent. A text closes with output_delay
 * zero samples, or with nothing if the end comes before the first frame.
 */
#include "session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prof.h"
#include "tavlin_ops/ops.h"

namespace tavlin_tts {
namespace {

// prime() reserves max_frames + rows + 2 positions, and next_frame() adds at most max_frames - 1
// to the rows of the prefix, so a failure here means a broken sizing rule, not bad input.
[[noreturn]] void kv_invariant_failed(const Error& e) {
  std::fprintf(stderr, "tavlin: KV cache sized for max_frames: %s\n", e.text().c_str());
  std::abort();
}

// Fewest digits that read back exactly, never in exponent form.
std::string plain_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // A float in fixed notation stays under 60 characters even at the ends of its range, so the
  // buffer suffices and r needs no error test.
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Decodes one UTF-8 code point at s[i] (advancing i); invalid bytes give
// U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) { i += 1; return b0; }
  // A continuation byte gives its low 6 bits: C2 A0 becomes (2 << 6) | 0x20 = 0xA0, the no-break
  // space.
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    const char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    const char32_t c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    const char32_t c = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                       ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    i += 4;
    return c;
  }
  i += 1;
  return 0xFFFD;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank. An invalid byte decodes to U+FFFD, which is no space, so it makes
// the text non-blank.
bool is_blank(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (!is_unicode_space(next_code_point(text, i))) return false;
  return true;
}

}  // namespace

// ---- Tavlin ------------------------------------------------------------------

Tavlin::Tavlin(std::unique_ptr<Model> model) : model_(std::move(model)) {}
Tavlin::Tavlin(Tavlin&&) noexcept = default;
Tavlin& Tavlin::operator=(Tavlin&&) noexcept = default;
Tavlin::~Tavlin() = default;

const ModelConfig& Tavlin::config() const { return model_->config; }
uint32_t Tavlin::sample_rate() const { return model_->sample_rate; }
unsigned Tavlin::threads() const { return model_->pool_slot.pool()->threads(); }
void Tavlin::set_threads(unsigned n) const { model_->pool_slot.set_threads(n); }

// The checks and loads that can return an error run before the Model is built, so no half-filled
// one is ever returned.
Result<Tavlin> Tavlin::from_parts(SafeTensors weights, Tokenizer tokenizer, unsigned auto_threads) {
  auto config = ModelConfig::from_safetensors(weights);
  if (!config) return config.error();
  const ModelConfig& cfg = *config;
  if (tokenizer.piece_count() != cfg.lm.vocab_size)
    return Error::Shape("tokenizer has " + std::to_string(tokenizer.piece_count()) + " pieces, the model expects " +
                        std::to_string(cfg.lm.vocab_size));
  auto lm = load_lm(weights, cfg.lm);
  if (!lm) return lm.error();
  lm->n_heads = cfg.lm.n_heads;
  Rope rope = Rope::make(cfg.lm.head_width(), cfg.lm.rope_max_period);
  auto decoder = VocosDecoder::load(weights, cfg);
  if (!decoder) return decoder.error();

  auto model = std::make_unique<Model>(std::clamp(auto_threads, 1u, ThreadPool::kMaxThreads));
  model->config = cfg;
  model->sample_rate = cfg.sample_rate;
  model->samples_per_frame = cfg.samples_per_frame();
  model->up_factor = cfg.decoder.up_factor(cfg.sample_rate);
  model->lm = std::move(lm).value();
  model->rope = std::move(rope);
  model->decoder = std::move(decoder).value();
  model->tokenizer = std::move(tokenizer);
  return Tavlin(std::move(model));
}

// ---- Session -----------------------------------------------------------------

Session::Session(std::unique_ptr<SessionState> state) : state_(std::move(state)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

size_t Session::frames_generated() const { return state_->frames_generated; }
size_t Session::streams() const { return state_->streams; }

Result<Session> Session::create(const Tavlin& tavlin, const VoiceLatents& voice, const SessionParams& params) {
  const Model& m = tavlin.model();
  const ModelConfig& cfg = m.config;
  const uint64_t L = cfg.lm.latent_dim;
  if (voice.width() != L)
    return Error::Invalid("voice latents have width " + std::to_string(voice.width()) + ", the model expects " +
                          std::to_string(L));
  if (!(std::isfinite(params.temp) && params.temp >= 0.0f))
    return Error::Invalid("temp " + plain_float(params.temp) + " must be finite and >= 0");
  if (!std::isfinite(params.cfg)) return Error::Invalid("cfg must be finite");
  if (params.max_frames < 1) return Error::Invalid("max_frames must be at least 1");

  // Limited as size_t before the cast, so a huge request cannot wrap to a small number. The pool
  // belongs to the model, so the setting also reaches other sessions on it.
  m.pool_slot.set_threads(static_cast<unsigned>(std::min<size_t>(params.threads, ThreadPool::kMaxThreads)));

  auto s = std::make_unique<SessionState>();
  // Borrowed, so the Model must outlive the session.
  s->model = &m;
  s->params = params;
  // With cfg exactly 1 the formula in mix_z() reduces to the first stream, so the second is not
  // run at all.
  s->streams = params.cfg == 1.0f ? 1 : 2;
  const size_t d = cfg.lm.d_model, S = s->streams;
  s->voice = voice.values();
  s->voice_frames = voice.values().size() / L;
  // The text length is not known yet, so this is a first size; prime() enlarges trunks and scratch
  // once it has the token count.
  const size_t cap = params.max_frames + s->voice_frames + 4;
  for (size_t i = 0; i < S; ++i) s->trunks.push_back(TrunkState::make(cfg.lm.n_layers, d, cap));
  s->scratch = LmScratch::make(cfg.lm, S, cap);
  s->c = std::max<size_t>(1, L / cfg.decoder.latent_dim);
  s->dec = m.decoder.make_state(s->c);
  s->rng = tavlin_ops::Xoshiro256StarStar(params.seed);
  s->h.assign(d, 0.0f);
  s->hidden.assign(S * d, 0.0f);
  s->noise.assign(L, 0.0f);
  s->z.assign(L, 0.0f);
  s->z_next.assign(L, 0.0f);
  s->latent.assign(L, 0.0f);
  s->next_rows.assign(S * d, 0.0f);
  const size_t step_samples = s->c * m.samples_per_frame;
  s->decoded.assign(step_samples, 0.0f);
  // Holds either one step of audio or the closing zeros, so it takes the larger of the two.
  s->chunk.assign(std::max<size_t>(step_samples, cfg.output_delay), 0.0f);
  return Session(std::move(s));
}

Status Session::prime(std::string_view text) {
  SessionState& s = *state_;
  const Model& m = *s.model;
  const ModelConfig& cfg = m.config;
  const size_t d = cfg.lm.d_model, L = cfg.lm.latent_dim;
  // Cleared first and set only at the end, so after an early error step() returns nullopt instead
  // of using half-built state.
  s.primed = false;
  if (is_blank(text)) return Error::Invalid("empty input: the text is blank");
  const std::vector<uint32_t> ids = m.tokenizer.encode(text);
  if (ids.empty()) return Error::Invalid("empty input: the text produced no tokens");

  const size_t V = s.voice_frames, T = ids.size();
  // Rows are the voice start row, V voice rows, T text rows and the first latent row. With V =
  // 100, T = 20 and max_frames = 500, rows is 122 and need is 624.
  const size_t rows = V + T + 2, need = s.params.max_frames + rows + 2;
  for (TrunkState& t : s.trunks) {
    if (t.cap < need) t = TrunkState::make(cfg.lm.n_layers, d, need);
    else t.reset();
  }
  if (s.scratch.cap < need) s.scratch = LmScratch::make(cfg.lm, s.streams, need);
  s.dec.reset();
  // Reseeded for each text, so the noise does not depend on what the session generated before.
  s.rng = tavlin_ops::Xoshiro256StarStar(s.params.seed);
  s.delay_left = cfg.output_delay;
  s.frames_generated = 0;
  s.finished = false;
  s.ending = false;
  s.z_ready = false;
  const std::shared_ptr<ThreadPool> pool = m.pool_slot.pool();

  if (s.voice.size() % L != 0)
    return Error::Invalid("voice latents length " + std::to_string(s.voice.size()) + " not a multiple of " +
                          std::to_string(L));
  const FlowLm& lm = m.lm;
  s.prefix.resize(rows * d);
  std::span<float> prefix(s.prefix);
  std::copy(lm.bos_voice.begin(), lm.bos_voice.end(), prefix.begin());
  for (size_t v = 0; v < V; ++v)
    lm.voice_proj.gemv(std::span<const float>(s.voice).subspan(v * L, L), prefix.subspan((1 + v) * d, d));
  for (size_t t = 0; t < T; ++t) {
    const uint32_t id = ids[t];
    if (id > cfg.lm.vocab_size)
      return Error::Invalid("token id " + std::to_string(id) + " outside the table (vocab " +
                            std::to_string(cfg.lm.vocab_size) + ")");
    const std::span<float> row = prefix.subspan((1 + V + t) * d, d);
    if (lm.text_embed.dtype == DType::F16) {
      for (size_t i = 0; i < d; ++i) row[i] = f16_to_f32(lm.text_embed.f16[id * d + i]);
    } else {
      std::copy_n(lm.text_embed.f32.begin() + static_cast<ptrdiff_t>(id * d), d, row.begin());
    }
  }
  lm.latent_in.gemv(lm.bos_latent, prefix.subspan((rows - 1) * d, d));
  if (Status st = lm.prefill(m.rope, s.trunks[0], prefix, s.scratch, *pool); !st) return st;
  // The trunk output is read back from prefix itself; its last row is the one that conditions the
  // first frame.
  lm.out_norm(prefix.subspan((rows - 1) * d, d), std::span(s.hidden).subspan(0, d));
  // The second stream gets neither voice nor text, only the two start rows, so it supplies the
  // unconditioned side of the mix. Its prefix is V + T rows shorter than the first stream's.
  if (s.streams == 2) {
    s.prefix2.resize(2 * d);
    std::copy(lm.bos_voice.begin(), lm.bos_voice.end(), s.prefix2.begin());
    lm.latent_in.gemv(lm.bos_latent, std::span(s.prefix2).subspan(d, d));
    if (Status st = lm.prefill(m.rope, s.trunks[1], s.prefix2, s.scratch, *pool); !st) return st;
    lm.out_norm(std::span<const float>(s.prefix2).subspan(d, d), std::span(s.hidden).subspan(d, d));
  }
  s.mix_z();
  s.primed = true;
  return {};
}

std::optional<std::span<const float>> Session::step() {
  SessionState& s = *state_;
  if (!s.primed || s.finished) return std::nullopt;
  // Only the first step after prime() draws here. Later steps find a latent that next_frame() made
  // with its own draw, and the closing step needs none.
  if (!s.ending && !s.z_ready) s.fill_noise();
  return s.advance();
}

// ---- Session internals --------------------------------------------------------

void SessionState::fill_noise() {
  const float temp = params.temp;
  // At temp 0 the generator is not advanced, and the latent depends on h alone.
  if (!(temp > 0.0f)) {
    std::fill(noise.begin(), noise.end(), 0.0f);
    return;
  }
  const float sd = std::sqrt(temp);
  // Box-Muller: two uniform draws give two normal values. temp acts as the variance, so 0.25
  // scales them by 0.5. An odd length drops the last sine value but still uses both draws.
  for (size_t i = 0; i < noise.size(); i += 2) {
    const float u1 = rng.next_f32();
    const float u2 = rng.next_f32();
    // 5.7681074 is the radius of the smallest non-zero draw, 2^-24.
    const float r = u1 == 0.0f ? 5.7681074f : std::sqrt(-2.0f * std::log(u1));
    const float angle = u2 * 6.2831855f;
    noise[i] = std::cos(angle) * r * sd;
    if (i + 1 < noise.size()) noise[i + 1] = std::sin(angle) * r * sd;
  }
}

void SessionState::mix_z() {
  const size_t d = h.size();
  if (streams == 1) {
    std::copy_n(hidden.begin(), d, h.begin());
    return;
  }
  const float cfg = params.cfg;
  // A cfg above 1 pushes past the first stream, away from the second: values 3 and 1 with cfg 2
  // give 5.
  for (size_t i = 0; i < d; ++i) h[i] = (hidden[i] - hidden[d + i]) * cfg + hidden[d + i];
}

void SessionState::flow_step(ThreadPool& pool, std::span<float> out) {
  const HeadWeights& hw = model->lm.head;
  LmScratch& sc = scratch;
  const size_t H = hw.time_const.size(), n_blocks = hw.blocks.size();
  // The array mods below takes one job per block plus one for the output layer, and mod3 holds 3 *
  // H values per block; other sizes would run past them.
  if (sc.mod3.size() != n_blocks * 3 * H || n_blocks + 1 > kMaxGemvBatch) {
    std::fprintf(stderr, "tavlin: flow head scratch does not match the head\n");
    std::abort();
  }
  {
    TAVLIN_PROF("head.gemm");
    const GemvJob inputs[] = {
        {&hw.cond_proj, h, sc.c, std::span<const float>(hw.cond_proj_bias), Act::None},
        {&hw.in_proj, noise, sc.hx, std::span<const float>(hw.in_proj_bias), Act::None}};
    gemv_par_batch(pool, inputs);
  }
  tavlin_ops::add_inplace(sc.c, hw.time_const);
  std::copy(sc.c.begin(), sc.c.end(), sc.s.begin());
  tavlin_ops::silu_inplace(sc.s);
  // Every modulation depends only on the condition, so all of them (most of
  // the head's weights) go in one job.
  {
    TAVLIN_PROF("head.gemm");
    GemvJob mods[kMaxGemvBatch];
    for (size_t b = 0; b < n_blocks; ++b) {
      const AdaBlock& blk = hw.blocks[b];
      mods[b] = {&blk.ada, sc.s, std::span(sc.mod3).subspan(b * 3 * H, 3 * H), std::span<const float>(blk.ada_bias),
                 Act::None};
    }
    mods[n_blocks] = {&hw.out_ada, sc.s, sc.mod2, std::span<const float>(hw.out_ada_bias), Act::None};
    gemv_par_batch(pool, std::span<const GemvJob>(mods, n_blocks + 1));
  }
  for (size_t b = 0; b < n_blocks; ++b) {
    const AdaBlock& blk = hw.blocks[b];
    // Each block has three runs of H values: the first two go to modulate_inplace, the third
    // scales what the block adds to hx.
    const std::span<const float> mod3 = std::span<const float>(sc.mod3).subspan(b * 3 * H, 3 * H);
    tavlin_ops::layer_norm(sc.hx, blk.norm_weight, blk.norm_bias, 1e-6f, H, sc.hn);
    tavlin_ops::modulate_inplace(sc.hn, mod3.subspan(H, H), mod3.subspan(0, H));
    {
      TAVLIN_PROF("head.gemm");
      ff_pair_par(pool, FfPair{&blk.fc1, blk.fc2_blocks, std::span<const float>(blk.fc1_bias), Act::Silu}, sc.hn, 1,
                  sc.hm, sc.head_parts, sc.hf);
    }
    tavlin_ops::add_inplace(sc.hf, blk.fc2_bias);
    tavlin_ops::add_mul_inplace(sc.hx, sc.hf, mod3.subspan(2 * H, H));
  }
  const std::span<const float> mod2(sc.mod2);
  tavlin_ops::layer_norm(sc.hx, hw.final_norm_weight, hw.final_norm_bias, 1e-6f, H, sc.hn);
  tavlin_ops::modulate_inplace(sc.hn, mod2.subspan(H, H), mod2.subspan(0, H));
  {
    TAVLIN_PROF("head.gemm");
    hw.out_linear.gemm_par(pool, sc.hn, 1, out, std::span<const float>(hw.out_linear_bias), Act::None);
  }
  // The head predicts the whole move from noise to latent, so one evaluation plus the noise itself
  // gives the result.
  tavlin_ops::add_inplace(out, noise);
}

// Reads h, so it must run before next_frame() replaces h with the following frame's.
float SessionState::eos_logit() const {
  return tavlin_ops::dot_product_f32(model->lm.eos_weight, h) + model->lm.eos_bias;
}

// Runs beside the decoder, so it must not touch latent, dec or decoded. It only reads z, and
// leaves its results in h, noise and z_next.
void SessionState::next_frame(ThreadPool& team) {
  const FlowLm& lm = model->lm;
  const size_t d = h.size();
  {
    TAVLIN_PROF("lm_total");
    lm.latent_in.gemv(z, std::span<float>(next_rows.data(), d));
    // The streams are fed the same latent and differ only through their cached prefixes.
    for (size_t st = 1; st < streams; ++st) std::copy_n(next_rows.begin(), d, next_rows.begin() + st * d);
    if (Status r = lm.step(model->rope, trunks, std::span<float>(next_rows.data(), streams * d), scratch, team); !r)
      kv_invariant_failed(r.error());
    for (size_t st = 0; st < streams; ++st)
      lm.out_norm(std::span<const float>(next_rows).subspan(st * d, d), std::span<float>(hidden).subspan(st * d, d));
    mix_z();
  }
  // The next step draws its noise first and then runs the flow head on h
  // alone, so doing both here changes nothing but when.
  fill_noise();
  {
    TAVLIN_PROF("flow_head");
    flow_step(team, z_next);
  }
  // Makes the next advance() swap in z_next and keeps step() from drawing noise again, which would
  // shift the random sequence.
  z_ready = true;
}

std::optional<std::span<const float>> SessionState::advance() {
  const Model& m = *model;
  const size_t delay = m.config.output_delay;
  // Closes the text with output_delay zeros, the number delay_left starts from, and marks the
  // session finished so that the following step() returns nullopt.
  auto zero_chunk = [&]() -> std::span<const float> {
    finished = true;
    ending = false;
    std::fill_n(chunk.begin(), delay, 0.0f);
    return std::span<const float>(chunk.data(), delay);
  };
  if (ending) return zero_chunk();
  TAVLIN_PROF("step");
  const std::shared_ptr<ThreadPool> pool = m.pool_slot.pool();
  if (z_ready) {
    std::swap(z, z_next);
  } else {
    TAVLIN_PROF("flow_head");
    flow_step(*pool, z);
  }
  z_ready = false;
  // At this point h still belongs to the frame in z. If the logit ends the text, that latent is
  // dropped undecoded.
  const float logit = eos_logit();
  if (logit > params.end_threshold) {
    if (frames_generated == 0) {
      finished = true;
      return std::nullopt;
    }
    return zero_chunk();
  }
  const FlowLm& lm = m.lm;
  // Only the decoder gets the rescaled latent; next_frame() feeds z itself back to the language
  // model.
  for (size_t i = 0; i < latent.size(); ++i) latent[i] = z[i] * lm.latent_std[i] + lm.latent_mean[i];
  const size_t n_out = c * m.samples_per_frame;
  const std::span<float> decoded_out(decoded.data(), n_out);
  frames_generated += 1;
  // The last allowed frame needs no successor, so it is decoded on the whole pool and the caches
  // stop growing; the zero chunk follows on the next step.
  if (frames_generated >= params.max_frames) {
    ending = true;
    TAVLIN_PROF("decoder");
    m.decoder.decode(latent, dec, decoded_out, *pool);
  } else {
    // The decoder (compute-bound) and the next frame's language model and
    // flow head (bound by reading weights) share nothing: run them at once.
    pool->run_teams(
        [&](ThreadPool& team) {
          TAVLIN_PROF("decoder");
          m.decoder.decode(latent, dec, decoded_out, team);
        },
        [&](ThreadPool& team) { next_frame(team); });
  }
  // With a delay of 3000 and 1920 samples a step, the first chunk is empty, the second has 840
  // samples and later ones are full. An empty chunk is therefore not the end; nullopt is.
  const size_t k = std::min(delay_left, n_out);
  delay_left -= k;
  std::copy(decoded.begin() + static_cast<ptrdiff_t>(k), decoded.begin() + static_cast<ptrdiff_t>(n_out), chunk.begin());
  // The span points into chunk, which a later step overwrites, so callers must copy what they want
  // to keep.
  return std::span<const float>(chunk.data(), n_out - k);
}

}  // namespace tavlin_tts
