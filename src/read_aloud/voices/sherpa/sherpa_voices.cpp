/*
 * Loads the Kitten and Supertonic voices from a folder and turns text into samples with them. Each
 * loader first checks its model files against each other, then fills a zeroed config with paths
 * and creates the engine, so that bad files become an error message before the library sees them.
 * Both synthesize functions end in generate, which copies the library's record into an Audio.
 * Supertonic hands over the text itself, while Kitten has its front end make token lists and
 * renders them one by one. A loaded SherpaEngine therefore carries a front end only for Kitten.
 */
#include "read_aloud/voices/sherpa/sherpa_voices.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "read_aloud/text/unicode.h"
#include "read_aloud/voices/sherpa/onnx_metadata.h"
#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud::sherpa {
namespace {

constexpr float kSilenceScale = 0.2f;
constexpr float kSpeed = 1.0f;
// Passed as num_steps of each generation; the two families use different counts.
constexpr int32_t kKittenSteps = 5;
constexpr int32_t kSupertonicSteps = 8;

std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.string()); }

std::string create_failed(std::string_view name) {
  return "Failed to create " + std::string(name) + " TTS engine";
}

// Whole decimal integer, nothing else.
std::optional<int64_t> parse_int(std::string_view text) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes a leading minus but no plus and no spaces, so "-5" parses while "+5", " 5"
  // and "5 " do not. Callers reject the negatives themselves.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<uint64_t> size_of_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// Called by the library in the middle of a generation. arg points to the caller's StillWanted, and
// noexcept keeps exceptions from crossing the C frames.
int32_t progress_trampoline(const float*, int32_t, float, void* arg) noexcept {
  return (*static_cast<const StillWanted*>(arg))() ? 1 : 0;
}

// Starts from all zeros, so a model family the loader does not fill in keeps null paths.
SherpaOnnxOfflineTtsConfig base_config() {
  SherpaOnnxOfflineTtsConfig config{};
  config.model = default_tts_model_config();
  config.max_num_sentences = 1;
  config.silence_scale = kSilenceScale;
  return config;
}

}  // namespace

int32_t num_threads_from(const char* value) {
  if (value == nullptr) return kDefaultNumThreads;
  std::string_view text(value);
  // from_chars does not accept a plus sign, so one is removed by hand; the next line then refuses
  // a second sign, as in "+-3".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+' || text[0] == '-') return kDefaultNumThreads;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return kDefaultNumThreads;
  // A number out of range falls back to the default and is not clamped to the nearest limit.
  if (n < 1 || n > kMaxNumThreads) return kDefaultNumThreads;
  return static_cast<int32_t>(n);
}

// The comparison is exact, so "NNAPI" or "xnnpack " gives "cpu". Only literals are returned, so
// the pointer stored in a config cannot dangle.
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

Status check_library_version() {
  // call_once makes concurrent callers wait for the first check, after which problem is only read.
  // Empty means the versions match; otherwise the mismatch is logged once and returned on each
  // call.
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] {
    const char* v = SherpaOnnxGetVersionStr();
    const std::string version = v ? v : "(none)";
    if (version != kDeclaredVersion) {
      problem = "sherpa-onnx library version " + version + " does not match the declared " +
                std::string(kDeclaredVersion) + " interface";
      log::line(problem);
    }
  });
  if (!problem.empty()) return Err(problem);
  return {};
}

Result<TtsHandle> create_engine(const SherpaOnnxOfflineTtsConfig& config, std::string_view name) {
  // Runs before the create call because the config's layout fits the declared version only.
  if (auto v = check_library_version(); !v) return Err(create_failed(name) + ": " + v.error());
  TtsHandle handle(SherpaOnnxCreateOfflineTts(&config));
  if (!handle) return Err(create_failed(name));
  return handle;
}

Result<Audio> generate(const SherpaOnnxOfflineTts* tts, const char* text,
                       const SherpaOnnxGenerationConfig& config, const StillWanted* still_wanted) {
  // Both a null pointer and an empty function mean that nobody asks to cancel; neither callback
  // nor argument is passed then.
  const bool with_callback = still_wanted != nullptr && *still_wanted;
  AudioHandle record(SherpaOnnxOfflineTtsGenerateWithConfig(
      tts, text, &config, with_callback ? progress_trampoline : nullptr,
      with_callback ? const_cast<StillWanted*>(still_wanted) : nullptr));
  if (!record) return Err(std::string("Failed to synthesize audio"));
  // Tested before the copy: n serves as a pointer offset below and the rate is cast to unsigned,
  // so neither may be negative. The handle still frees a refused record.
  if (record->samples == nullptr || record->n <= 0 || record->sample_rate <= 0) {
    return Err(std::string("TTS returned invalid audio"));
  }
  Audio audio;
  audio.samples.assign(record->samples, record->samples + record->n);
  audio.sample_rate = static_cast<uint32_t>(record->sample_rate);
  return audio;
}

