/*
 * Loads the Tavlin model with its voices and turns a text into samples. load_engine wraps the
 * model from load_shared in an engine whose create calls synthesize. There the text is normalised
 * and cut into chunks, each chunk is run through up to three sessions, and the kept samples are
 * joined with gaps and limited in peak. Engines for the same folder share one model, and its run
 * lock lets one session work at a time.
 */
#include "read_aloud/voices/tavlin/tavlin_voice.h"

#include <algorithm>
#include <limits>

#include "read_aloud/text/roman_numerals.h"
#include "read_aloud/voices/tavlin/compute_threads.h"
#include "read_aloud/voices/tavlin/tavlin_plan.h"
#include "framework/base/atomic_file.h"

namespace pelio::read_aloud::tavlin_voice {
namespace {

namespace fs = std::filesystem;
using tavlin_tts::Error;

// Attempts differ only in their seed. max_frames uses the same constant that accept and the choice
// among rejected attempts test, so an attempt stopped by the limit is recognised as such; keep
// them tied together.
constexpr tavlin_tts::SessionParams attempt_params(uint64_t seed) {
  tavlin_tts::SessionParams p;
  p.max_frames = tavlin_plan::kFrameLimit;
  p.seed = seed;
  p.threads = 0;
  p.temp = 0.3f;
  p.cfg = 2.0f;
  p.end_threshold = -1.0f;
  return p;
}
constexpr uint64_t kAttempts = 3;

// A read failure in the engine's own terms ("io: No such file ...").
tavlin_tts::Result<std::vector<uint8_t>> read_file(const fs::path& path) {
  auto bytes = pelio::fs::read_bytes(path);
  if (!bytes) return Error::Io(bytes.error());
  return std::move(*bytes);
}

// Stops at the first file that cannot be read or parsed and returns its error, so a caller never
// gets a model with some voices absent.
Result<std::shared_ptr<SharedModel>> build(const fs::path& folder) {
  auto fail = [](const Error& e) { return Err("Failed to load the Tavlin voice: " + e.display()); };
  auto weight_bytes = read_file(folder / kWeightsFile);
  if (!weight_bytes) return fail(weight_bytes.error());
  auto weights = tavlin_tts::SafeTensors::from_bytes(std::move(*weight_bytes));
  if (!weights) return fail(weights.error());
  auto tokenizer_bytes = read_file(folder / kTokenizerFile);
  if (!tokenizer_bytes) return fail(tokenizer_bytes.error());
  auto tokenizer = tavlin_tts::Tokenizer::from_model_bytes(*tokenizer_bytes);
  if (!tokenizer) return fail(tokenizer.error());
  auto model = tavlin_tts::Tavlin::from_parts(std::move(*weights), std::move(*tokenizer),
                                              compute_threads::automatic());
  if (!model) return fail(model.error());

  // Filled in the order of kVoiceFiles, because synthesize uses the speaker id as an index into
  // this vector.
  std::vector<tavlin_tts::VoiceLatents> voices;
  for (const char* name : kVoiceFiles) {
    auto voice_fail = [name](const Error& e) {
      return Err(std::string("Failed to load Tavlin voice ") + name + ": " + e.display());
    };
    auto bytes = read_file(folder / name);
    if (!bytes) return voice_fail(bytes.error());
    auto voice = tavlin_tts::VoiceLatents::from_npy_bytes(*bytes);
    if (!voice) return voice_fail(voice.error());
    voices.push_back(std::move(*voice));
  }
  // SharedModel holds a mutex, so it is built in place.
  return std::shared_ptr<SharedModel>(
      new SharedModel{std::move(*model), std::move(voices), {}});
}

struct Attempt {
  std::vector<float> samples;
  size_t n_frames = 0;
};

// One session over one chunk, holding the model's run lock throughout.
Result<Attempt> run_attempt(SharedModel& shared, const tavlin_tts::VoiceLatents& voice,
                            const std::string& chunk, uint64_t seed,
                            const CancellationCheck& still_wanted) {
  // Declared before the session, so the session is destroyed first and the lock released after it,
  // on the error returns as well.
  std::lock_guard run(shared.run_lock);
  auto session = tavlin_tts::Session::create(shared.model, voice, attempt_params(seed));
  if (!session) return Err("Tavlin session failed: " + session.error().display());
  if (auto primed = session->prime(chunk); !primed) {
    return Err("Tavlin could not read this text: " + primed.error().display());
  }
  Attempt attempt;
  // Cancellation is asked after each block and before the block is kept, so a cancelled attempt
  // returns no partial audio. An empty callback means the attempt runs to its end.
  while (auto block = session->step()) {
    if (still_wanted && !still_wanted()) return Err(std::string(kCancelled));
    attempt.samples.insert(attempt.samples.end(), block->begin(), block->end());
  }
  attempt.n_frames = session->frames_generated();
  return attempt;
}

// Its strong reference is what keeps the model alive, as the cache holds only a weak one. Engines
// on the same model queue for run_lock inside create.
class TavlinEngine : public TtsEngine {
 public:
  explicit TavlinEngine(std::shared_ptr<SharedModel> shared) : shared_(std::move(shared)) {}
  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    return synthesize(*shared_, text, sid, still_wanted);
  }

