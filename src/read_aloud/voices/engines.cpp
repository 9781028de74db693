/*
 * Picks the engine loader for a model and passes its result straight back.
 */
#include "read_aloud/voices/engines.h"

#include <string>

#include "read_aloud/voices/tavlin/tavlin_voice.h"
#if PELIO_HAVE_SHERPA
#include "read_aloud/voices/kitten/kitten_voice.h"
#include "read_aloud/voices/supertonic/supertonic_voice.h"
#endif

namespace pelio::read_aloud::voices {

Result<std::unique_ptr<TtsEngine>> load_engine(TtsModelId model, const std::filesystem::path& folder) {
  switch (model) {
    case TtsModelId::TavlinEn35m:
      return tavlin_voice::load_engine(folder);
    case TtsModelId::KittenMiniEnV08:
    // Both labels stay outside the #if, so a build without sherpa-onnx names the requested model
    // in its error instead of calling it unknown.
    case TtsModelId::Supertonic3Int8:
#if PELIO_HAVE_SHERPA
      if (model == TtsModelId::KittenMiniEnV08) return kitten_voice::load_engine(folder);
      return supertonic_voice::load_engine(folder);
#else
      return Err("Failed to create " + std::string(model_variant_name(model)) +
                 " TTS engine: this build has no sherpa-onnx");
#endif
  }
  // Reached only by a value that none of the cases lists.
  return Err(std::string("Unknown TTS model"));
}

}  // namespace pelio::read_aloud::voices
