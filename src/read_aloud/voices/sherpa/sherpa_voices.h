// The Kitten and Supertonic voices through sherpa-onnx: RAII for its handles,
// engine creation from a model folder, and synthesis of one sentence.
//
//   auto engine = sherpa::load_kitten(folder, english::number_words);
//   auto audio = sherpa::synthesize_kitten(*engine, normalised, sid, &still_wanted);
//   // audio->samples (mono float), audio->sample_rate
//
// sherpa-onnx 2.0.3 ends the whole process when some model file contents are
// wrong (missing metadata, a voices file of the wrong size, missing keys in
// tts.json), so the loaders check those files first and report a text instead.
//
// Threads: a SherpaEngine belongs to one engine slot and is used by one thread
// at a time (the slot lock); creation and synthesis run on the caller's thread.
// Ownership: the engine owns its sherpa-onnx handle and shares the Kitten
// front end; audio records are copied and freed before a call returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/voices/kitten/kitten_frontend.h"
#include "read_aloud/voices/sherpa/sherpa_onnx_api.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::sherpa {

inline constexpr std::string_view kDeclaredVersion = "2.0.3";
inline constexpr int32_t kDefaultNumThreads = 4;
inline constexpr int32_t kMaxNumThreads = 8;
inline constexpr const char* kKittenName = "KittenMiniEnV08";
inline constexpr const char* kSupertonicName = "Supertonic3Int8";

struct TtsDeleter {
  void operator()(const SherpaOnnxOfflineTts* tts) const noexcept { SherpaOnnxDestroyOfflineTts(tts); }
};
using TtsHandle = std::unique_ptr<const SherpaOnnxOfflineTts, TtsDeleter>;

struct AudioDeleter {
  void operator()(const SherpaOnnxGeneratedAudio* audio) const noexcept {
    SherpaOnnxDestroyOfflineTtsGeneratedAudio(audio);
  }
};
using AudioHandle = std::unique_ptr<const SherpaOnnxGeneratedAudio, AudioDeleter>;

struct LangDeleter {
  void operator()(const char* lang) const noexcept { SherpaOnnxDestroyOfflineTtsLang(lang); }
};
using LangString = std::unique_ptr<const char, LangDeleter>;

// "PELIO_TTS_NUM_THREADS": a whole number (optional "+") from 1 to 8, else 4.
int32_t num_threads_from(const char* value);
// "PELIO_TTS_PROVIDER": exactly "cpu", "nnapi" or "xnnpack", else "cpu". The
// result is a static string.
const char* provider_from(const char* value);
// num_threads, provider and debug from the environment, read at each call;
// every model group zero (the library's defaults).
SherpaOnnxOfflineTtsModelConfig default_tts_model_config();

// The linked library must be the version these declarations describe;
// checked once per process.
Status check_library_version();

struct Audio {
  std::vector<float> samples;
  uint32_t sample_rate = 0;
};

// Asked between steps and from the progress callback: true while the render
// is still wanted.
using StillWanted = std::function<bool()>;

// Create an engine; no handle gives "Failed to create {name} TTS engine".
Result<TtsHandle> create_engine(const SherpaOnnxOfflineTtsConfig& config, std::string_view name);

// One generation; copies the samples and frees the record.
Result<Audio> generate(const SherpaOnnxOfflineTts* tts, const char* text,
                       const SherpaOnnxGenerationConfig& config, const StillWanted* still_wanted);

struct SherpaEngine {
  TtsHandle handle;
  std::shared_ptr<const kitten_frontend::KittenFrontend> frontend;  // Kitten only
};

// The Kitten model file: "model.fp16.onnx" when present, else "model.onnx".
std::optional<std::filesystem::path> kitten_model_path(const std::filesystem::path& folder);

// Checks of the file contents sherpa-onnx would otherwise answer with exit().
Status check_kitten_files(const std::filesystem::path& model, const std::filesystem::path& voices);
Status check_supertonic_files(const std::filesystem::path& folder);

Result<SherpaEngine> load_supertonic(const std::filesystem::path& folder);
Result<SherpaEngine> load_kitten(const std::filesystem::path& folder,
                                 kitten_frontend::NumberWords number_words);

// The text as received (already trimmed by the caller).
Result<Audio> synthesize_supertonic(const SherpaEngine& engine, std::string_view text, int32_t sid,
                                    const StillWanted* still_wanted);
// Text already through the English normaliser's Kitten word pass.
Result<Audio> synthesize_kitten(const SherpaEngine& engine, std::string_view normalised_text,
                                int32_t sid, const StillWanted* still_wanted);

}  // namespace pelio::read_aloud::sherpa
