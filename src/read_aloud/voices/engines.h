// The production engine loader handed to TtsState: one TtsEngine per voice
// family, whose create() runs that family's normalisation and synthesis.
//
//   read_aloud::TtsState state(voices::load_engine);
//
// Kitten and Supertonic get a sherpa-onnx handle per slot (Kitten's front end
// is shared through kitten_frontend::LOADED); Tavlin takes the shared model
// of tavlin_voice::LOADED. Called with the slot locked; an engine is then
// used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>

#include "read_aloud/store/catalog.h"
#include "read_aloud/voices/voice.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::voices {

// Builds the engine of `model` from its folder, with the loading error texts
// of each family ("Missing kitten model file (model.onnx)", ...).
Result<std::unique_ptr<TtsEngine>> load_engine(TtsModelId model,
                                               const std::filesystem::path& folder);

}  // namespace pelio::read_aloud::voices
