#include "read_aloud/voices/engines.h"

#include <string>
#include <utility>

#include "read_aloud/voices/tavlin/tavlin_voice.h"
#include "read_aloud/text/english.h"
#if PELIO_HAVE_SHERPA
#include "read_aloud/voices/sherpa/sherpa_voices.h"
#endif

namespace pelio::read_aloud::voices {
namespace {

using read_aloud::CancellationCheck;
using read_aloud::SynthesizedAudio;
using read_aloud::TtsModelId;

class TavlinEngine : public read_aloud::TtsEngine {
 public:
  explicit TavlinEngine(std::shared_ptr<tavlin_voice::SharedModel> shared) : shared_(std::move(shared)) {}
  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    return tavlin_voice::synthesize(*shared_, text, sid, still_wanted);
  }

 private:
  std::shared_ptr<tavlin_voice::SharedModel> shared_;
};

#if PELIO_HAVE_SHERPA
class SherpaEngine : public read_aloud::TtsEngine {
 public:
  SherpaEngine(sherpa::SherpaEngine engine, TtsModelId model)
      : engine_(std::move(engine)), model_(model) {}
  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    const sherpa::StillWanted* wanted = still_wanted ? &still_wanted : nullptr;
    auto audio = model_ == TtsModelId::KittenMiniEnV08
                     ? sherpa::synthesize_kitten(engine_, english::kitten_word_pass(text), sid, wanted)
                     : sherpa::synthesize_supertonic(engine_, text, sid, wanted);
    if (!audio) return Err(audio.error());
    return SynthesizedAudio{std::move(audio->samples), audio->sample_rate};
  }

 private:
  sherpa::SherpaEngine engine_;
  TtsModelId model_;
};

Result<std::unique_ptr<read_aloud::TtsEngine>> sherpa_engine(Result<sherpa::SherpaEngine> loaded,
                                                      TtsModelId model) {
  if (!loaded) return Err(loaded.error());
  return std::unique_ptr<read_aloud::TtsEngine>(new SherpaEngine(std::move(*loaded), model));
}
#endif

}  // namespace

Result<std::unique_ptr<read_aloud::TtsEngine>> load_engine(TtsModelId model, const std::filesystem::path& folder) {
  switch (model) {
    case TtsModelId::TavlinEn35m: {
      auto shared = tavlin_voice::load_shared(folder);
      if (!shared) return Err(shared.error());
      return std::unique_ptr<read_aloud::TtsEngine>(new TavlinEngine(std::move(*shared)));
    }
    case TtsModelId::KittenMiniEnV08:
    case TtsModelId::Supertonic3Int8:
#if PELIO_HAVE_SHERPA
      if (model == TtsModelId::KittenMiniEnV08) {
        return sherpa_engine(sherpa::load_kitten(folder, english::number_words), model);
      }
      return sherpa_engine(sherpa::load_supertonic(folder), model);
#else
      return Err("Failed to create " + std::string(read_aloud::model_variant_name(model)) +
                 " TTS engine: this build has no sherpa-onnx");
#endif
  }
  return Err(std::string("Unknown TTS model"));
}

}  // namespace pelio::read_aloud::voices
