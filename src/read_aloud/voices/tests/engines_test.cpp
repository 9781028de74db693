// The production engine loader through the real render service: every voice
// family from fixture models, the shared front end and model caches, the
// loading error texts and Tavlin's cancellation and run lock.
#include "read_aloud/voices/engines.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "read_aloud/voices/kitten/kitten_frontend.h"
#include "read_aloud/voices/tavlin/tavlin_voice.h"
#include "read_aloud/commands/tts_commands.h"
#include "read_aloud/voices/kitten/tests/fst_fixture.h"
#include "read_aloud/voices/kitten/tests/kitten_fixture.h"
#include "test_model.h"

namespace pelio::read_aloud {
namespace {

namespace fsys = std::filesystem;
using pelio::test::ScratchDir;
namespace tf = tavlin_tts::test_files;

void write_bytes(const fsys::path& path, const std::vector<uint8_t>& bytes) {
  pelio::test::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The tiny Tavlin model laid out as the model store expects.
fsys::path write_tavlin_folder(const fsys::path& base) {
  const fsys::path folder = get_model_dir(base, TtsModelId::TavlinEn35m);
  const tf::ModelFiles files = tf::make_model_files(tf::ModelSize::Tiny, /*seed=*/3);
  write_bytes(folder / tavlin_voice::kWeightsFile, files.weights);
  write_bytes(folder / tavlin_voice::kTokenizerFile, files.tokenizer);
  write_bytes(folder / tavlin_voice::kVoiceFiles[0], files.voices.at(0));
  write_bytes(folder / tavlin_voice::kVoiceFiles[1], files.voices.at(1));
  pelio::test::write_file(folder / "WEIGHTS_LICENSE.md", "test weights\n");
  return folder;
}

struct Frame {
  uint8_t version = 0;
  uint32_t channels = 0, sample_rate = 0, n_samples = 0;
  std::vector<int16_t> samples;
};

uint32_t u32_at(const std::vector<uint8_t>& b, size_t i) {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (uint32_t{b[i + 3]} << 24);
}

Frame parse_frame(const std::vector<uint8_t>& b) {
  Frame f;
  EXPECT_GE(b.size(), 18u);
  if (b.size() < 18) return f;
  f.version = b[0];
  f.channels = u32_at(b, 1);
  f.sample_rate = u32_at(b, 9);
  f.n_samples = u32_at(b, 13);
  EXPECT_EQ(b.size(), 18u + 2u * f.n_samples);
  for (size_t i = 18; i + 1 < b.size(); i += 2) f.samples.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
  return f;
}

struct EngineFixture : ::testing::Test {
  ScratchDir dir;
  TtsState state{voices::load_engine, [this] { return Result<fsys::path>(dir.path()); }};
  uint32_t next_token = 1;

  void TearDown() override { clear_loaded_engine(state.engine_slots); }

  Result<Frame> render(std::string_view model, std::string_view text, uint32_t slot, int32_t sid = 0) {
    Json args = {{"text", text},       {"requestId", state.active_session->load()},
                 {"renderToken", next_token++}, {"modelId", model},
                 {"engineSlot", slot}, {"sid", sid}};
    auto frame = render_tts_sentence(state, args);
    if (!frame) return Err(frame.error());
    return parse_frame(*frame);
  }

  std::shared_ptr<tavlin_voice::SharedModel> tavlin_loaded() {
    std::lock_guard lock(tavlin_voice::LOADED.mutex);
    return tavlin_voice::LOADED.entry ? tavlin_voice::LOADED.entry->second.lock() : nullptr;
  }
};

TEST_F(EngineFixture, TavlinRendersIntoAVersionTwoFrameAtTheModelsRate) {
  write_tavlin_folder(dir.path());
  auto frame = render("tavlin_en_35m", "Hello there, Chapter IV.", 0);
  ASSERT_TRUE(frame) << frame.error();
  auto shared = tavlin_loaded();
  ASSERT_NE(shared, nullptr);
  const uint32_t rate = shared->model.sample_rate();
  ASSERT_GT(rate, 0u);
  EXPECT_EQ(frame->version, 2);
  EXPECT_EQ(frame->channels, 1u);
  EXPECT_EQ(frame->sample_rate, rate);
  EXPECT_GT(frame->n_samples, 0u);
  // The peak limit keeps every sample inside 0.97 of full scale.
  for (int16_t s : frame->samples) ASSERT_LE(std::abs(static_cast<int>(s)), 32767 * 97 / 100 + 1);

  // Nothing to read: 0.3 s of silence at the model's rate, not an error.
  auto dots = render("tavlin_en_35m", "...", 0);
  ASSERT_TRUE(dots) << dots.error();
  EXPECT_EQ(dots->n_samples, static_cast<uint32_t>(rate * 0.3));
  EXPECT_TRUE(std::all_of(dots->samples.begin(), dots->samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(EngineFixture, TavlinModelIsLoadedOnceAcrossSlotsAndFreedWithTheLast) {
  const fsys::path folder = write_tavlin_folder(dir.path());
  ASSERT_TRUE(render("tavlin_en_35m", "One two three.", 0));
  auto first = tavlin_loaded();
  ASSERT_NE(first, nullptr);

  // Damaged weights on disk: a second slot still speaks, so it did not read them.
  pelio::test::write_file(folder / tavlin_voice::kWeightsFile, "not weights");
  ASSERT_TRUE(render("tavlin_en_35m", "One two three.", 1));
  ASSERT_TRUE(render("tavlin_en_35m", "One two three.", 2));
  EXPECT_EQ(tavlin_loaded().get(), first.get());
  first.reset();

  // Once no slot holds the model, the next load reads the files again.
  clear_loaded_engine(state.engine_slots);
  EXPECT_EQ(tavlin_loaded(), nullptr);
  auto again = render("tavlin_en_35m", "Four five six.", 0);  // not in the sentence cache
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to load the Tavlin voice: format: ")) << again.error();
}

TEST_F(EngineFixture, TavlinLoadFailuresNameTheFileAndKeepTheSlotsEngine) {
  const fsys::path folder = write_tavlin_folder(dir.path());
  auto missing = render("tavlin_en_35m", "Hi.", 0);
  ASSERT_TRUE(missing) << missing.error();  // slot 0 now holds Tavlin

  const fsys::path other = dir.path() / "elsewhere";
  fsys::copy(folder, other);
  fsys::remove(other / tavlin_voice::kWeightsFile);
  auto no_weights = tavlin_voice::load_shared(other);
  ASSERT_FALSE(no_weights);
  EXPECT_EQ(no_weights.error(), "Failed to load the Tavlin voice: io: No such file or directory (os error 2)");

  fsys::copy_file(folder / tavlin_voice::kWeightsFile, other / tavlin_voice::kWeightsFile);
  pelio::test::write_file(other / "tavlin-en-m1.npy", "damaged");
  auto bad_voice = tavlin_voice::load_shared(other);
  ASSERT_FALSE(bad_voice);
  EXPECT_TRUE(bad_voice.error().starts_with("Failed to load Tavlin voice tavlin-en-m1.npy: format: "))
      << bad_voice.error();

  // The failed loads left the cache and the slot as they were.
  std::optional<LoadedTtsEngine>& slot = state.engine_slots[0].content;
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->model_id, TtsModelId::TavlinEn35m);
  auto cached = tavlin_loaded();
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(tavlin_loaded().get(), cached.get());
  EXPECT_FALSE(load_engine_into(slot, TtsModelId::KittenMiniEnV08, dir.path() / "empty", state.load_engine));
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->model_id, TtsModelId::TavlinEn35m);
  EXPECT_TRUE(render("tavlin_en_35m", "Hi.", 0));

  // Files removed behind the program's back: what is cached still plays, and
  // the next engine load reads as a missing model.
  fsys::remove_all(get_model_dir(dir.path(), TtsModelId::TavlinEn35m));
  EXPECT_TRUE(render("tavlin_en_35m", "Hi.", 0));
  cached.reset();
  clear_loaded_engine(state.engine_slots);
  auto gone = render("tavlin_en_35m", "Something new.", 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Models not downloaded");
}

TEST_F(EngineFixture, TavlinCancellationStopsBetweenSteps) {
  auto shared = tavlin_voice::load_shared(write_tavlin_folder(dir.path()));
  ASSERT_TRUE(shared) << shared.error();
  int asked = 0;
  CancellationCheck wanted = [&] { return ++asked < 3; };
  auto audio = tavlin_voice::synthesize(**shared, "A few words to speak here.", 0, wanted);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "Cancelled");
  EXPECT_EQ(asked, 3);  // no step after the first "no"
  // The run lock was released with the session.
  ASSERT_TRUE((*shared)->run_lock.try_lock());
  (*shared)->run_lock.unlock();

  // Without cancellation the same text speaks; an unknown speaker uses voice 0.
  auto voice0 = tavlin_voice::synthesize(**shared, "A few words to speak here.", 0, {});
  auto unknown = tavlin_voice::synthesize(**shared, "A few words to speak here.", 5, {});
  auto negative = tavlin_voice::synthesize(**shared, "A few words to speak here.", -1, {});
  ASSERT_TRUE(voice0 && unknown && negative);
  EXPECT_FALSE(voice0->samples.empty());
  EXPECT_EQ(unknown->samples, voice0->samples);
  EXPECT_EQ(negative->samples, voice0->samples);
}

TEST_F(EngineFixture, TavlinSessionsOfTwoSlotsNeverOverlap) {
  auto shared = tavlin_voice::load_shared(write_tavlin_folder(dir.path()));
  ASSERT_TRUE(shared) << shared.error();
  std::atomic<int> inside{0}, most{0}, calls{0};
  // Asked between steps, i.e. inside a session: overlapping sessions would meet here.
  CancellationCheck wanted = [&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    if (++calls < 300) std::this_thread::sleep_for(std::chrono::microseconds(100));
    --inside;
    return true;
  };
  auto speak = [&] { EXPECT_TRUE(tavlin_voice::synthesize(**shared, "Two slots at once.", 1, wanted)); };
  std::thread a(speak), b(speak);
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(EngineFixture, TavlinJoinsChunksWithAGap) {
  auto shared = tavlin_voice::load_shared(write_tavlin_folder(dir.path()));
  ASSERT_TRUE(shared) << shared.error();
  // 50 words without commas: a 45-word chunk and a 5-word chunk.
  std::string first, second;
  for (int i = 0; i < 45; ++i) first += std::string(i ? " " : "") + "go";
  second = "so we go on now";
  auto whole = tavlin_voice::synthesize(**shared, first + " " + second, 0, {});
  auto a = tavlin_voice::synthesize(**shared, first, 0, {});
  auto b = tavlin_voice::synthesize(**shared, second, 0, {});
  ASSERT_TRUE(whole && a && b);
  auto peak = [](const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
  };
  // Below the peak ceiling nothing is rescaled, so the parts must match exactly.
  ASSERT_LT(std::max(peak(a->samples), peak(b->samples)), 0.97f);
  std::vector<float> expected = a->samples;
  expected.resize(expected.size() + static_cast<size_t>(a->sample_rate * 0.12), 0.0f);
  expected.insert(expected.end(), b->samples.begin(), b->samples.end());
  EXPECT_EQ(whole->samples, expected);
}

TEST(TavlinNormalise, RomanNumeralsInContext) {
  struct Case {
    const char* text;
    const char* spoken;
  } cases[] = {
      {"Chapter IV", "Chapter four"},       {"Vol. IX", "Vol. nine"},
      {"World War II", "World War two"},     {"Henry VIII", "Henry the eighth"},
      {"Part IV.", "Part four."},            {"I went home", "I went home"},
      {"IIII and VV", "IIII and VV"},        {"XIV: the start", "fourteen: the start"},
      {"MD: the start", "MD: the start"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavlin_voice::normalise(c.text), c.spoken) << c.text;
}

#ifdef PELIO_SHERPA_FIXTURES
const fsys::path kFixtures = PELIO_SHERPA_FIXTURES;

fsys::path write_kitten_folder(const fsys::path& base) {
  const fsys::path folder = get_model_dir(base, TtsModelId::KittenMiniEnV08);
  fsys::create_directories(folder);
  fsys::copy_file(kFixtures / "kitten" / "model.onnx", folder / "model.onnx");
  fsys::copy_file(kFixtures / "kitten" / "voices.bin", folder / "voices.bin");
  pelio::test::write_kitten_frontend_files(folder);
  return folder;
}

bool sherpa_loaded() {
  void* handle = dlopen("libsherpa-onnx-c-api.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST_F(EngineFixture, KittenRendersThroughOneSharedFrontEnd) {
  const fsys::path folder = write_kitten_folder(dir.path());
  // Opened by the first engine that needs it, not at start.
  EXPECT_FALSE(sherpa_loaded());
  // "hello": start id, h ə l o ʊ, end id; the fixture speaks 100 samples per id.
  auto frame = render("kitten_mini_en_v0_8", "hello", 0, 5);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_TRUE(sherpa_loaded());
  EXPECT_EQ(frame->version, 2);
  EXPECT_EQ(frame->sample_rate, 24000u);
  EXPECT_EQ(frame->n_samples, 700u);

  std::shared_ptr<const kitten_frontend::KittenFrontend> first;
  {
    std::lock_guard lock(kitten_frontend::LOADED.mutex);
    ASSERT_TRUE(kitten_frontend::LOADED.entry);
    first = kitten_frontend::LOADED.entry->second.lock();
  }
  ASSERT_NE(first, nullptr);
  // Another slot gets its own engine but not a second front end: the lexicon is not read again.
  fsys::remove(folder / "lexicon.txt");
  pelio::test::write_file(folder / "lexicon.txt", "");
  auto second = render("kitten_mini_en_v0_8", "hello r", 1, 5);  // a text not in the sentence cache
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(state.engine_slots[1].content.has_value());
  EXPECT_EQ(state.engine_slots[1].content->model_id, TtsModelId::KittenMiniEnV08);
  // Start, h ə l o ʊ, blank, ɑ ɹ (the first lexicon's "r"; the guesser would say r), end.
  EXPECT_EQ(second->n_samples, 1000u);
  {
    std::lock_guard lock(kitten_frontend::LOADED.mutex);
    EXPECT_EQ(kitten_frontend::LOADED.entry->second.lock().get(), first.get());
  }
}

TEST_F(EngineFixture, SupertonicRendersAtItsRateAndKittenErrorsKeepTheirText) {
  fsys::copy(kFixtures / "supertonic", get_model_dir(dir.path(), TtsModelId::Supertonic3Int8),
             fsys::copy_options::recursive);
  auto frame = render("supertonic_3_int8", "Hello world.", 0, 2);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->version, 2);
  EXPECT_EQ(frame->sample_rate, 16000u);
  EXPECT_GT(frame->n_samples, 0u);

  const fsys::path kitten = write_kitten_folder(dir.path());
  auto nothing = render("kitten_mini_en_v0_8", "&&&", 0);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Nothing to read aloud in this text");
  // Slot 0 switched to Kitten; a model-less folder fails at the loader with its text.
  auto loaded = voices::load_engine(TtsModelId::KittenMiniEnV08, dir.path() / "empty");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Missing kitten model file (model.onnx)");
}
#endif

}  // namespace
}  // namespace pelio::read_aloud