// The order of the names is the preference: with both files present, model.fp16.onnx wins. A path
// that cannot be examined counts as absent.
std::optional<std::filesystem::path> kitten_model_path(const std::filesystem::path& folder) {
  for (const char* name : {"model.fp16.onnx", "model.onnx"}) {
    std::error_code ec;
    if (std::filesystem::exists(folder / name, ec)) return folder / name;
  }
  return std::nullopt;
}

// Reads the model's metadata, then checks that the voices file has exactly the size this metadata
// implies. The first mismatch is returned with the file name and the value found.
Status check_kitten_files(const std::filesystem::path& model, const std::filesystem::path& voices) {
  auto meta = onnx_metadata::read(model);
  if (!meta) return Err(meta.error());
  const std::string file = model.filename().string();
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = meta->find(key);
    if (it == meta->end()) return std::nullopt;
    return it->second;
  };
  auto model_type = get("model_type");
  if (!model_type) return Err(file + " has no metadata 'model_type'");
  if (*model_type != "kitten-tts") {
    return Err(file + " is a '" + *model_type + "' model, not 'kitten-tts'");
  }
  int64_t numbers[2] = {0, 0};
  const char* keys[2] = {"sample_rate", "n_speakers"};
  // Order matters: numbers[1] is the speaker count used in the size check below, while the sample
  // rate is only checked for range.
  for (int i = 0; i < 2; ++i) {
    auto text = get(keys[i]);
    if (!text) return Err(file + " has no metadata '" + keys[i] + "'");
    auto n = parse_int(*text);
    if (!n || *n <= 0 || *n > INT32_MAX) {
      return Err(file + " metadata '" + keys[i] + "' is '" + *text + "', expected a positive integer");
    }
    numbers[i] = *n;
  }
  auto style = get("style_dim");
  if (!style) return Err(file + " has no metadata 'style_dim'");
  // "400,256" gives rows 400 and dims 256. Without a comma both stay empty, and "400, 256" or
  // "1,2,3" fails because parse_int takes digits up to the end of each part.
  const size_t comma = style->find(',');
  std::optional<int64_t> rows, dims;
  if (comma != std::string::npos) {
    rows = parse_int(std::string_view(*style).substr(0, comma));
    dims = parse_int(std::string_view(*style).substr(comma + 1));
  }
  if (!rows || !dims || *rows <= 0 || *dims <= 0 || *rows > INT32_MAX || *dims > INT32_MAX) {
    return Err(file + " metadata 'style_dim' is '" + *style + "', expected two positive integers \"R,D\"");
  }
  const auto size = size_of_file(voices);
  if (!size) return Err(voices.filename().string() + " is missing");
  // Each factor is below 2^31: 128-bit products cannot overflow.
  using u128 = unsigned __int128;
  // Speakers x rows x dims x 4 bytes per float: 8 speakers with "400,256" need 8 * 400 * 256 * 4 =
  // 3276800 bytes.
  const u128 expected_wide = u128(numbers[1]) * u128(*rows) * u128(*dims) * 4u;
  // Saturates instead of truncating; a truncated product could happen to equal the real size of a
  // small file.
  const uint64_t expected = expected_wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected_wide);
  if (*size != expected) {
    return Err(voices.filename().string() + " holds " + std::to_string(*size) + " bytes; " +
               std::to_string(numbers[1]) + " speakers x " + std::to_string(*rows) + " x " +
               std::to_string(*dims) + " floats need " + std::to_string(expected));
  }
  return {};
}

