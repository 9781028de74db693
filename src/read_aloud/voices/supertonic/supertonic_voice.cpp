/*
 * Loads the Supertonic voice from its model folder and speaks text with it through sherpa-onnx.
 * load_engine calls load, which runs check_files before it asks the library for a handle, because
 * the library can end the process on bad file contents. The resulting Voice moves into a
 * SupertonicEngine, whose create passes each text to synthesize. Failures travel up as error
 * texts.
 */
#include "read_aloud/voices/supertonic/supertonic_voice.h"

#include <cstring>
#include <string>

#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud::supertonic_voice {
namespace {

constexpr int32_t kSteps = 8;

std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.string()); }

class SupertonicEngine : public TtsEngine {
 public:
  // The engine takes over the Voice, so the library handle lives as long as the engine does.
  explicit SupertonicEngine(Voice voice) : voice_(std::move(voice)) {}
  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    // An empty callback becomes a null pointer, so it is not called by mistake. The pointer refers
    // to the caller's object and is meant for the length of this call.
    auto audio = synthesize(voice_, text, sid, still_wanted ? &still_wanted : nullptr);
    if (!audio) return Err(audio.error());
    return SynthesizedAudio{std::move(audio->samples), audio->sample_rate};
  }

 private:
  Voice voice_;
};

}  // namespace

// Returns the first problem found, in the order tts.json, indexer, voice. The ONNX graphs are not
// looked at here; a missing one shows up when the engine is created.
Status check_files(const std::filesystem::path& folder) {
  auto json_text = fs::read_all(folder / "tts.json");
  if (!json_text) return Err("tts.json: " + json_text.error());
  auto config = json::parse(*json_text);
  if (!config || !config->is_object()) return Err(std::string("tts.json is not a JSON object"));
  const std::pair<const char*, const char*> keys[] = {
      {"ae", "sample_rate"}, {"ae", "base_chunk_size"}, {"ttl", "chunk_compress_factor"}, {"ttl", "latent_dim"}};
  for (auto [group, key] : keys) {
    const std::string name = std::string(group) + "." + key;
    if (!config->contains(group) || !(*config)[group].is_object() || !(*config)[group].contains(key)) {
      return Err("tts.json has no " + name);
    }
    const auto& v = (*config)[group][key];
    // The type test comes first, so a quoted number or 16000.0 is refused before it is read as an
    // integer. The upper limit keeps the value within 32 bits.
    if (!v.is_number_integer() || v.get<int64_t>() <= 0 || v.get<int64_t>() > INT32_MAX) {
      return Err("tts.json " + name + " is not a positive integer");
    }
  }

  const auto indexer = sherpa::file_size_of(folder / "unicode_indexer.bin");
  if (!indexer) return Err(std::string("unicode_indexer.bin is missing"));
  if (*indexer % 4 != 0) {
    return Err("unicode_indexer.bin holds " + std::to_string(*indexer) + " bytes, not a multiple of 4");
  }

  auto voice = fs::read_all(folder / "voice.bin");
  if (!voice) return Err("voice.bin: " + voice.error());
  constexpr size_t kHeaderBytes = 6 * 8;
  // Must come before the memcpy below, which reads 48 bytes whatever the file size.
  if (voice->size() < kHeaderBytes) {
    return Err("voice.bin holds " + std::to_string(voice->size()) + " bytes, less than its 48-byte header");
  }
  int64_t dims[6];
  // The header is two shapes of three 64-bit numbers, ttl first and duration second. Copying
  // avoids reading the buffer through a pointer that may not be aligned.
  std::memcpy(dims, voice->data(), sizeof dims);
  for (int64_t d : dims) {
    if (d <= 0 || d > (int64_t{1} << 31)) return Err(std::string("voice.bin has a dimension that is not positive"));
  }
  if (dims[0] != dims[3]) {
    return Err("voice.bin has " + std::to_string(dims[0]) + " ttl styles but " + std::to_string(dims[3]) +
               " duration styles");
  }
  // Each factor is at most 2^31: 128-bit products cannot overflow.
  using u128 = unsigned __int128;
  // Both shapes count floats of 4 bytes: a header describing 160 floats in total needs 48 + 640 =
  // 688 bytes.
  const u128 n_floats = u128(dims[0]) * u128(dims[1]) * u128(dims[2]) + u128(dims[3]) * u128(dims[4]) * u128(dims[5]);
  const u128 expected_wide = kHeaderBytes + 4 * n_floats;
  // std::to_string has no 128-bit form, so a larger size is capped for the message. No real file
  // is that long, so the capped value still counts as a mismatch.
  const uint64_t expected = expected_wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected_wide);
  if (voice->size() != expected) {
    return Err("voice.bin holds " + std::to_string(voice->size()) + " bytes; its header needs " +
               std::to_string(expected));
  }
  return {};
}

Result<Voice> load(const std::filesystem::path& folder) {
  if (auto ok = check_files(folder); !ok) {
    return Err(sherpa::failed_to_create(kName) + ": " + ok.error());
  }
  // The config below holds bare pointers into these strings, so they must stay alive and unchanged
  // until create_engine has returned.
  const std::string duration = path_text(folder / "duration_predictor.int8.onnx");
  const std::string encoder = path_text(folder / "text_encoder.int8.onnx");
  const std::string estimator = path_text(folder / "vector_estimator.int8.onnx");
  const std::string vocoder = path_text(folder / "vocoder.int8.onnx");
  const std::string tts_json = path_text(folder / "tts.json");
  const std::string indexer = path_text(folder / "unicode_indexer.bin");
  const std::string voice = path_text(folder / "voice.bin");

  SherpaOnnxOfflineTtsConfig config = sherpa::base_config();
  auto& st = config.model.supertonic;
  st.duration_predictor = duration.c_str();
  st.text_encoder = encoder.c_str();
  st.vector_estimator = estimator.c_str();
  st.vocoder = vocoder.c_str();
  st.tts_json = tts_json.c_str();
  st.unicode_indexer = indexer.c_str();
  st.voice_style = voice.c_str();
  config.model.kitten.length_scale = 1.0f;

  auto handle = sherpa::create_engine(config, kName);
  if (!handle) return Err(handle.error());
  return Voice{std::move(*handle)};
}

Result<sherpa::Audio> synthesize(const Voice& voice, std::string_view text, int32_t sid,
                                    const sherpa::StillWanted* still_wanted) {
  // A C string cannot carry U+0000; the character has nothing to say anyway.
  std::string c_text;
  // Dropping zero bytes cannot damage UTF-8, where a zero byte stands for U+0000 and is not part
  // of a longer character.
  c_text.reserve(text.size());
  for (char c : text) {
    if (c != '\0') c_text += c;
  }
  // The braces zero the fields that are not set below.
  SherpaOnnxGenerationConfig config{};
  config.silence_scale = sherpa::kSilenceScale;
  config.speed = sherpa::kSpeed;
  config.sid = sid;
  config.num_steps = kSteps;
  config.extra = R"({"lang":"en"})";
  return sherpa::generate(voice.handle.get(), c_text.c_str(), config, still_wanted);
}

Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder) {
  auto voice = load(folder);
  if (!voice) return Err(voice.error());
  // The Voice is moved, not copied, since its handle has a single owner.
  return std::unique_ptr<TtsEngine>(std::make_unique<SupertonicEngine>(std::move(*voice)));
}

}  // namespace pelio::read_aloud::supertonic_voice
