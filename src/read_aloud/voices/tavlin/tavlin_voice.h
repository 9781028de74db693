// The Tavlin voice: one loaded model per model folder, shared by every engine
// slot, and synthesis of one text with it.
//
//   auto model = tavlin_voice::load_shared(folder);     // cached while held
//   auto audio = tavlin_voice::synthesize(**model, "Chapter IV.", 0, still_wanted);
//   std::unique_ptr<TtsEngine> engine = *tavlin_voice::load_engine(folder);
//
// Threads: load_shared may be called from any thread; the cache lock is held
// while a model is read, so two slots asking at once build it once. Sessions
// of one model run one at a time under its `run_lock`, held per attempt and
// released between attempts and chunks.
// Ownership: engine slots hold strong references; the process-wide cache
// `LOADED` holds only a weak one, so the model is freed with its last slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read_aloud/voices/voice.h"
#include "read_aloud/text/english.h"
#include "framework/base/result.h"
#include "tavlin_tts/tavlin_tts.h"

namespace pelio::read_aloud::tavlin_voice {

inline constexpr const char* kWeightsFile = "tavlin-en-35m.fp16.safetensors";
inline constexpr const char* kTokenizerFile = "tokenizer.model";
// Speaker order: the speaker id of a render is the index.
inline constexpr const char* kVoiceFiles[] = {"tavlin-en-f1.npy", "tavlin-en-m1.npy"};

struct SharedModel {
  tavlin_tts::Tavlin model;
  std::vector<tavlin_tts::VoiceLatents> voices;
  // Held by a synthesis session from creation until it is dropped.
  std::mutex run_lock;
};

// The process-wide cache: at most one (folder, weak reference) entry.
struct LoadedModel {
  std::mutex mutex;
  std::optional<std::pair<std::filesystem::path, std::weak_ptr<SharedModel>>> entry;
};
inline LoadedModel LOADED;

// The folder's model from LOADED when some slot still holds it; otherwise the
// weights, tokenizer and voices are read and the new model is registered.
// A failure leaves LOADED unchanged.
Result<std::shared_ptr<SharedModel>> load_shared(const std::filesystem::path& folder);

// The Roman-numeral rule the Tavlin word pass asks about a word that the
// number reader declined.
std::optional<std::string> roman_reading(const english::RomanWord& word);

// The Tavlin word pass with the Roman-numeral rule.
std::string normalise(std::string_view text);

// Speaks `text` with voice `sid` (voice 0 when out of range): normalisation,
// 45-word chunks, up to three attempts each, gaps, peak limit. Fails with
// "Cancelled" as soon as `still_wanted` answers false between steps.
Result<SynthesizedAudio> synthesize(SharedModel& shared, std::string_view text, int32_t sid,
                                    const CancellationCheck& still_wanted);

// The engine the render service uses: the folder's shared model, spoken
// through synthesize.
Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder);

}  // namespace pelio::read_aloud::tavlin_voice
