/*
 * Loads the sherpa-onnx library at run time and wraps its C calls for engine creation and speech
 * generation. The first call to library() opens it, binds the functions into one static table and
 * compares versions; later calls reuse that outcome, success or failure. create_engine goes
 * through this check before it makes a handle, and generate and the deleters then reach the table
 * through opened_library. Generated samples are copied into an Audio, so callers never hold
 * library memory.
 */
#include "read_aloud/voices/sherpa/sherpa.h"

#include <charconv>
#include <cstdlib>

#include "framework/base/log.h"
#include "framework/base/shared_library.h"

namespace pelio::read_aloud::sherpa {
namespace {

// The pointer types come from the declarations through decltype, which does not evaluate its
// operand, so naming the functions here creates no link-time dependency on the library.
struct Library {
  decltype(&::SherpaOnnxGetVersionStr) version = nullptr;
  decltype(&::SherpaOnnxCreateOfflineTts) create = nullptr;
  decltype(&::SherpaOnnxDestroyOfflineTts) destroy = nullptr;
  decltype(&::SherpaOnnxOfflineTtsGenerateWithConfig) generate = nullptr;
  decltype(&::SherpaOnnxDestroyOfflineTtsGeneratedAudio) destroy_audio = nullptr;
  decltype(&::SherpaOnnxDestroyOfflineTtsLang) destroy_lang = nullptr;
};

// Opened once; the error, if any, names the library or the version found.
const Result<const Library*>& library() {
  // Initialisation of a function-local static runs once even when threads race here. A failure is
  // kept as well: no later call tries to open the library again in this process.
  static const Result<const Library*> loaded = []() -> Result<const Library*> {
    // Static because the returned pointer must outlive the lambda.
    static Library table;
    SharedLibrary opened("libsherpa-onnx-c-api.so");
    opened.bind("SherpaOnnxGetVersionStr", table.version);
    opened.bind("SherpaOnnxCreateOfflineTts", table.create);
    opened.bind("SherpaOnnxDestroyOfflineTts", table.destroy);
    opened.bind("SherpaOnnxOfflineTtsGenerateWithConfig", table.generate);
    opened.bind("SherpaOnnxDestroyOfflineTtsGeneratedAudio", table.destroy_audio);
    opened.bind("SherpaOnnxDestroyOfflineTtsLang", table.destroy_lang);
    // Checked before the first call through the table, which is the version query just below.
    if (Status ready = opened.status(); !ready) {
      log::line("sherpa-onnx: " + ready.error());
      return Err("sherpa-onnx: " + ready.error());
    }
    const char* v = table.version();
    // A null version becomes "(none)", which cannot equal the declared version and so is refused.
    // The match is exact because struct layouts are tied to one release.
    const std::string version = v ? v : "(none)";
    if (version != kDeclaredVersion) {
      std::string problem = "sherpa-onnx library version " + version + " does not match the declared " +
                            std::string(kDeclaredVersion) + " interface";
      log::line(problem);
      return Err(std::move(problem));
    }
    return &table;
  }();
  return loaded;
}

// For the deleters: a handle exists only once the library is open.
const Library& opened_library() {
  const Result<const Library*>& loaded = library();
  PELIO_CHECK(loaded, "sherpa-onnx handle without the library");
  return **loaded;
}

// arg is the StillWanted that generate passed in, and must hold a callable. With noexcept, an
// exception from it ends the process instead of unwinding through the library's C frames.
int32_t progress_trampoline(const float*, int32_t, float, void* arg) noexcept {
  return (*static_cast<const StillWanted*>(arg))() ? 1 : 0;
}

}  // namespace

std::string failed_to_create(std::string_view name) {
  return "Failed to create " + std::string(name) + " TTS engine";
}

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

SherpaOnnxOfflineTtsConfig base_config() {
  SherpaOnnxOfflineTtsConfig config{};
  config.model = default_tts_model_config();
  config.max_num_sentences = 1;
  config.silence_scale = kSilenceScale;
  return config;
}

// "+6" gives 6; "0", "9", "4x", "++6", "-2" and the empty string all give the default of 4.
int32_t num_threads_from(const char* value) {
  if (value == nullptr) return kDefaultNumThreads;
  std::string_view text(value);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // One plus was already removed, so a second sign is an error.
  if (text.empty() || text[0] == '+' || text[0] == '-') return kDefaultNumThreads;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Rejects numbers too large for 64 bits and text left over after the digits.
  if (ec != std::errc() || ptr != text.data() + text.size()) return kDefaultNumThreads;
  if (n < 1 || n > kMaxNumThreads) return kDefaultNumThreads;
  return static_cast<int32_t>(n);
}

// Returns literals, never the argument, so the result stays valid if the environment changes
// later.
const char* provider_from(const char* value) {
  if (value == nullptr) return "cpu";
  const std::string_view v(value);
  if (v == "nnapi") return "nnapi";
  if (v == "xnnpack") return "xnnpack";
  return "cpu";
}

SherpaOnnxOfflineTtsModelConfig default_tts_model_config() {
  SherpaOnnxOfflineTtsModelConfig config{};
  config.num_threads = num_threads_from(std::getenv("PELIO_TTS_NUM_THREADS"));
  config.provider = provider_from(std::getenv("PELIO_TTS_PROVIDER"));
  config.debug = 0;
  return config;
}

// unique_ptr skips its deleter for null, so these run only for real handles.
void destroy_engine(const SherpaOnnxOfflineTts* tts) noexcept { opened_library().destroy(tts); }
void destroy_audio(const SherpaOnnxGeneratedAudio* audio) noexcept { opened_library().destroy_audio(audio); }
void destroy_lang(const char* lang) noexcept { opened_library().destroy_lang(lang); }

Status check_library_version() {
  if (const Result<const Library*>& loaded = library(); !loaded) return Err(loaded.error());
  return {};
}

Result<TtsHandle> create_engine(const SherpaOnnxOfflineTtsConfig& config, std::string_view name) {
  // Must precede opened_library, which treats an unopened library as a broken invariant rather
  // than an error to return.
  if (auto v = check_library_version(); !v) return Err(failed_to_create(name) + ": " + v.error());
  TtsHandle handle(opened_library().create(&config));
  if (!handle) return Err(failed_to_create(name));
  return handle;
}

Result<Audio> generate(const SherpaOnnxOfflineTts* tts, const char* text,
                       const SherpaOnnxGenerationConfig& config, const StillWanted* still_wanted) {
  // An empty std::function counts as no callback; calling one would throw inside the noexcept
  // trampoline.
  const bool with_callback = still_wanted != nullptr && *still_wanted;
  // The callback argument is a plain void*, hence the const_cast; the trampoline restores the
  // const. AudioHandle frees the record on every return below, including the error ones.
  AudioHandle record(opened_library().generate(
      tts, text, &config, with_callback ? progress_trampoline : nullptr,
      with_callback ? const_cast<StillWanted*>(still_wanted) : nullptr));
  if (!record) return Err(std::string("Failed to synthesize audio"));
  if (record->samples == nullptr || record->n <= 0 || record->sample_rate <= 0) {
    return Err(std::string("TTS returned invalid audio"));
  }
  Audio audio;
  // Copied while record still owns the samples; they are freed when this function returns.
  audio.samples.assign(record->samples, record->samples + record->n);
  audio.sample_rate = static_cast<uint32_t>(record->sample_rate);
  return audio;
}

}  // namespace pelio::read_aloud::sherpa
