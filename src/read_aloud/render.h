// The sentence render service: one sentence of book text to 16-bit mono
// samples for one voice, through the sentence cache, with sessions, render
// tokens and cancellation, answered as a rendered-sentence frame.
//
//   RenderSentenceRequest req{.text = "Hello.", .request_id = session, .render_token = 7};
//   Result<std::vector<uint8_t>> frame = render_tts_sentence_blocking(state, req);
//
// Frame (little endian): u8 version 2, u32 channels 1, u32 reserved 0,
// u32 sample rate, u32 sample count N >= 1, u8 cache hit, N x i16 samples.
//
// Runs on any worker thread; several renders may run at once. A render holds
// its engine slot's lock for load, re-check, synthesis, the speed sample and
// the cache insert; the cache lock only for one lookup or insert, never
// during synthesis.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/state.h"

namespace pelio::read_aloud {

// The render identity: cache-key constants, together with the model's
// fingerprint. The interface asks for them (get_tts_render_identity) and
// carries them in its render specifications. Not settings: the texts key
// audio the interface and the sentence cache already hold.
inline constexpr std::string_view kRenderEngineVersion = "sherpa-onnx-1.13.4";
inline constexpr std::string_view kRenderLocale = "en";
inline constexpr std::string_view kRenderNormalizerVersion = "exact-utf8-v1";
inline constexpr std::string_view kRenderSampleFormat = "pcm-s16le-mono";

// What a render that asked for it answers when its start offset leaves
// nothing of the sentence: this much silence at the sentence's rate.
inline constexpr double kPastEndSilenceSeconds = 0.01;

struct RenderedSentence {
  std::vector<int16_t> samples;
  uint32_t sample_rate = 0;
  bool cache_hit = false;
};

// True while `session` still equals `expected_session` and `render_token` is
// not cancelled. Keeps both shared objects alive.
CancellationCheck render_cancellation_check(std::shared_ptr<const std::atomic<uint32_t>> session,
                                            uint32_t expected_session,
                                            std::shared_ptr<CancelledRenderTokens> cancelled,
                                            uint32_t render_token);

// x * 32767, clamped to i16, truncated toward zero; NaN becomes 0.
std::vector<int16_t> samples_to_i16(std::span<const float> samples);

std::vector<uint8_t> rendered_sentence_frame(std::span<const int16_t> samples,
                                             uint32_t sample_rate, bool cache_hit);

// The state's sentence cache under its lock.
std::optional<SentenceCache::Hit> get_cached_sentence(TtsState& state, const SentenceCacheKey& key);
void cache_sentence(TtsState& state, SentenceCacheKey key, std::vector<int16_t> samples,
                    uint32_t sample_rate);

// Renders trimmed `text` with a resolved voice and speaker through the cache,
// synthesising on engine slot `slot_number` mod 3 on a miss; asks the disk
// nothing unless the engine fails to load. `still_wanted` may be empty.
Result<RenderedSentence> render_sentence_cached(TtsState& state, uint64_t slot_number,
                                                const ResolvedVoice& voice, std::string_view text,
                                                int32_t sid, const CancellationCheck& still_wanted);

struct RenderSentenceRequest {
  std::string text;
  std::optional<int32_t> sid;
  std::optional<std::string> model_id;
  std::optional<uint32_t> engine_slot;
  uint32_t request_id = 0;
  uint32_t render_token = 0;
  std::optional<double> playback_rate;
  std::optional<double> offset_seconds;
  // A start offset at or past the sentence's end answers a frame of
  // kPastEndSilenceSeconds of silence instead of failing with "TTS sentence
  // has no audio after the resume point", so that reading goes on.
  bool silent_past_end = false;
};

// 1..2; absent, NaN or infinite is 1.
double clamp_playback_rate(std::optional<double> rate);

// The whole render of one interface request: checks, cached render, token
// release, start-offset cut and speed-up, frame.
Result<std::vector<uint8_t>> render_tts_sentence_blocking(TtsState& state,
                                                          const RenderSentenceRequest& request);

}  // namespace pelio::read_aloud
