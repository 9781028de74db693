/*
 * Keeps one resolved voice per model behind a mutex, so that later renders can reuse what the
 * first one found. Voices are handed out as shared pointers to const data, so one that is replaced
 * or forgotten here stays valid for a render still holding it.
 */
#include "read_aloud/resolved_voice.h"

namespace pelio::read_aloud {

ResolvedVoice ResolvedVoice::of(TtsModelId model, std::filesystem::path folder, std::string fingerprint) {
  return ResolvedVoice{model, std::move(folder), std::move(fingerprint), model_speakers(model),
                       model_variant_name(model)};
}

int32_t ResolvedVoice::speaker(std::optional<int32_t> sid) const { return resolve_sid(sid, model); }

VoiceCache::Voice VoiceCache::find(TtsModelId model) const {
  std::lock_guard lock(mutex_);
  auto it = voices_.find(model);
  return it == voices_.end() ? nullptr : it->second;
}

Result<VoiceCache::Voice> VoiceCache::get_or_resolve(TtsModelId model,
                                                     const std::function<Result<ResolvedVoice>()>& resolve) {
  // The mutex is not recursive and stays locked while resolve runs, so resolve must not call back
  // into this cache. A failure leaves the map unchanged, and the next call tries again.
  std::lock_guard lock(mutex_);
  if (auto it = voices_.find(model); it != voices_.end()) return it->second;
  auto resolved = resolve();
  if (!resolved) return Err(resolved.error());
  Voice voice = std::make_shared<const ResolvedVoice>(std::move(*resolved));
  voices_[model] = voice;
  return voice;
}

void VoiceCache::keep(ResolvedVoice voice) {
  std::lock_guard lock(mutex_);
  // Copied out first, because the next statement moves the voice away.
  TtsModelId model = voice.model;
  voices_[model] = std::make_shared<const ResolvedVoice>(std::move(voice));
}

void VoiceCache::forget(TtsModelId model) {
  std::lock_guard lock(mutex_);
  voices_.erase(model);
}

void VoiceCache::forget_all_except(TtsModelId model) {
  std::lock_guard lock(mutex_);
  std::erase_if(voices_, [&](const auto& entry) { return entry.first != model; });
}

void VoiceCache::forget_all() {
  std::lock_guard lock(mutex_);
  voices_.clear();
}

std::size_t VoiceCache::size() const {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

}  // namespace pelio::read_aloud