 private:
  std::shared_ptr<SharedModel> shared_;
};

// Caps instead of wrapping: a plain cast would turn 2^32 + 5 frames into 5, which would pass the
// frame limit test.
uint32_t frames_u32(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

Result<std::shared_ptr<SharedModel>> load_shared(const fs::path& folder) {
  // Held through build as well, so a second caller for the same folder waits and then finds the
  // entry instead of loading the weights again. Callers for other folders wait too.
  std::lock_guard lock(LOADED.mutex);
  if (LOADED.entry && LOADED.entry->first == folder) {
    // lock() gives null once the last engine has gone, and the model is then built afresh.
    if (auto alive = LOADED.entry->second.lock()) return alive;
  }
  auto built = build(folder);
  if (!built) return built;
  // Reached only after a successful build. It replaces an entry for another folder; engines using
  // that model keep it, but a later load of that folder builds a second copy.
  LOADED.entry.emplace(folder, *built);
  return built;
}

// Translates between the word pass's view of a word and the numeral rule's. A word without a
// predecessor passes an empty optional, and no reading gives nullopt.
std::optional<std::string> roman_reading(const english::RomanWord& word) {
  std::optional<roman_numerals::RomanWord> previous;
  if (word.has_previous) previous = roman_numerals::RomanWord{word.previous_core, word.previous_tail};
  auto reading = roman_numerals::reading(word.core, word.tail, previous, word.is_first, word.n_words);
  if (!reading) return std::nullopt;
  return roman_numerals::spell(*reading, english::number_words, english::ordinal_words);
}

std::string normalise(std::string_view text) {
  return english::tavlin_word_pass(text, roman_reading);
}

Result<SynthesizedAudio> synthesize(SharedModel& shared, std::string_view text, int32_t sid,
                                         const CancellationCheck& still_wanted) {
  const uint32_t rate = shared.model.sample_rate();
  const std::string normalised = normalise(text);
  // Tests the normalised text, since that is what would be spoken. Text such as "..." returns 0.3
  // s of zeros, 7200 samples at a rate of 24000, without running a session or asking still_wanted.
  if (!tavlin_plan::has_speakable_text(normalised)) {
    return SynthesizedAudio{
        std::vector<float>(tavlin_plan::samples_for(rate, tavlin_plan::kSilenceSeconds), 0.0f), rate};
  }
  const bool known_voice = sid >= 0 && static_cast<size_t>(sid) < shared.voices.size();
  // Index 0 is valid for a model from load_shared, as build adds one voice per entry of
  // kVoiceFiles or fails.
  const tavlin_tts::VoiceLatents& voice = shared.voices[known_voice ? static_cast<size_t>(sid) : 0];

  std::vector<float> out;
  const auto chunks = tavlin_plan::chunk_words(normalised);
  for (size_t i_chunk = 0; i_chunk < chunks.size(); ++i_chunk) {
    // The gap goes before each chunk except the first, so three chunks get two gaps and the audio
    // neither starts nor ends with one.
    if (i_chunk > 0) out.resize(out.size() + tavlin_plan::samples_for(rate, tavlin_plan::kGapSeconds), 0.0f);
    const std::string& chunk = chunks[i_chunk];
    const size_t n_words = static_cast<size_t>(
        std::count(chunk.begin(), chunk.end(), ' ') + 1);  // chunks are words joined by single blanks

    std::vector<Attempt> rejected;
    std::optional<Attempt> accepted;
    // Seeds 0, 1 and 2 are tried in turn for each chunk, stopping at the first accepted attempt. A
    // failed or cancelled session ends the whole call, and the chunks already spoken are dropped.
    for (uint64_t seed = 0; seed < kAttempts && !accepted; ++seed) {
      auto attempt = run_attempt(shared, voice, chunk, seed, still_wanted);
      if (!attempt) return Err(attempt.error());
      if (tavlin_plan::accept(n_words, attempt->samples.size(), frames_u32(attempt->n_frames), rate)) {
        accepted = std::move(*attempt);
      } else {
        rejected.push_back(std::move(*attempt));
      }
    }
    if (!accepted) {
      std::vector<tavlin_plan::AttemptRecord> records;
      for (const auto& a : rejected) {
        // Records are added in the order of rejected, so the index from choose fits both vectors.
        // Neither is empty here, because all three attempts were turned down.
        records.push_back({a.samples.size(), a.n_frames >= tavlin_plan::kFrameLimit});
      }
      accepted = std::move(rejected[tavlin_plan::choose(records, n_words, rate)]);
    }
    out.insert(out.end(), accepted->samples.begin(), accepted->samples.end());
  }
  // Applied once to the joined audio, so all chunks are scaled by the same factor and keep their
  // loudness relative to each other.
  tavlin_plan::limit_peak(out);
  return SynthesizedAudio{std::move(out), rate};
}

Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder) {
  auto shared = load_shared(folder);
  if (!shared) return Err(shared.error());
  return std::unique_ptr<TtsEngine>(std::make_unique<TavlinEngine>(std::move(*shared)));
}

}  // namespace pelio::read_aloud::tavlin_voice
