// The managed state of the read-aloud service: three engine slots, the
// session number and cancelled render tokens, the sentence cache, the
// resolved voices, the render-speed tracker and the download flags.
//
//   TtsState state(load_engine);            // created once at start-up
//   EngineSlot& slot = engine_slot(state.engine_slots, 4);   // slot 1
//   std::lock_guard lock(slot.mutex);
//   if (auto s = load_engine_into(slot.content, model, folder, state.load_engine); !s) ...
//   slot.content->engine->create(text, sid, still_wanted);
//
// An engine slot holds at most one loaded engine of any family; a slot
// synthesises one text at a time, the three slots in parallel. Lock order: a
// slot holder may briefly take the voice-cache, sentence-cache, render-speed
// and cancelled-token locks, never the other way round; the voice cache's
// lock is held while a voice is resolved (the disk only), and may be taken
// inside the sentence cache's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "read_aloud/resolved_voice.h"
#include "read_aloud/store/catalog.h"
#include "read_aloud/store/model_files.h"
#include "read_aloud/sentence_cache.h"
#include "read_aloud/speed.h"
#include "read_aloud/voices/voice.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

struct LoadedTtsEngine {
  std::unique_ptr<TtsEngine> engine;
  TtsModelId model_id;
};

struct EngineSlot {
  std::mutex mutex;
  std::optional<LoadedTtsEngine> content;
};
inline constexpr std::size_t kEngineSlotCount = 3;
using EngineSlots = std::array<EngineSlot, kEngineSlotCount>;

// Builds an engine for a model from its folder; called with the slot locked.
using EngineLoader = std::function<Result<std::unique_ptr<TtsEngine>>(
    TtsModelId model, const std::filesystem::path& folder)>;
// The model store folder ("kokoro-models" in the application data directory).
using ModelBaseDir = std::function<Result<std::filesystem::path>()>;

struct CancelledRenderTokens {
  std::mutex mutex;
  std::unordered_set<uint32_t> tokens;
};

struct LockedSentenceCache {
  std::mutex mutex;
  SentenceCache cache;
};

struct TtsState {
  // `load_engine` builds engines of every family; `model_base_dir` defaults
  // to the model store in the user's application data directory.
  explicit TtsState(EngineLoader load_engine, ModelBaseDir model_base_dir = {});
  TtsState(const TtsState&) = delete;
  TtsState& operator=(const TtsState&) = delete;

  EngineSlots engine_slots;
  std::shared_ptr<std::atomic<uint32_t>> active_session;
  std::shared_ptr<CancelledRenderTokens> cancelled_render_tokens;
  LockedSentenceCache sentence_cache;
  VoiceCache voices;
  speed::RenderSpeedTracker render_speed;
  std::atomic<bool> download_active{false};
  std::atomic<bool> download_cancel_requested{false};

  EngineLoader load_engine;
  ModelBaseDir model_base_dir;
  // Every look at the model store goes through here; tests count them.
  const ModelFiles* files = &disk_model_files();
};

inline constexpr std::string_view kModelsNotDownloaded = "Models not downloaded";

// The folder of a model in the state's model store.
Result<std::filesystem::path> model_dir(const TtsState& state, TtsModelId model);

// The model's kept voice, or, on first use, its folder, the check that its
// files are there ("Models not downloaded") and its fingerprint, kept.
Result<VoiceCache::Voice> resolve_voice(TtsState& state, TtsModelId model);

// Looks at the disk: whether the model's required files are in `folder`. A
// look that finds them missing drops the model's kept voice.
bool voice_files_present(TtsState& state, TtsModelId model, const std::filesystem::path& folder);

// Slot n mod 3: never out of range.
EngineSlot& engine_slot(EngineSlots& slots, uint64_t slot_number);

// Leaves a slot that already holds `model` untouched; otherwise builds the
// new engine while the old one stays, and swaps only on success. Call with
// the slot locked.
Status load_engine_into(std::optional<LoadedTtsEngine>& slot, TtsModelId model,
                        const std::filesystem::path& folder, const EngineLoader& load_engine);

// Empties slots 0, 1, 2 in turn, waiting for each one's lock.
void clear_loaded_engine(EngineSlots& slots);

// Raises the session number to max(id, current + 1), saturating at
// 4294967295, empties the cancelled tokens and returns the new number.
uint32_t reserve_tts_session(TtsState& state, uint32_t id);

}  // namespace pelio::read_aloud
