/*
 * Holds the steps that renders share: finding a model's voice, filling an engine slot, and
 * starting a session. Voices are resolved through the voice cache, engines are loaded into a slot
 * on demand, and a new session number makes renders of the previous one stop at their next check.
 */
#include "read_aloud/state.h"

#include <algorithm>
#include <limits>
#include <string>

namespace pelio::read_aloud {

TtsState::TtsState(EngineLoader load_engine_, ModelBaseDir model_base_dir_)
    : active_session(std::make_shared<std::atomic<uint32_t>>(0)),
      cancelled_render_tokens(std::make_shared<CancelledRenderTokens>()),
      load_engine(std::move(load_engine_)),
      model_base_dir(std::move(model_base_dir_)) {
  if (!model_base_dir) model_base_dir = [] { return get_model_base_dir(); };
}

Result<std::filesystem::path> model_dir(const TtsState& state, TtsModelId model) {
  auto base = state.model_base_dir();
  if (!base) return Err(base.error());
  return get_model_dir(*base, model);
}

Result<VoiceCache::Voice> resolve_voice(TtsState& state, TtsModelId model) {
  return state.voices.get_or_resolve(model, [&]() -> Result<ResolvedVoice> {
    auto folder = model_dir(state, model);
    if (!folder) return Err(folder.error());
    // Checked before hashing, so missing files are reported as a model not downloaded rather than
    // as a hashing error.
    if (!models_exist(*folder, model, *state.files)) return Err(std::string(kModelsNotDownloaded));
    auto fingerprint = calculate_model_asset_hash(*folder, *state.files);
    if (!fingerprint) return Err(fingerprint.error());
    return ResolvedVoice::of(model, std::move(*folder), std::move(*fingerprint));
  });
}

bool voice_files_present(TtsState& state, TtsModelId model, const std::filesystem::path& folder) {
  if (models_exist(folder, model, *state.files)) return true;
  // The kept voice would otherwise go on being answered without a look at the disk.
  state.voices.forget(model);
  return false;
}

EngineSlot& engine_slot(EngineSlots& slots, uint64_t slot_number) {
  return slots[slot_number % slots.size()];
}

Status load_engine_into(std::optional<LoadedTtsEngine>& slot, TtsModelId model,
                        const std::filesystem::path& folder, const EngineLoader& load_engine) {
  // Only the model is compared, not the folder. The caller must hold the slot's mutex, as the
  // content may be replaced below.
  if (slot && slot->model_id == model) return {};
  if (!load_engine)
    return Err("No TTS engine is available for " + std::string(model_variant_name(model)));
  auto built = load_engine(model, folder);
  if (!built) return Err(built.error());
  if (!*built)
    return Err("Failed to create " + std::string(model_variant_name(model)) + " TTS engine");
  // The old engine is released only now that its successor exists.
  slot = LoadedTtsEngine{std::move(*built), model};
  return {};
}

void clear_loaded_engine(EngineSlots& slots) {
  for (EngineSlot& slot : slots) {
    // Waits for a render using this slot to finish; slots are locked one at a time.
    std::lock_guard lock(slot.mutex);
    slot.content.reset();
  }
}

uint32_t reserve_tts_session(TtsState& state, uint32_t id) {
  std::atomic<uint32_t>& session = *state.active_session;
  uint32_t current = session.load();
  uint32_t next;
  do {
    // The highest number is kept rather than wrapping to 0. From session 5, id 9 gives 9 and id 3
    // gives 6.
    uint32_t candidate = current == std::numeric_limits<uint32_t>::max() ? current : current + 1;
    next = std::max(candidate, id);
  } while (!session.compare_exchange_weak(current, next));
  // Cleared only after the session number is set: the other way round, a cancelled render of the
  // old session could briefly pass as wanted.
  std::lock_guard lock(state.cancelled_render_tokens->mutex);
  state.cancelled_render_tokens->tokens.clear();
  return next;
}

}  // namespace pelio::read_aloud
