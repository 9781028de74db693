/*
 * Exercises the shared speech state and its engine slots with a fake engine whose stats count
 * loads and live engines, so that ownership shows up as numbers. The tests go from the initial
 * state and slot lookup to loading one slot, where an engine is replaced only after the new one
 * has loaded, and end with clearing all slots while one is locked.
 */
#include <gtest/gtest.h>

#include <thread>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/state.h"

namespace {

using namespace pelio::read_aloud;
using namespace pelio::read_aloud::testing;

TEST(TtsState, StartsEmpty) {
  FakeEngineStats stats;
  // The second argument supplies the store directory, to which model_dir appends the model's own
  // folder name.
  TtsState state(fake_loader(stats), [] { return pelio::Result<std::filesystem::path>("/store"); });
  EXPECT_EQ(state.active_session->load(), 0u);
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());
  EXPECT_EQ(state.sentence_cache.cache.size(), 0u);
  EXPECT_EQ(state.sentence_cache.cache.clock(), 0u);
  EXPECT_FALSE(state.download_active);
  for (auto& slot : state.engine_slots) EXPECT_FALSE(slot.content);
  EXPECT_EQ(*model_dir(state, TtsModelId::KittenMiniEnV08),
            std::filesystem::path("/store/kitten-mini-en-v0_8"));
}

TEST(EngineSlots, SlotNumbersWrap) {
  EngineSlots slots;
  EXPECT_EQ(&engine_slot(slots, 3), &slots[0]);
  EXPECT_EQ(&engine_slot(slots, 4), &slots[1]);
  // UINT32_MAX is divisible by 3, so this number lands on slot 0.
  EXPECT_EQ(&engine_slot(slots, UINT32_MAX), &slots[UINT32_MAX % 3]);
}

TEST(EngineSlots, LoadKeepsSwapsAndSurvivesFailures) {
  FakeEngineStats stats;
  EngineLoader loader = fake_loader(stats);
  std::optional<LoadedTtsEngine> slot;
  ASSERT_TRUE(load_engine_into(slot, TtsModelId::KittenMiniEnV08, "/k", loader));
  ASSERT_TRUE(load_engine_into(slot, TtsModelId::KittenMiniEnV08, "/k", loader));
  EXPECT_EQ(stats.n_loads, 1);  // same model: untouched

  TtsEngine* kitten = slot->engine.get();
  stats.fail_load = true;
  auto failed = load_engine_into(slot, TtsModelId::TavlinEn35m, "/t", loader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to load the Tavlin voice: io: broken");
  EXPECT_EQ(slot->engine.get(), kitten);  // the earlier engine stays usable
  EXPECT_EQ(slot->model_id, TtsModelId::KittenMiniEnV08);
  EXPECT_TRUE(slot->engine->create("x", 0, {}));

  stats.fail_load = false;
  ASSERT_TRUE(load_engine_into(slot, TtsModelId::Supertonic3Int8, "/s", loader));
  EXPECT_EQ(slot->model_id, TtsModelId::Supertonic3Int8);
  EXPECT_EQ(stats.n_live, 1);  // the Kitten engine went once its successor existed

  // A loader with no callable yields an error result, and the slot stays empty.
  std::optional<LoadedTtsEngine> other;
  auto none = load_engine_into(other, TtsModelId::TavlinEn35m, "/t", EngineLoader{});
  ASSERT_FALSE(none);
  EXPECT_FALSE(other);
}

TEST(EngineSlots, ClearWaitsForEachSlotAndDropsEveryEngine) {
  FakeEngineStats stats;
  TtsState state(fake_loader(stats));
  for (std::size_t i = 0; i < kEngineSlotCount; ++i)
    ASSERT_TRUE(load_engine_into(state.engine_slots[i].content, TtsModelId::TavlinEn35m, "/t",
                                 state.load_engine));
  EXPECT_EQ(stats.n_live, 3);

  // Holding slot 1's mutex lets the clearer empty slot 0 and then blocks it.
  std::unique_lock busy(state.engine_slots[1].mutex);
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    clear_loaded_engine(state.engine_slots);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // waits for slot 1
  EXPECT_FALSE(state.engine_slots[0].content);
  // The unlock has to come before the join: the clearer cannot finish while this thread holds the
  // mutex.
  busy.unlock();
  clearer.join();
  EXPECT_EQ(stats.n_live, 0);
  for (auto& slot : state.engine_slots) EXPECT_FALSE(slot.content);
}

}  // namespace
