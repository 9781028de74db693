/*
 * Checks the two cleanup commands and the folder listing against a real temporary store.
 * PopulatedStore fills the disk and the in-memory state together, so a test can run one command
 * and then compare both: what is left at the top of the store, and what is left in engine slots,
 * sentence cache and voice cache. The engines are fakes that count how many are alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/tests/model_store.h"
#include "read_aloud/commands/cleanup.h"
#include "framework/base/json.h"

namespace pelio::read_aloud {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineStats;
using testing::fake_loader;
using testing::TempModelStore;

// Looks at the top level only, which is where model folders, archives and the user's file lie.
// Directory order is unspecified, hence the sort.
std::vector<std::string> top_level(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted(const Json& lines) {
  std::vector<std::string> out = lines.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}

// A store with every current and legacy model, the two archives and a
// file of the user's; slots 0 and 1 hold Tavlin and Kitten engines.
struct PopulatedStore {
  // The path callback reads store_ through `this`, and the loader refers to stats_. Both are
  // declared before state_, so they outlive the state and the engines in it.
  PopulatedStore() : state_(fake_loader(stats_), [this]() -> Result<fs::path> { return store_.base; }) {
    store_.add(TtsModelId::Supertonic3Int8, {"tts.json"});
    for (const char* f : {"kitten-mini-en-v0_8-pelio-1.tar.bz2",
                          "sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2", "notes.txt",
                          "kokoro-int8-multi-lang-v1_1.tar.bz2", "kitten-mini-en-v0_1-fp16.tar.bz2",
                          "vits-piper-en_US-libritts_r-medium.tar.bz2"})
      std::ofstream(store_.base / f) << f;
    for (const char* d : {"kokoro-int8-multi-lang-v1_1", "kitten-mini-en-v0_1-fp16",
                          "vits-piper-en_US-libritts_r-medium"})
      fs::create_directories(store_.base / d / "inner");
    auto folder = store_.base;
    EXPECT_TRUE(load_engine_into(state_.engine_slots[0].content, TtsModelId::TavlinEn35m, folder, state_.load_engine));
    EXPECT_TRUE(load_engine_into(state_.engine_slots[1].content, TtsModelId::KittenMiniEnV08, folder, state_.load_engine));
    // Every model gets a resolved voice, so a cleanup that forgets too few or too many shows in
    // the size of the cache.
    for (TtsModelId id : kAllModels) state_.voices.keep(ResolvedVoice::of(id, get_model_dir(folder, id), "hash"));
    SentenceCacheKey key;
    key.text = "Hello.";
    state_.sentence_cache.cache.insert(key, std::vector<int16_t>(100, 1), 24000);
  }

  TempModelStore store_;
  FakeEngineStats stats_;
  TtsState state_;
};

class Cleanup : public ::testing::Test, protected PopulatedStore {};

// The first case passes no modelId and so keeps Tavlin; the second keeps Kitten, whose archive
// stays along with its folder.
TEST(CleanupOther, OtherModelsGoTheKeptOneStaysInPlaceAndInItsSlot) {
  struct Case {
    Json args;
    TtsModelId kept;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {Json::object(), TtsModelId::TavlinEn35m, {"notes.txt", "tavlin-en-35m-weights-v1"}},
      {{{"modelId", "kitten_mini_en_v0_8"}},
       TtsModelId::KittenMiniEnV08,
       {"kitten-mini-en-v0_8", "kitten-mini-en-v0_8-pelio-1.tar.bz2", "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    PopulatedStore fixture_like;  // a fresh store per case
    TtsState& state = fixture_like.state_;
    // The second pass finds the other models already gone and has to succeed all the same.
    for (int i_run = 0; i_run < 2; ++i_run) {
      auto got = cleanup_other_tts_models(state, c.args);
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(got->is_null());
    }
    EXPECT_EQ(top_level(fixture_like.store_.base), c.left);
    const bool tavlin_kept = c.kept == TtsModelId::TavlinEn35m;
    // Slot 0 was loaded with Tavlin and slot 1 with Kitten, so exactly one of the two stays filled
    // in either case.
    EXPECT_EQ(state.engine_slots[0].content.has_value(), tavlin_kept);
    EXPECT_EQ(state.engine_slots[1].content.has_value(), !tavlin_kept);
    EXPECT_EQ(state.sentence_cache.cache.size(), 0u) << "entries of the kept model go too";
    EXPECT_EQ(state.sentence_cache.cache.clock(), 0u);
    ASSERT_EQ(state.voices.size(), 1u);
    EXPECT_TRUE(state.voices.find(c.kept));
  }
}

TEST_F(Cleanup, AllModelsGoAndOnlyTheUsersFileStays) {
  for (int i_run = 0; i_run < 2; ++i_run) ASSERT_TRUE(cleanup_all_tts_models(state_, Json::object()));
  EXPECT_EQ(top_level(store_.base), std::vector<std::string>{"notes.txt"});
  for (auto& slot : state_.engine_slots) EXPECT_FALSE(slot.content);
  // The fake engines themselves must be destroyed, beyond the slots being empty.
  EXPECT_EQ(stats_.n_live, 0);
  EXPECT_EQ(state_.sentence_cache.cache.size(), 0u);
  EXPECT_EQ(state_.voices.size(), 0u);
}

// The id is checked before the disk or the slots are touched, so a mistyped id can't be taken for
// "keep none".
TEST_F(Cleanup, UnknownModelFailsBeforeAnythingIsRemoved) {
  auto before = top_level(store_.base);
  auto got = cleanup_other_tts_models(state_, {{"modelId", "kokoro"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Unknown TTS model id: kokoro");
  EXPECT_EQ(top_level(store_.base), before);
  EXPECT_TRUE(state_.engine_slots[1].content);
  auto listed = list_tts_model_files(state_, {{"modelId", "kokoro"}});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Unknown TTS model id: kokoro");
}

TEST_F(Cleanup, ListingShowsWhatIsOnDisk) {
  const Json kitten = {{"modelId", "kitten_mini_en_v0_8"}};
  fs::path dir = get_model_dir(store_.base, TtsModelId::KittenMiniEnV08);
  fs::remove_all(dir);
  EXPECT_EQ(*list_tts_model_files(state_, kitten), Json::array({"Directory does not exist"}));
  fs::create_directories(dir);
  // An existing but empty folder gives an empty list, which differs from the text for a missing
  // one.
  EXPECT_EQ(*list_tts_model_files(state_, kitten), Json::array());

  // The temporary stream creates an empty file, and resize_file then gives it its length without
  // writing a mebibyte of data.
  fs::resize_file((std::ofstream(dir / "voices.bin"), dir / "voices.bin"), 1'048'576);
  fs::create_directories(dir / "espeak-ng-data");
  // The listing describes the link itself, not the folder behind it. A link's size is the length
  // of its target text, so a 40-character target would be listed as 40 bytes.
  const std::string target = (dir / "espeak-ng-data").string();
  fs::create_directory_symlink(target, dir / "data-link");
  EXPECT_EQ(sorted(*list_tts_model_files(state_, kitten)),
            (std::vector<std::string>{"data-link (" + std::to_string(target.size()) + " bytes)",
                                      "espeak-ng-data (directory)", "voices.bin (1048576 bytes)"}));

  // A file where the folder should be can be reached but not listed.
  fs::remove_all(dir);
  std::ofstream(dir) << "x";
  EXPECT_EQ(*list_tts_model_files(state_, kitten), Json::array());
  // Without modelId: the Tavlin folder.
  EXPECT_EQ(list_tts_model_files(state_, Json::object())->size(), 5u);
}

}  // namespace
}  // namespace pelio::read_aloud
