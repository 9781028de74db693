// The Tavlin neural speech engine: load a model once, then speak texts with
// streaming sessions.
//
//   Result<SafeTensors> st = SafeTensors::from_bytes(std::move(weight_bytes));
//   Result<Tokenizer> tok = Tokenizer::from_model_bytes(tokenizer_bytes);
//   Result<Tavlin> model = Tavlin::from_parts(std::move(*st), std::move(*tok), 4);
//   Result<VoiceLatents> voice = VoiceLatents::from_npy_bytes(voice_bytes);
//   Result<Session> s = Session::create(*model, *voice, SessionParams{});
//   if (Status p = s->prime("Hello there."); !p) report(p.error().display());
//   while (auto chunk = s->step()) play(*chunk);   // mono f32 at sample_rate()
//
// Determinism: the same model, voice, parameters and text give the same
// samples, bit for bit, whatever the thread count.
// Threads: a Tavlin is immutable once built except for its compute pool; many
// threads may hold it, but sessions of one model must not create, prime or
// step at the same time (they share its pool): serialise them. A Session is
// used by one thread at a time.
// Ownership: the model must outlive its sessions. A chunk returned by step()
// belongs to the session and is valid until its next call. Every buffer is
// allocated by create() (and by prime() for a longer text than before);
// step() allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavlin_tts/config.h"
#include "tavlin_tts/error.h"
#include "tavlin_tts/safetensors.h"
#include "tavlin_tts/tokenizer.h"
#include "tavlin_tts/voice.h"

namespace tavlin_tts {

struct Model;         // the loaded weights and tables (engine internal)
struct SessionState;  // a session's buffers and state (engine internal)

class Tavlin {
 public:
  // Validates the configuration, checks the tokenizer against it, copies every
  // tensor with its exact expected shape and starts the compute pool. Both
  // inputs are consumed; the file's bytes are released when this returns.
  // `auto_threads` is what a thread count of 0 ("automatic") stands for: the
  // caller derives it from the machine, which the engine never inspects
  // itself (taken into 1..32).
  static Result<Tavlin> from_parts(SafeTensors weights, Tokenizer tokenizer, unsigned auto_threads);

  Tavlin(Tavlin&&) noexcept;
  Tavlin& operator=(Tavlin&&) noexcept;
  ~Tavlin();

  const ModelConfig& config() const;
  uint32_t sample_rate() const;
  // Compute threads of the current pool; set_threads(0) picks automatically.
  unsigned threads() const;
  void set_threads(unsigned n) const;  // the pool slot is internally locked

  const Model& model() const { return *model_; }

 private:
  explicit Tavlin(std::unique_ptr<Model> model);
  std::unique_ptr<Model> model_;
};

struct SessionParams {
  size_t max_frames = 400;     // language-model frames at most; >= 1
  uint64_t seed = 0;           // noise generator seed, applied at every prime
  size_t threads = 0;          // compute threads; 0 = automatic
  float temp = 0.3f;           // noise variance; finite and >= 0
  float cfg = 2.0f;            // guidance scale; finite; exactly 1 runs one stream
  float end_threshold = -1.0f; // speech ends when the end logit is above it
};

class Session {
 public:
  // Checks the voice width and the parameters (Error::Invalid, nothing
  // changed), sets the model's thread count, allocates every buffer.
  static Result<Session> create(const Tavlin& model, const VoiceLatents& voice, const SessionParams& params);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Encodes the text and runs the prefix through the model; a session may be
  // primed again for another text. After an error the session speaks nothing
  // until the next successful prime.
  Status prime(std::string_view text);
  // The next chunk of samples, or none before a prime and after the end.
  std::optional<std::span<const float>> step();
  // Language-model frames produced since the last prime.
  size_t frames_generated() const;
  // 1 when cfg is exactly 1, else 2.
  size_t streams() const;

  SessionState& state() { return *state_; }
  const SessionState& state() const { return *state_; }

 private:
  explicit Session(std::unique_ptr<SessionState> state);
  std::unique_ptr<SessionState> state_;
};

}  // namespace tavlin_tts
