/*
 * Checks a Kitten model folder, builds a sherpa-onnx engine from it and renders text through that
 * engine. load_engine calls load, which runs check_files before the library sees the model, then
 * gets the shared front end and creates the engine handle; the two travel together in the Voice
 * that KittenEngine owns. A request enters at create, goes through the Kitten word pass, and
 * synthesize turns the result into token lists, renders them in order and joins their samples.
 * Failures come back as error texts, while a cancellation noticed between two lists returns the
 * audio finished so far.
 */
#include "read_aloud/voices/kitten/kitten_voice.h"

#include <charconv>
#include <string>

#include "read_aloud/store/catalog.h"
#include "read_aloud/text/english.h"
#include "read_aloud/voices/sherpa/onnx_metadata.h"
#include "framework/base/log.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud::kitten_voice {
namespace {

constexpr int32_t kSteps = 5;

std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.string()); }

// Whole decimal integer, nothing else.
std::optional<int64_t> parse_int(std::string_view text) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars accepts a leading minus but no plus sign or white space, and it stops without an
  // error at the first foreign character after the digits. The end test is what refuses "24000Hz".
  // Negative numbers pass, so callers check the range themselves.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

class KittenEngine : public TtsEngine {
 public:
  explicit KittenEngine(Voice voice) : voice_(std::move(voice)) {}
  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    // An empty still_wanted becomes a null pointer, which synthesize takes as a render with no
    // cancellation test between lists.
    auto audio = synthesize(voice_, english::kitten_word_pass(text), sid, still_wanted ? &still_wanted : nullptr);
    if (!audio) return Err(audio.error());
    return SynthesizedAudio{std::move(audio->samples), audio->sample_rate};
  }

 private:
  Voice voice_;
};

}  // namespace

Status check_files(const std::filesystem::path& model, const std::filesystem::path& voices) {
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
  // The cut is at the first comma: "400,256" gives 400 rows and 256 dims, while "1,2,3" fails
  // because "2,3" is not a whole integer. Without a comma both values stay empty and the test
  // below rejects the text.
  const size_t comma = style->find(',');
  std::optional<int64_t> rows, dims;
  if (comma != std::string::npos) {
    rows = parse_int(std::string_view(*style).substr(0, comma));
    dims = parse_int(std::string_view(*style).substr(comma + 1));
  }
  if (!rows || !dims || *rows <= 0 || *dims <= 0 || *rows > INT32_MAX || *dims > INT32_MAX) {
    return Err(file + " metadata 'style_dim' is '" + *style + "', expected two positive integers \"R,D\"");
  }
  const auto size = sherpa::file_size_of(voices);
  if (!size) return Err(voices.filename().string() + " is missing");
  // Each factor is below 2^31: 128-bit products cannot overflow.
  using u128 = unsigned __int128;
  // With 8 speakers and a style_dim of "400,256" this is 8 x 400 x 256 x 4 = 3,276,800 bytes, at
  // four bytes per float.
  const u128 expected_wide = u128(numbers[1]) * u128(*rows) * u128(*dims) * 4u;
  // Saturating keeps an oversized product from wrapping round to a small number that the file's
  // size could match.
  const uint64_t expected = expected_wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected_wide);
  if (*size != expected) {
    return Err(voices.filename().string() + " holds " + std::to_string(*size) + " bytes; " +
               std::to_string(numbers[1]) + " speakers x " + std::to_string(*rows) + " x " +
               std::to_string(*dims) + " floats need " + std::to_string(expected));
  }
  return {};
}

Result<Voice> load(const std::filesystem::path& folder,
                                 kitten_frontend::NumberWords number_words) {
  const auto model_path = kitten_model_path(folder);
  if (!model_path) return Err(std::string("Missing kitten model file (model.onnx)"));
  if (auto ok = check_files(*model_path, folder / "voices.bin"); !ok) {
    return Err(sherpa::failed_to_create(kName) + ": " + ok.error());
  }
  // config stores bare pointers into these strings, so they are named locals that live until
  // create_engine has returned.
  const std::string model = path_text(*model_path);
  const std::string voices = path_text(folder / "voices.bin");
  const std::string tokens = path_text(folder / "tokens.txt");

  SherpaOnnxOfflineTtsConfig config = sherpa::base_config();
  config.model.kitten.model = model.c_str();
  config.model.kitten.voices = voices.c_str();
  config.model.kitten.tokens = tokens.c_str();
  config.model.kitten.length_scale = 1.0f;

  auto frontend = kitten_frontend::shared_frontend(folder, number_words);
  if (!frontend) return Err(frontend.error());
  auto handle = sherpa::create_engine(config, kName);
  if (!handle) return Err(handle.error());  // the front-end reference goes with it
  return Voice{std::move(*handle), std::move(*frontend)};
}

Result<sherpa::Audio> synthesize(const Voice& voice, std::string_view normalised_text,
                                 int32_t sid, const sherpa::StillWanted* still_wanted) {
  PELIO_CHECK(voice.frontend != nullptr, "Kitten engine without its front end");
  const auto lists = voice.frontend->tokens(kitten_frontend::sentence_pieces(normalised_text));
  if (lists.empty()) return Err(std::string("Nothing to read aloud in this text"));

  SherpaOnnxGenerationConfig config{};
  config.silence_scale = sherpa::kSilenceScale;
  config.speed = sherpa::kSpeed;
  config.sid = sid;
  config.num_steps = kSteps;
  config.extra = "{}";

  // 2.0.3 never calls the progress callback for Kitten, so one call per token
  // list is what lets a cancelled render stop between sentence pieces.
  sherpa::Audio out;
  for (size_t i = 0; i < lists.size(); ++i) {
    // The first list is rendered without asking. A later refusal leaves the loop and still returns
    // success, with the samples of the lists already done.
    if (i > 0 && still_wanted && *still_wanted && !(*still_wanted)()) break;
    // These pointers borrow from lists, and config borrows this vector and n_tokens in turn. Both
    // are rebuilt on each pass, so config must be pointed at them again before generate.
    std::vector<const char*> tokens;
    tokens.reserve(lists[i].size());
    for (const auto& t : lists[i]) tokens.push_back(t.c_str());
    const auto n_tokens = static_cast<int32_t>(tokens.size());
    config.tokens = tokens.data();
    config.tokens_lens = &n_tokens;
    config.tokens_num_sentences = 1;
    auto audio = sherpa::generate(voice.handle.get(), "", config, still_wanted);
    // An error in a later list discards the samples gathered from the earlier ones.
    if (!audio) return audio;
    out.sample_rate = audio->sample_rate;
    out.samples.insert(out.samples.end(), audio->samples.begin(), audio->samples.end());
  }
  return out;
}

Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder) {
  auto voice = load(folder, english::number_words);
  if (!voice) return Err(voice.error());
  return std::unique_ptr<TtsEngine>(std::make_unique<KittenEngine>(std::move(*voice)));
}

}  // namespace pelio::read_aloud::kitten_voice
