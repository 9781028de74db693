// The Kitten voice through sherpa-onnx: its files checked before the library
// sees them, the engine built from a model folder, and synthesis of one
// normalised sentence through the shared front end, one token list at a time.
//
//   auto voice = kitten_voice::load(folder, english::number_words);
//   auto audio = kitten_voice::synthesize(*voice, normalised, sid, &still_wanted);
//   std::unique_ptr<TtsEngine> engine = *kitten_voice::load_engine(folder);
//
// Threads: a Voice belongs to one engine slot and is used by one thread at a
// time; its front end is shared with the other slots (kitten_frontend::LOADED).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "read_aloud/voices/kitten/kitten_frontend.h"
#include "read_aloud/voices/sherpa/sherpa.h"
#include "read_aloud/voices/voice.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::kitten_voice {

inline constexpr const char* kName = "KittenMiniEnV08";

struct Voice {
  sherpa::TtsHandle handle;
  std::shared_ptr<const kitten_frontend::KittenFrontend> frontend;
};

// The checks of `model`'s metadata and of the size of `voices` that
// sherpa-onnx would otherwise answer with exit().
Status check_files(const std::filesystem::path& model, const std::filesystem::path& voices);

Result<Voice> load(const std::filesystem::path& folder, kitten_frontend::NumberWords number_words);

// Text already through the English normaliser's Kitten word pass.
Result<sherpa::Audio> synthesize(const Voice& voice, std::string_view normalised_text, int32_t sid,
                                 const sherpa::StillWanted* still_wanted);

// The engine the render service uses: the Kitten word pass, then synthesis.
Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder);

}  // namespace pelio::read_aloud::kitten_voice
