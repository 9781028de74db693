/*
 * Calls the text-to-speech commands as plain functions with JSON arguments, then checks their
 * replies, exact error strings and the effects left in the state. A fake engine and a temporary
 * model store replace real synthesis and downloaded voices, so sizes, samples and load counts can
 * be predicted exactly. Gtest builds a fresh fixture for each TEST_F, so nothing carries over
 * between tests. Within one test the calls share a single state, and later checks on slots, cache,
 * cancelled tokens and counters depend on the calls made before them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <set>
#include <thread>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/tests/model_store.h"
#include "read_aloud/commands/tts_commands.h"
#include "read_aloud/wav.h"
#include "read_aloud/render.h"

namespace {

using namespace pelio::read_aloud;
using namespace pelio::read_aloud::testing;
using pelio::Json;

// Member order matters. The state is built from a loader tied to stats and a callback that reads
// store through this, so both must be declared before it. Destruction runs in reverse, which keeps
// them alive until the state is gone.
struct CommandFixture : ::testing::Test {
  TempModelStore store;
  FakeEngineStats stats;
  TtsState state{fake_loader(stats),
                 [this] { return pelio::Result<std::filesystem::path>(store.base); }};

  // A failure is recorded without ending the test and yields a null Json, so the caller's own
  // comparison still runs. The error text is read only when the check fails.
  Json ok(const pelio::Result<Json>& r) {
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // A template because the commands return different result types, Json for some and raw bytes for
  // a sentence render. An unexpected success becomes "(ok)", which then shows up as a plain string
  // mismatch.
  template <class T>
  std::string err(const pelio::Result<T>& r) { return r ? "(ok)" : r.error(); }
};

std::vector<uint8_t> unbase64(const std::string& text) {
  std::vector<uint8_t> out(text.size());
  // EVP_DecodeBlock counts whole groups of three bytes, padding included, so the padding has to be
  // taken off afterwards. A 4844-byte WAV encodes to 6460 characters ending in one "=", decodes to
  // 4845 bytes and is cut back to 4844.
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);  // padding decodes as zero bytes
  return out;
}

// Reads four bytes, lowest first: C0 5D 00 00 gives 0x5DC0, or 24000. The top byte is widened
// before the shift because a value of 0x80 or more would otherwise reach the sign bit of an int.
// The caller must make sure i + 3 is inside the buffer.
uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t i) {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (uint32_t{b[i + 3]} << 24);
}

// The new id is the larger of current + 1 and the requested id, and it stops at the u32 maximum
// instead of wrapping to 0. So 9 with request 5 gives 10, and 9 with request 20 gives 20.
TEST_F(CommandFixture, SetActiveTtsIdRaisesAndSaturates) {
  struct Case {
    uint32_t current, id, out;
  } cases[] = {{9, 5, 10}, {9, 20, 20}, {0, 0, 1}, {4294967295u, 0, 4294967295u},
               {4294967294u, 0, 4294967295u}, {3, 4294967295u, 4294967295u}};
  for (const auto& c : cases) {
    state.active_session->store(c.current);
    // Refilled for each case, so the clearing is also proved where the id is already at its
    // maximum and does not change.
    state.cancelled_render_tokens->tokens = {1, 2};
    EXPECT_EQ(ok(set_active_tts_id(state, {{"id", c.id}})), c.out);
    EXPECT_EQ(state.active_session->load(), c.out);
    EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());
  }
}

// Both threads ask for id 0 from 7, so the answers must be 8 and 9 in either order. If reading and
// raising the id were separate steps, both could get 8 and the set would shrink to one element.
TEST_F(CommandFixture, ConcurrentSessionReservationsAreDistinct) {
  state.active_session->store(7);
  auto a = std::async(std::launch::async, [&] { return reserve_tts_session(state, 0); });
  auto b = std::async(std::launch::async, [&] { return reserve_tts_session(state, 0); });
  std::set<uint32_t> got = {a.get(), b.get()};
  EXPECT_EQ(got, (std::set<uint32_t>{8, 9}));
}

TEST_F(CommandFixture, ArgumentErrorsNameCommandAndKey) {
  EXPECT_EQ(err(set_active_tts_id(state, Json::object())),
            "invalid args `id` for command `set_active_tts_id`: command set_active_tts_id missing required key id");
  // -1 and 4294967296 lie just outside the two ends of the u32 range. Both must be refused with
  // the original number in the message, not wrapped into range.
  EXPECT_EQ(err(set_active_tts_id(state, {{"id", -1}})),
            "invalid args `id` for command `set_active_tts_id`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(err(set_active_tts_id(state, {{"id", 4294967296ULL}})),
            "invalid args `id` for command `set_active_tts_id`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(err(cancel_tts_render(state, {{"renderToken", 1.5}})),
            "invalid args `renderToken` for command `cancel_tts_render`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(err(check_tts_models(state, {{"modelId", 3}})),
            "invalid args `modelId` for command `check_tts_models`: invalid type: integer `3`, expected a string");
  auto frame = render_tts_sentence(state, {{"text", "Hi"}, {"requestId", 0}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(),
            "invalid args `renderToken` for command `render_tts_sentence`: command render_tts_sentence missing required key renderToken");
  auto sid = render_tts_sentence(state, {{"text", "Hi"}, {"requestId", 0}, {"renderToken", 1}, {"sid", "1"}});
  ASSERT_FALSE(sid);
  EXPECT_EQ(sid.error(), "invalid args `sid` for command `render_tts_sentence`: invalid type: string \"1\", expected i32");
  // The first bad key in reading order is the one named.
  auto first = render_tts_sentence(state, {{"text", 1}, {"requestId", "x"}});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "invalid args `text` for command `render_tts_sentence`: invalid type: integer `1`, expected a string");
}

// Null counts as absent for sid and offsetSeconds, and the integer 1 is accepted as a
// playbackRate.
TEST_F(CommandFixture, RenderSentenceThroughJson) {
  Json args = {{"text", "Hello."},  {"sid", nullptr},          {"modelId", "kitten_mini_en_v0_8"},
               {"engineSlot", 3},   {"requestId", 0},          {"renderToken", 4},
               {"diagnosticSessionId", "abc"}, {"diagnosticOrdinal", 2},
               {"playbackRate", 1}, {"offsetSeconds", nullptr}};
  auto frame = render_tts_sentence(state, args);
  ASSERT_TRUE(frame) << frame.error();
  // An 18-byte header comes before the 16-bit samples, and the sample rate sits at byte 9 of it.
  // 2400 samples at 24000 Hz last 0.1 seconds.
  EXPECT_EQ(frame->size(), 18 + 2 * 2400u);
  EXPECT_EQ(u32_at(*frame, 9), 24000u);
  // The request named slot 3, yet the engine is loaded in slot 0.
  EXPECT_TRUE(state.engine_slots[0].content);
  EXPECT_EQ(stats.last_sid, 0);

  // 0.2 seconds is past the end of the 0.1-second sentence. That is an error by default, while
  // silentPastEnd turns it into 240 samples, or 10 ms.
  args["offsetSeconds"] = 0.2;
  EXPECT_EQ(err(render_tts_sentence(state, args)), "TTS sentence has no audio after the resume point");
  args["silentPastEnd"] = true;
  auto silent = render_tts_sentence(state, args);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(silent->size(), 18 + 2 * 240u);
  args["silentPastEnd"] = "yes";
  EXPECT_EQ(err(render_tts_sentence(state, args)),
            "invalid args `silentPastEnd` for command `render_tts_sentence`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(CommandFixture, CancelRenderDuringSynthesis) {
  ASSERT_TRUE(cancel_tts_render(state, {{"renderToken", 99}}));  // no render carries it: kept
  EXPECT_EQ(state.cancelled_render_tokens->tokens.count(99), 1u);
  ASSERT_TRUE(set_active_tts_id(state, {{"id", 0}}));
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());

  // The cancel arrives from inside the synthesis, which fixes the timing without sleeps. It also
  // means cancel_tts_render must not wait for the running render, or this would hang. The token is
  // gone once the render has ended.
  stats.during_synthesis = [&] { ASSERT_TRUE(cancel_tts_render(state, {{"renderToken", 5}})); };
  auto frame = render_tts_sentence(state, {{"text", "Hi"}, {"requestId", 1}, {"renderToken", 5}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "Cancelled");
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());
}

TEST_F(CommandFixture, CheckModelsAndPaths) {
  EXPECT_EQ(ok(check_tts_models(state, Json::object())), true);  // the default: Tavlin
  // A known model that is not in the store answers false, whereas an unknown id is an error.
  EXPECT_EQ(ok(check_tts_models(state, {{"modelId", "supertonic_3_int8"}})), false);
  EXPECT_EQ(err(check_tts_models(state, {{"modelId", "Kitten"}})), "Unknown TTS model id: Kitten");
  // The directory name is not the id itself: most underscores become hyphens, but "v0_8" keeps its
  // own.
  EXPECT_EQ(ok(get_tts_model_path(state, {{"modelId", "kitten_mini_en_v0_8"}})),
            (store.base / "kitten-mini-en-v0_8").string());
  TtsState nowhere(fake_loader(stats), [] {
    return pelio::Result<std::filesystem::path>(pelio::Err("Failed to get app data dir"));
  });
  // A null Json works as an empty argument object, and the error from the base directory callback
  // comes back unchanged.
  EXPECT_EQ(err(get_tts_model_path(nowhere, Json())), "Failed to get app data dir");
}

TEST_F(CommandFixture, AssetHash) {
  Json hash = ok(get_tts_model_asset_hash(state, Json::object()));
  EXPECT_EQ(hash, *calculate_model_asset_hash(get_model_dir(store.base, TtsModelId::TavlinEn35m)));
  EXPECT_EQ(hash.get<std::string>().size(), 64u);
  EXPECT_EQ(err(get_tts_model_asset_hash(state, {{"modelId", "supertonic_3_int8"}})),
            "Models not downloaded");

  // Unlike a render, the commands look at the disk: files removed behind the
  // program's back drop the kept voice.
  ASSERT_TRUE(state.voices.find(TtsModelId::TavlinEn35m));
  // Losing one file is enough for the whole model to count as not downloaded.
  std::filesystem::remove(get_model_dir(store.base, TtsModelId::TavlinEn35m) / "tokenizer.model");
  EXPECT_EQ(err(get_tts_model_asset_hash(state, Json::object())), "Models not downloaded");
  EXPECT_FALSE(state.voices.find(TtsModelId::TavlinEn35m));
}

TEST_F(CommandFixture, RenderIdentityIsTheSentenceCachesKey) {
  Json identity = ok(get_tts_render_identity(state, {{"modelId", "kitten_mini_en_v0_8"}}));
  // The whole object is compared, so an added, missing or renamed field fails here too.
  EXPECT_EQ(identity, (Json{{"modelAssetHash", *calculate_model_asset_hash(get_model_dir(store.base, TtsModelId::KittenMiniEnV08))},
                            {"engineVersion", "sherpa-onnx-1.13.4"},
                            {"locale", "en"},
                            {"normalizerVersion", "exact-utf8-v1"},
                            {"sampleFormat", "pcm-s16le-mono"}}));
  EXPECT_EQ(ok(get_tts_render_identity(state, Json::object()))["modelAssetHash"],
            ok(get_tts_model_asset_hash(state, Json::object())));
  EXPECT_EQ(err(get_tts_render_identity(state, {{"modelId", "supertonic_3_int8"}})), "Models not downloaded");
  // rfind with position 0 tries a match at the start alone, so this is a prefix test that leaves
  // the rest of the message open.
  EXPECT_EQ(err(get_tts_render_identity(state, {{"modelId", 3}})).rfind("invalid args `modelId` for command `get_tts_render_identity`", 0), 0u);
}

TEST_F(CommandFixture, WarmUp) {
  EXPECT_EQ(ok(warm_tts_engine(state, {{"modelId", "supertonic_3_int8"}})), false);
  {
    // The slot stays locked until the block ends, so a warm-up that waited for it would deadlock
    // on get(). It must answer true at once without loading, though the voice is still remembered.
    // The call runs on another thread because this one already holds the mutex.
    std::lock_guard busy(state.engine_slots[0].mutex);
    auto busy_answer = std::async(std::launch::async, [&] { return warm_tts_engine(state, Json::object()); });
    EXPECT_EQ(ok(busy_answer.get()), true);
  }
  EXPECT_EQ(stats.n_loads, 0);
  EXPECT_TRUE(state.voices.find(TtsModelId::TavlinEn35m));
  EXPECT_EQ(ok(warm_tts_engine(state, Json::object())), true);
  EXPECT_EQ(stats.n_loads, 1);
  ASSERT_TRUE(state.engine_slots[0].content);
  EXPECT_EQ(state.engine_slots[0].content->model_id, TtsModelId::TavlinEn35m);
  // A load that fails is reported as an error, unlike a model that is not downloaded, which gives
  // false.
  stats.fail_load = true;
  EXPECT_EQ(err(warm_tts_engine(state, {{"modelId", "kitten_mini_en_v0_8"}})),
            "Failed to load the Tavlin voice: io: broken");
}

TEST_F(CommandFixture, RenderSpeed) {
  EXPECT_EQ(ok(get_tts_render_speed(state, Json::object())), Json(nullptr));
  EXPECT_EQ(err(get_tts_render_speed(state, {{"modelId", "x"}})), "Unknown TTS model id: x");
  // One measurement is not enough for an estimate, so the answer stays null until the second.
  state.render_speed.record(TtsModelId::TavlinEn35m, std::chrono::seconds(2), 5.0);
  EXPECT_EQ(ok(get_tts_render_speed(state, Json::object())), Json(nullptr));
  state.render_speed.record(TtsModelId::TavlinEn35m, std::chrono::seconds(1), 4.0);
  // The newest record has weight 1 and the one before it 0.85, applied to both sums before
  // dividing: 2.7 / 8.25 is about 0.327. Unweighted sums would give 3 / 9.
  EXPECT_NEAR(ok(get_tts_render_speed(state, Json::object())).get<double>(),
              (1 + 0.85 * 2) / (4 + 0.85 * 5), 1e-12);
}

TEST_F(CommandFixture, PreviewIsAWavOfTheFallbackSpeaker) {
  auto preview = render_tts_preview(state, {{"text", "  Listen. "}, {"sid", 3}, {"modelId", "kitten_mini_en_v0_8"}});
  ASSERT_TRUE(preview) << preview.error();
  auto wav = unbase64(preview->get<std::string>());
  ASSERT_EQ(wav.size(), 44 + 2 * 2400u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 + 4800 = 4836.
  EXPECT_EQ(u32_at(wav, 4), 36 + 2 * 2400u);
  EXPECT_EQ(wav[22], 1);                 // channels
  EXPECT_EQ(u32_at(wav, 24), 24000u);    // sample rate
  EXPECT_EQ(u32_at(wav, 28), 48000u);    // byte rate
  EXPECT_EQ(wav[34], 16);                // bits per sample
  EXPECT_EQ(u32_at(wav, 40), 2 * 2400u);
  // Speaker 3 was requested but the engine received 1, and the text reached it trimmed. The
  // preview's engine sits in slot 1, apart from the slot 0 used by sentence renders.
  EXPECT_EQ(stats.last_sid, 1);
  EXPECT_EQ(stats.last_text, "Listen.");
  EXPECT_TRUE(state.engine_slots[1].content);
  // The 16-bit round trip through floats keeps every sample.
  std::vector<float> f(2400);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = fake_sample(i, 1);
  auto expected = samples_to_i16(f);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8)), expected[i]);

  // The trimmed text and speaker 1 match what the first preview resolved to, so both requests
  // share one cache entry and no second synthesis runs.
  ASSERT_TRUE(render_tts_preview(state, {{"text", "Listen."}, {"sid", 1}, {"modelId", "kitten_mini_en_v0_8"}}));
  EXPECT_EQ(stats.n_syntheses, 1);  // served from the sentence cache
  EXPECT_EQ(err(render_tts_preview(state, {{"text", "x"}, {"modelId", "supertonic_3_int8"}})),
            "Models not downloaded");
}

// Byte-exact check with small numbers. The rate 16000 is 0x3E80 and the byte rate 32000 is 0x7D00,
// both stored lowest byte first. The sample 0.5 becomes 16383 (0x3FFF) and -1.0 becomes -32767
// (0x8001), so full scale is symmetric.
TEST(SamplesToWav, CanonicalHeader) {
  std::vector<float> samples = {0.5f, -1.0f};
  auto wav = samples_to_wav(samples, 16000);
  ASSERT_TRUE(wav);
  std::vector<uint8_t> expected = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E',
                                   'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                   0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0,
                                   'd', 'a', 't', 'a', 4, 0, 0, 0, 0xFF, 0x3F, 0x01, 0x80};
  EXPECT_EQ(*wav, expected);
}

// Reset drops engines, cached sentences with their clock, and cancelled tokens. The session id,
// measured speeds and known voices survive, so a client can go on with the same requestId.
TEST_F(CommandFixture, ResetUnloadsAndEmptiesTheCache) {
  state.active_session->store(4);
  ASSERT_TRUE(render_tts_sentence(state, {{"text", "Hi"}, {"requestId", 4}, {"renderToken", 1}}));
  ASSERT_TRUE(cancel_tts_render(state, {{"renderToken", 8}}));
  ASSERT_TRUE(reset_tts_runtime(state, Json()));
  for (auto& slot : state.engine_slots) EXPECT_FALSE(slot.content);
  EXPECT_EQ(stats.n_live, 0);
  EXPECT_EQ(state.sentence_cache.cache.size(), 0u);
  EXPECT_EQ(state.sentence_cache.cache.clock(), 0u);
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());
  EXPECT_EQ(state.active_session->load(), 4u);
  EXPECT_TRUE(state.render_speed.window(TtsModelId::TavlinEn35m));
  EXPECT_EQ(state.voices.size(), 1u);
  auto again = render_tts_sentence(state, {{"text", "Hi"}, {"requestId", 4}, {"renderToken", 1}});
  ASSERT_TRUE(again);
  // Byte 17, the last of the header, is 0 for a sentence that did not come from the cache. The
  // second load confirms that the engine was really dropped.
  EXPECT_EQ((*again)[17], 0);  // reloaded and missed the cache
  EXPECT_EQ(stats.n_loads, 2);
}

}  // namespace
