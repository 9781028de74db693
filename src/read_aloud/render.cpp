/*
 * Turns one sentence of text into a binary audio frame. A request is checked against the session,
 * its voice is resolved, and its samples come from the sentence cache or from an engine run under
 * one slot's lock. The cache holds whole sentences at normal speed, so the start offset and
 * playback rate are applied after it and changing them can reuse the same entry. One cancellation
 * check, built from the session number and the token set, is polled between steps and handed to
 * the engine.
 */
#include "read_aloud/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "read_aloud/speed.h"
#include "read_aloud/text/unicode.h"

namespace pelio::read_aloud {

namespace {

// Shifting rather than copying memory gives the same byte order on any host: 24000 (0x5DC0) goes
// out as C0 5D 00 00.
void put_u32_le(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// At least one sample: a frame never holds none.
std::size_t past_end_silence_samples(uint32_t sample_rate) {
  // The product is truncated, so 24000 Hz gives 240 samples, while a rate of 50 gives 0 and is
  // lifted to 1.
  return std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate * kPastEndSilenceSeconds));
}

}  // namespace

CancellationCheck render_cancellation_check(std::shared_ptr<const std::atomic<uint32_t>> session,
                                            uint32_t expected_session,
                                            std::shared_ptr<CancelledRenderTokens> cancelled,
                                            uint32_t render_token) {
  return [session = std::move(session), expected_session, cancelled = std::move(cancelled),
          render_token] {
    // A changed session number ends older renders without their tokens being listed, and it is
    // tested first because it needs no mutex.
    if (session->load() != expected_session) return false;
    std::lock_guard lock(cancelled->mutex);
    return cancelled->tokens.count(render_token) == 0;
  };
}

std::vector<int16_t> samples_to_i16(std::span<const float> samples) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (float x : samples) {
    float scaled = x * 32767.0f;
    // NaN has to be caught before the clamp: fmax and fmin return their other operand, so it would
    // come out as -32768, a loud click, instead of silence.
    if (std::isnan(scaled)) {
      out.push_back(0);
    } else {
      // Converting an out-of-range float to int16_t is undefined, so the clamp comes before the
      // cast. 1.5 scales to 49150.5 and becomes 32767; -0.5 scales to -16383.5 and becomes -16383.
      scaled = std::fmin(std::fmax(scaled, -32768.0f), 32767.0f);
      out.push_back(static_cast<int16_t>(std::trunc(scaled)));
    }
  }
  return out;
}

std::vector<uint8_t> rendered_sentence_frame(std::span<const int16_t> samples,
                                             uint32_t sample_rate, bool cache_hit) {
  std::vector<uint8_t> frame;
  // The header takes 1 + 4 * 4 + 1 = 18 bytes, so 24000 samples make a frame of 48018 bytes.
  frame.reserve(18 + 2 * samples.size());
  frame.push_back(2);
  put_u32_le(frame, 1);
  put_u32_le(frame, 0);
  put_u32_le(frame, sample_rate);
  // The cast would drop high bits, so the caller must already have refused counts above
  // UINT32_MAX.
  put_u32_le(frame, static_cast<uint32_t>(samples.size()));
  frame.push_back(cache_hit ? 1 : 0);
  for (int16_t s : samples) {
    // Going through the unsigned type keeps the bit pattern: -2 becomes 0xFFFE and is written as
    // FE FF.
    auto u = static_cast<uint16_t>(s);
    frame.push_back(static_cast<uint8_t>(u & 0xFF));
    frame.push_back(static_cast<uint8_t>(u >> 8));
  }
  return frame;
}

std::optional<SentenceCache::Hit> get_cached_sentence(TtsState& state, const SentenceCacheKey& key) {
  // Even a lookup needs the lock, because it advances the cache's clock and the entry's last use.
  std::lock_guard lock(state.sentence_cache.mutex);
  return state.sentence_cache.cache.lookup(key);
}

// Key and samples arrive by value, so a caller's copying is done before the lock is taken.
void cache_sentence(TtsState& state, SentenceCacheKey key, std::vector<int16_t> samples,
                    uint32_t sample_rate) {
  std::lock_guard lock(state.sentence_cache.mutex);
  state.sentence_cache.cache.insert(std::move(key), std::move(samples), sample_rate);
}

