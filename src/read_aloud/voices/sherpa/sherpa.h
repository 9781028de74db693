// sherpa-onnx, shared by the Kitten and Supertonic voices: RAII for its
// handles, the settings read from the environment, the library version check,
// engine creation and one generation.
//
// The library (and ONNX Runtime under it) is opened by the first engine, not
// linked: a launch that reads with another voice, or not at all, never pays
// for loading it.
//
//   SherpaOnnxOfflineTtsConfig config = sherpa::base_config();
//   config.model.kitten.model = ...;
//   auto handle = sherpa::create_engine(config, "KittenMiniEnV08");
//   auto audio = sherpa::generate(handle->get(), text, generation, &still_wanted);
//
// sherpa-onnx 2.0.3 ends the whole process when some model file contents are
// wrong, so each family's loader checks its files before create_engine.
//
// Threads: an engine handle belongs to one engine slot and is used by one
// thread at a time (the slot lock); creation and generation run on the
// caller's thread. Audio records are copied and freed before a call returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/voices/sherpa/sherpa_onnx_api.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::sherpa {

inline constexpr std::string_view kDeclaredVersion = "2.0.3";
inline constexpr int32_t kDefaultNumThreads = 4;
inline constexpr int32_t kMaxNumThreads = 8;
inline constexpr float kSilenceScale = 0.2f;
inline constexpr float kSpeed = 1.0f;

// Each frees through the opened library; a handle exists only once it is open.
void destroy_engine(const SherpaOnnxOfflineTts* tts) noexcept;
void destroy_audio(const SherpaOnnxGeneratedAudio* audio) noexcept;
void destroy_lang(const char* lang) noexcept;

struct TtsDeleter {
  void operator()(const SherpaOnnxOfflineTts* tts) const noexcept { destroy_engine(tts); }
};
using TtsHandle = std::unique_ptr<const SherpaOnnxOfflineTts, TtsDeleter>;

struct AudioDeleter {
  void operator()(const SherpaOnnxGeneratedAudio* audio) const noexcept { destroy_audio(audio); }
};
using AudioHandle = std::unique_ptr<const SherpaOnnxGeneratedAudio, AudioDeleter>;

struct LangDeleter {
  void operator()(const char* lang) const noexcept { destroy_lang(lang); }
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

// Opens the library, which must be the version these declarations describe;
// once per process.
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

// "Failed to create <name> TTS engine", the start of every loading error.
std::string failed_to_create(std::string_view name);

// The size of a file; none when it cannot be read.
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// One sentence at a time, the silence scale and the environment's settings.
SherpaOnnxOfflineTtsConfig base_config();

}  // namespace pelio::read_aloud::sherpa
