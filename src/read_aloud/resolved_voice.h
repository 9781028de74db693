// A voice resolved once: what a render needs to know about a model in the
// store (its folder, speakers, fingerprint and name) found on first use and
// kept, so that rendering a sentence asks the disk nothing.
//
//   auto voice = resolve_voice(state, TtsModelId::TavlinEn35m);   // state.h
//   int32_t sid = (*voice)->speaker(request.sid);
//   key.model_fingerprint = (*voice)->fingerprint;
//
// A kept voice is dropped when its files change or go: a download of the
// model, a clean-up of the store, or a look at the disk that finds them
// missing (the commands that check it once per session or action, such as
// check_tts_models, the identity, the preview and the start of a pipeline
// run; an engine that no longer loads). A runtime reset keeps it: the files
// did not change. A ResolvedVoice is immutable and shared; VoiceCache is safe
// from any thread, and get_or_resolve runs a resolution under its lock, so
// two renders asking at once resolve a model once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "read_aloud/store/catalog.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

struct ResolvedVoice {
  TtsModelId model = kDefaultModel;
  std::filesystem::path folder;
  std::string fingerprint;            // 64 hex digits over the folder's files
  std::span<const int32_t> speakers;  // the speaker ids the model offers
  std::string_view variant;           // "KittenMiniEnV08", ...: for error texts

  // The speakers and the name from the store's catalog.
  static ResolvedVoice of(TtsModelId model, std::filesystem::path folder, std::string fingerprint);
  // Missing counts as 0; a speaker the model does not offer becomes its fallback.
  int32_t speaker(std::optional<int32_t> sid) const;
};

class VoiceCache {
 public:
  using Voice = std::shared_ptr<const ResolvedVoice>;

  // The kept voice of `model`, or none.
  Voice find(TtsModelId model) const;
  // The kept voice, else `resolve` run under the lock and its success kept;
  // a failure is answered and not kept.
  Result<Voice> get_or_resolve(TtsModelId model, const std::function<Result<ResolvedVoice>()>& resolve);
  void keep(ResolvedVoice voice);
  void forget(TtsModelId model);
  void forget_all_except(TtsModelId model);
  void forget_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<TtsModelId, Voice> voices_;
};

}  // namespace pelio::read_aloud