Result<RenderedSentence> render_sentence_cached(TtsState& state, uint64_t slot_number,
                                                const ResolvedVoice& voice, std::string_view text,
                                                int32_t sid, const CancellationCheck& still_wanted) {
  // An empty check means the render cannot be cancelled, so each poll tests for a callable first.
  if (still_wanted && !still_wanted()) return Err(std::string(kCancelled));
  const TtsModelId model = voice.model;
  // Text and speaker enter the key as given. Untrimmed text or a speaker id not yet put through
  // the fallback would store the same audio under a second key.
  SentenceCacheKey key{std::string(text),
                       voice.fingerprint,
                       std::string(kRenderEngineVersion),
                       std::string(kRenderLocale),
                       std::string(kRenderNormalizerVersion),
                       std::string(kRenderSampleFormat),
                       sid,
                       model};
  // This first look happens before the slot lock, so a cached sentence does not wait for another
  // sentence's synthesis.
  if (auto hit = get_cached_sentence(state, key))
    return RenderedSentence{std::move(hit->samples), hit->sample_rate, true};

  std::vector<int16_t> samples;
  uint32_t sample_rate = 0;
  {
    EngineSlot& slot = engine_slot(state.engine_slots, slot_number);
    std::lock_guard slot_lock(slot.mutex);
    if (auto loaded = load_engine_into(slot.content, model, voice.folder, state.load_engine); !loaded) {
      // Files removed behind the program's back read as a missing model,
      // which the interface offers to download again.
      if (!voice_files_present(state, model, voice.folder)) return Err(std::string(kModelsNotDownloaded));
      return Err(loaded.error());
    }
    // Another render may have produced this sentence while we waited for the slot.
    if (auto hit = get_cached_sentence(state, key))
      return RenderedSentence{std::move(hit->samples), hit->sample_rate, true};
    // Waiting for the slot and loading an engine can take long, so the check is repeated before
    // synthesis starts.
    if (still_wanted && !still_wanted()) return Err(std::string(kCancelled));

    auto started = std::chrono::steady_clock::now();
    // The successful load guarantees that the slot has content; its lock must stay held here,
    // since clear_loaded_engine resets that content.
    auto made = slot.content->engine->create(text, sid, still_wanted);
    if (!made) return Err(made.error());
    auto elapsed = std::chrono::steady_clock::now() - started;
    SynthesizedAudio& audio = *made;
    // A rate of 0 would divide by zero below. With a valid rate, 48000 samples at 24000 Hz count
    // as 2 seconds of audio.
    double rate = audio.sample_rate == 0 ? 1.0 : static_cast<double>(audio.sample_rate);
    state.render_speed.record(model, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                              static_cast<double>(audio.samples.size()) / rate);
    // Polled before the insert, so audio of a render found cancelled here is not cached.
    if (still_wanted && !still_wanted()) return Err(std::string(kCancelled));
    // Cached before the slot is released, so that a render of the same
    // sentence waiting for this slot finds it on its re-check instead of
    // synthesising it a second time.
    samples = samples_to_i16(audio.samples);
    sample_rate = audio.sample_rate;
    cache_sentence(state, std::move(key), samples, sample_rate);
  }
  return RenderedSentence{std::move(samples), sample_rate, false};
}

double clamp_playback_rate(std::optional<double> rate) {
  // NaN has to be sorted out before the clamp, which would turn it into a number. Finite rates are
  // limited: 0.75 becomes 1 and 3 becomes 2.
  if (!rate || !std::isfinite(*rate)) return 1.0;
  return std::fmin(std::fmax(*rate, 1.0), 2.0);
}

Result<std::vector<uint8_t>> render_tts_sentence_blocking(TtsState& state,
                                                          const RenderSentenceRequest& request) {
  if (state.active_session->load() != request.request_id) return Err(std::string(kCancelled));
  std::string_view text = unicode::trim_white_space(request.text);
  if (text.empty()) return Err("Cannot render an empty TTS sentence");
  auto model = model_id_from_option(request.model_id);
  if (!model) return Err(model.error());
  auto voice = resolve_voice(state, *model);
  if (!voice) return Err(voice.error());

  CancellationCheck still_wanted = render_cancellation_check(
      state.active_session, request.request_id, state.cancelled_render_tokens, request.render_token);
  auto rendered = render_sentence_cached(state, request.engine_slot.value_or(0), **voice, text,
                                         (*voice)->speaker(request.sid), still_wanted);
  // Read before the token is erased: afterwards a cancelled token would look like one that is
  // still wanted.
  bool wanted = still_wanted();
  {
    std::lock_guard lock(state.cancelled_render_tokens->mutex);
    // Released before the result is examined, so failed renders give up their token too.
    state.cancelled_render_tokens->tokens.erase(request.render_token);
  }
  if (!rendered) return Err(rendered.error());
  if (!wanted) return Err(std::string(kCancelled));

  // The offset counts seconds of the sentence at normal speed, because the cut is made before the
  // speed-up.
  std::vector<int16_t> playable =
      speed::prepare_for_playback(rendered->samples, rendered->sample_rate,
                                      request.offset_seconds.value_or(0.0),
                                      clamp_playback_rate(request.playback_rate));
  if (playable.empty()) {
    // A sentence that rendered no audio at all stays an error either way.
    if (!request.silent_past_end || rendered->samples.empty())
      return Err("TTS sentence has no audio after the resume point");
    playable.assign(past_end_silence_samples(rendered->sample_rate), 0);
  }
  if (playable.size() > UINT32_MAX)
    return Err("TTS sentence has " + std::to_string(playable.size()) +
               " samples, more than one frame can hold (4294967295)");
  return rendered_sentence_frame(playable, rendered->sample_rate, rendered->cache_hit);
}

}  // namespace pelio::read_aloud