// Checks the JSON settings, the indexer's size and the voice file's header in turn. The model
// networks themselves are not opened here.
Status check_supertonic_files(const std::filesystem::path& folder) {
  auto json_text = fs::read_all(folder / "tts.json");
  if (!json_text) return Err("tts.json: " + json_text.error());
  auto config = json::parse(*json_text);
  if (!config || !config->is_object()) return Err(std::string("tts.json is not a JSON object"));
  const std::pair<const char*, const char*> keys[] = {
      {"ae", "sample_rate"}, {"ae", "base_chunk_size"}, {"ttl", "chunk_compress_factor"}, {"ttl", "latent_dim"}};
  for (auto [group, key] : keys) {
    const std::string name = std::string(group) + "." + key;
    // The group is confirmed to be an object before it is searched for the key.
    if (!config->contains(group) || !(*config)[group].is_object() || !(*config)[group].contains(key)) {
      return Err("tts.json has no " + name);
    }
    const auto& v = (*config)[group][key];
    // The integer test comes first, so a string or a fraction is refused before it is converted.
    if (!v.is_number_integer() || v.get<int64_t>() <= 0 || v.get<int64_t>() > INT32_MAX) {
      return Err("tts.json " + name + " is not a positive integer");
    }
  }

  const auto indexer = size_of_file(folder / "unicode_indexer.bin");
  if (!indexer) return Err(std::string("unicode_indexer.bin is missing"));
  // The size has to be a whole number of 4-byte units.
  if (*indexer % 4 != 0) {
    return Err("unicode_indexer.bin holds " + std::to_string(*indexer) + " bytes, not a multiple of 4");
  }

  auto voice = fs::read_all(folder / "voice.bin");
  if (!voice) return Err("voice.bin: " + voice.error());
  constexpr size_t kHeaderBytes = 6 * 8;
  // Must come before the memcpy, which reads all 48 bytes.
  if (voice->size() < kHeaderBytes) {
    return Err("voice.bin holds " + std::to_string(voice->size()) + " bytes, less than its 48-byte header");
  }
  // Six 64-bit numbers in the machine's byte order: the first three are the shape of the ttl
  // styles, the last three that of the duration styles. memcpy avoids any assumption about the
  // buffer's alignment.
  int64_t dims[6];
  std::memcpy(dims, voice->data(), sizeof dims);
  for (int64_t d : dims) {
    if (d <= 0 || d > (int64_t{1} << 31)) return Err(std::string("voice.bin has a dimension that is not positive"));
  }
  // The first number of each shape is its style count, and the two must agree.
  if (dims[0] != dims[3]) {
    return Err("voice.bin has " + std::to_string(dims[0]) + " ttl styles but " + std::to_string(dims[3]) +
               " duration styles");
  }
  // Each factor is at most 2^31: 128-bit products cannot overflow.
  using u128 = unsigned __int128;
  const u128 n_floats = u128(dims[0]) * u128(dims[1]) * u128(dims[2]) + u128(dims[3]) * u128(dims[4]) * u128(dims[5]);
  // Header plus 4 bytes per float. For shapes 2 x 50 x 256 and 2 x 8 x 16 that is 48 + 4 * (25600
  // + 256) = 103472 bytes.
  const u128 expected_wide = kHeaderBytes + 4 * n_floats;
  const uint64_t expected = expected_wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected_wide);
  if (voice->size() != expected) {
    return Err("voice.bin holds " + std::to_string(voice->size()) + " bytes; its header needs " +
               std::to_string(expected));
  }
  return {};
}

Result<SherpaEngine> load_supertonic(const std::filesystem::path& folder) {
  if (auto ok = check_supertonic_files(folder); !ok) {
    return Err(create_failed(kSupertonicName) + ": " + ok.error());
  }
  // The config stores only c_str pointers, so these strings need names and must live until
  // create_engine returns. Passing path_text(...).c_str() directly would leave dangling pointers.
  const std::string duration = path_text(folder / "duration_predictor.int8.onnx");
  const std::string encoder = path_text(folder / "text_encoder.int8.onnx");
  const std::string estimator = path_text(folder / "vector_estimator.int8.onnx");
  const std::string vocoder = path_text(folder / "vocoder.int8.onnx");
  const std::string tts_json = path_text(folder / "tts.json");
  const std::string indexer = path_text(folder / "unicode_indexer.bin");
  const std::string voice = path_text(folder / "voice.bin");

  SherpaOnnxOfflineTtsConfig config = base_config();
  auto& st = config.model.supertonic;
  st.duration_predictor = duration.c_str();
  st.text_encoder = encoder.c_str();
  st.vector_estimator = estimator.c_str();
  st.vocoder = vocoder.c_str();
  st.tts_json = tts_json.c_str();
  st.unicode_indexer = indexer.c_str();
  st.voice_style = voice.c_str();
  config.model.kitten.length_scale = 1.0f;

  auto handle = create_engine(config, kSupertonicName);
  if (!handle) return Err(handle.error());
  // Supertonic takes plain text, so the front end stays null.
  return SherpaEngine{std::move(*handle), nullptr};
}

Result<SherpaEngine> load_kitten(const std::filesystem::path& folder,
                                 kitten_frontend::NumberWords number_words) {
  const auto model_path = kitten_model_path(folder);
  if (!model_path) return Err(std::string("Missing kitten model file (model.onnx)"));
  // Done before anything is loaded, with the same voices.bin path that the engine gets below.
  if (auto ok = check_kitten_files(*model_path, folder / "voices.bin"); !ok) {
    return Err(create_failed(kKittenName) + ": " + ok.error());
  }
  const std::string model = path_text(*model_path);
  const std::string voices = path_text(folder / "voices.bin");
  const std::string tokens = path_text(folder / "tokens.txt");

  SherpaOnnxOfflineTtsConfig config = base_config();
  config.model.kitten.model = model.c_str();
  config.model.kitten.voices = voices.c_str();
  config.model.kitten.tokens = tokens.c_str();
  config.model.kitten.length_scale = 1.0f;

  // Obtained before the engine, so a front-end failure returns without the cost of creating one.
  auto frontend = kitten_frontend::shared_frontend(folder, number_words);
  if (!frontend) return Err(frontend.error());
  auto handle = create_engine(config, kKittenName);
  if (!handle) return Err(handle.error());  // the front-end reference goes with it
  return SherpaEngine{std::move(*handle), std::move(*frontend)};
}

Result<Audio> synthesize_supertonic(const SherpaEngine& engine, std::string_view text, int32_t sid,
                                    const StillWanted* still_wanted) {
  // A C string cannot carry U+0000; the character has nothing to say anyway.
  std::string c_text;
  c_text.reserve(text.size());
  // Without this, c_str() would end the text at the first null: "a\0b" would be read as "a"
  // instead of "ab".
  for (char c : text) {
    if (c != '\0') c_text += c;
  }
  // Value-initialised, so the token fields are null and zero and the text argument is what gets
  // spoken.
  SherpaOnnxGenerationConfig config{};
  config.silence_scale = kSilenceScale;
  config.speed = kSpeed;
  config.sid = sid;
  config.num_steps = kSupertonicSteps;
  config.extra = R"({"lang":"en"})";
  return generate(engine.handle.get(), c_text.c_str(), config, still_wanted);
}

Result<Audio> synthesize_kitten(const SherpaEngine& engine, std::string_view normalised_text,
                                int32_t sid, const StillWanted* still_wanted) {
  // Holds for engines from load_kitten; one from load_supertonic has no front end and must not
  // come here.
  PELIO_CHECK(engine.frontend != nullptr, "Kitten engine without its front end");
  // lists owns the token strings and has to outlive the loop, since the C arrays built there point
  // into it.
  const auto lists = engine.frontend->tokens(kitten_frontend::sentence_pieces(normalised_text));
  if (lists.empty()) return Err(std::string("Nothing to read aloud in this text"));

  // Shared by all the calls below; each pass replaces just the three token fields.
  SherpaOnnxGenerationConfig config{};
  config.silence_scale = kSilenceScale;
  config.speed = kSpeed;
  config.sid = sid;
  config.num_steps = kKittenSteps;
  config.extra = "{}";

  // 2.0.3 never calls the progress callback for Kitten, so one call per token
  // list is what lets a cancelled render stop between sentence pieces.
  Audio out;
  for (size_t i = 0; i < lists.size(); ++i) {
    // Not asked before the first list. Stopping here is no error: the audio of the lists finished
    // so far is returned, so a caller that cancels must expect a shortened result.
    if (i > 0 && still_wanted && *still_wanted && !(*still_wanted)()) break;
    std::vector<const char*> tokens;
    tokens.reserve(lists[i].size());
    for (const auto& t : lists[i]) tokens.push_back(t.c_str());
    const auto n_tokens = static_cast<int32_t>(tokens.size());
    config.tokens = tokens.data();
    // Points at a local of this pass, which stays alive through the generate call; the next pass
    // sets it anew.
    config.tokens_lens = &n_tokens;
    config.tokens_num_sentences = 1;
    auto audio = generate(engine.handle.get(), "", config, still_wanted);
    // One failed list fails the whole text, and the samples gathered before it are dropped.
    if (!audio) return audio;
    out.sample_rate = audio->sample_rate;
    // Pieces are joined end to end with nothing added between them.
    out.samples.insert(out.samples.end(), audio->samples.begin(), audio->samples.end());
  }
  return out;
}

}  // namespace pelio::read_aloud::sherpa
