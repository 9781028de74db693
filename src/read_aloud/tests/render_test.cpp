/*
 * Checks how one sentence is turned into a binary audio frame, from the request through voice
 * lookup, sentence cache and engine slot to sample conversion, cutting and speed change. Small
 * tests first pin the frame layout, the conversion and the cache's eviction; the fixture tests
 * then send requests through render_tts_sentence_blocking with the fake engine and read the
 * outcome from the frame. Byte 17 tells a cached answer from a synthesised one, and the counters
 * in the stats show which work was really done. Cancellation arrives either by render token or by
 * a change of session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/tests/model_store.h"
#include "read_aloud/render.h"

namespace {

using namespace pelio::read_aloud;
using namespace pelio::read_aloud::testing;
using namespace std::chrono_literals;

// Members are declared in the order they depend on each other: state calls a loader that refers to
// stats and a callback that reads store.base, so both must be built before it and outlive it.
struct RenderFixture : ::testing::Test {
  TempModelStore store;
  FakeEngineStats stats;
  TtsState state{fake_loader(stats),
                 [this] { return pelio::Result<std::filesystem::path>(store.base); }};

  // Takes the session number at the moment of the call, so the request is current until the
  // session moves. Every request carries token 1 unless the test changes it; a test with two
  // renders that must be told apart sets another.
  RenderSentenceRequest request(std::string text) {
    RenderSentenceRequest r;
    r.text = std::move(text);
    r.request_id = state.active_session->load();
    r.render_token = 1;
    return r;
  }
  // Success gives a text no error uses, so a comparison with an expected error fails with a
  // readable message instead of touching a missing error.
  std::string error_of(const RenderSentenceRequest& r) {
    auto result = render_tts_sentence_blocking(state, r);
    return result ? "(rendered)" : result.error();
  }
};

// Samples start after the 18-byte header and are stored low byte first: FE FF gives 0xFFFE, which
// the cast turns into -2. An odd byte at the end is ignored.
std::vector<int16_t> frame_samples(const std::vector<uint8_t>& frame) {
  std::vector<int16_t> out;
  for (std::size_t i = 18; i + 1 < frame.size(); i += 2)
    out.push_back(static_cast<int16_t>(frame[i] | (frame[i + 1] << 8)));
  return out;
}

// Low byte first. Each byte is widened before its shift, so a high top byte cannot run into the
// sign bit of an int.
uint32_t u32_at(const std::vector<uint8_t>& frame, std::size_t at) {
  return uint32_t{frame[at]} | uint32_t{frame[at + 1]} << 8 | uint32_t{frame[at + 2]} << 16 |
         uint32_t{frame[at + 3]} << 24;
}

// Uses the same conversion as the renderer, so a match shows that the right samples for the right
// speaker arrived, not that the conversion is correct; SamplesToI16 checks that with fixed
// numbers.
std::vector<int16_t> expected_samples(std::size_t n, int32_t sid) {
  std::vector<float> f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = fake_sample(i, sid);
  return samples_to_i16(f);
}

// Fixes the offsets the other tests rely on: the sample rate at 9 (C0 5D 00 00 is 24000), the
// sample count at 13 (3), the cache flag at 17 and the samples from 18. All numbers are stored low
// byte first, so 0x1234 becomes 34 12.
TEST(RenderedSentenceFrame, LayoutByteForByte) {
  std::vector<int16_t> samples = {1, -2, 0x1234};
  auto frame = rendered_sentence_frame(samples, 24000, true);
  std::vector<uint8_t> expected = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x5D, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
                                   0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12};
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(rendered_sentence_frame(samples, 24000, false)[17], 0);
}

TEST(SamplesToI16, ScalesClampsAndTruncates) {
  // The factor is 32767 and fractions are dropped toward zero: 0.5 gives 16383.5 and so 16383, and
  // -0.00004 gives -1.3 and so -1. Clamping comes after scaling, which is why -1.0 yields -32767
  // but -2.0 reaches -32768. NaN becomes silence.
  std::vector<float> in = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 0.00001f, -0.00004f,
                           NAN, INFINITY, -INFINITY};
  std::vector<int16_t> out = {32767, -32767, 32767, -32768, 16383, -16383, 0, -1, 0, 32767, -32768};
  EXPECT_EQ(samples_to_i16(in), out);
}

TEST(SentenceCache, KeepsTwelveMebibytesEvictingLeastRecentlyUsed) {
  // Counts samples, not bytes: 2,097,152 samples of two bytes each take 4 MiB, so three such
  // entries fill the cache exactly.
  constexpr std::size_t kFourMiB = 2 * 1024 * 1024;  // samples
  // Only the text differs between keys; the other fields keep their defaults.
  auto key = [](std::string text) {
    SentenceCacheKey k;
    k.text = std::move(text);
    return k;
  };
  SentenceCache cache;
  // expected_keys lists what must remain after the step, in alphabetical order and not in order of
  // use.
  struct Step {
    char op;  // 'i' insert, 'l' lookup
    std::string text;
    std::size_t n_samples;
    std::string expected_keys;
  } steps[] = {
      {'i', "A", kFourMiB, "A"},
      {'i', "B", kFourMiB, "AB"},
      {'i', "C", kFourMiB, "ABC"},  // exactly 12 MiB: all kept
      {'l', "A", 0, "ABC"},
      {'i', "D", kFourMiB, "ACD"},  // B was least recently used
      {'l', "C", 0, "ACD"},
      {'l', "Z", 0, "ACD"},         // a miss ticks the clock too
      {'i', "E", kFourMiB, "CDE"},  // A older than C's hit
      {'i', "E", 2, "CDE"},         // replacing shrinks the total
      {'i', "F", 3 * kFourMiB + 1, "F"},  // larger than the bound: alone
  };
  // Sizes by the first letter of the text. Evicted entries may stay here, because the sum below
  // covers only keys still present; inserting E again overwrites its size.
  std::map<char, uint64_t> bytes_of;
  for (const auto& s : steps) {
    if (s.op == 'i') {
      cache.insert(key(s.text), std::vector<int16_t>(s.n_samples, 1), 24000);
      bytes_of[s.text[0]] = 2 * s.n_samples;
    } else {
      auto hit = cache.lookup(key(s.text));
      EXPECT_EQ(hit.has_value(), s.text != "Z");
    }
    std::string present;
    // contains must neither refresh an entry nor tick the clock. Otherwise this loop would touch
    // every entry after each step and change what gets evicted next.
    for (char c : std::string("ABCDEF"))
      if (cache.contains(key(std::string(1, c)))) present.push_back(c);
    EXPECT_EQ(present, s.expected_keys) << s.op << s.text;
    uint64_t bytes = 0;
    for (char c : present) bytes += bytes_of[c];
    EXPECT_EQ(cache.total_bytes(), bytes) << s.op << s.text;
  }
  // One tick for each of the ten steps, the miss on Z and the replacement of E included, and none
  // for the calls to contains.
  EXPECT_EQ(cache.clock(), 10u);
}

TEST_F(RenderFixture, SecondRenderComesFromTheCache) {
  // Surrounding blanks are trimmed before the text reaches the engine and the cache key, which is
  // why the clean text further down hits the same entry.
  auto first = render_tts_sentence_blocking(state, request("  Hello there.\n"));
  ASSERT_TRUE(first) << first.error();
  // An 18-byte header and 2400 samples of two bytes: 4818 bytes.
  ASSERT_EQ(first->size(), 18 + 2 * 2400u);
  EXPECT_EQ((*first)[0], 2);
  EXPECT_EQ((*first)[17], 0);
  EXPECT_EQ(frame_samples(*first), expected_samples(2400, 0));
  EXPECT_EQ(stats.last_text, "Hello there.");

  auto second = render_tts_sentence_blocking(state, request("Hello there."));
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[17], 1);
  EXPECT_EQ(frame_samples(*second), frame_samples(*first));
  EXPECT_EQ(stats.n_syntheses, 1);
  // Only syntheses are timed: one sample of 0.1 s of audio.
  EXPECT_NEAR(state.render_speed.window(TtsModelId::TavlinEn35m)->audio_seconds, 0.1, 1e-12);
}

TEST_F(RenderFixture, RejectsBeforeRendering) {
  state.active_session->store(5);
  // Both outdated and empty, so the error it gets shows which check comes first.
  auto stale = request("");
  stale.request_id = 4;
  EXPECT_EQ(error_of(stale), "Cancelled");  // before the text is looked at
  EXPECT_EQ(error_of(request(" \n\t ")), "Cannot render an empty TTS sentence");
  auto unknown = request("Hi");
  unknown.model_id = "x";
  EXPECT_EQ(error_of(unknown), "Unknown TTS model id: x");
  auto missing = request("Hi");
  missing.model_id = "supertonic_3_int8";
  EXPECT_EQ(error_of(missing), "Models not downloaded");
  // None of the refusals got as far as loading an engine.
  EXPECT_EQ(stats.n_loads, 0);
  EXPECT_EQ(state.voices.size(), 0u);  // a failed resolution is not kept
}

TEST_F(RenderFixture, FallbackSpeakerSharesCacheEntries) {
  auto r = request("Hi");
  r.model_id = "kitten_mini_en_v0_8";
  r.sid = 3;
  auto first = render_tts_sentence_blocking(state, r);
  ASSERT_TRUE(first);
  // The voice does not offer speaker 3, so its fallback, 1, is spoken. The cache is keyed by the
  // speaker actually used, so asking for 1 directly finds this audio.
  EXPECT_EQ(stats.last_sid, 1);
  r.sid = 1;
  auto second = render_tts_sentence_blocking(state, r);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[17], 1);
}

TEST_F(RenderFixture, StartOffsetAndRate) {
  auto r = request("Hi");
  r.offset_seconds = 0.05;  // 1200 of 2400 samples at 24 kHz
  auto cut = render_tts_sentence_blocking(state, r);
  ASSERT_TRUE(cut);
  auto all = expected_samples(2400, 0);
  EXPECT_EQ(frame_samples(*cut), std::vector<int16_t>(all.begin() + 1200, all.end()));
  // 0.1 s is sample 2400 of 2400. Nothing is left to play, and by default that is an error rather
  // than an empty frame.
  r.offset_seconds = 0.1;
  EXPECT_EQ(error_of(r), "TTS sentence has no audio after the resume point");

  // The longer audio goes with a new text, since "Hi" would still be answered from the cache with
  // 2400 samples.
  stats.n_samples = 48000;
  auto slow = request("Long one");
  slow.playback_rate = 0.5;
  auto at_one = render_tts_sentence_blocking(state, slow);
  ASSERT_TRUE(at_one);
  // Rates below 1 are raised to 1, so the sentence keeps its full length.
  EXPECT_EQ(frame_samples(*at_one).size(), 48000u);
  slow.playback_rate = 3;
  auto at_three = render_tts_sentence_blocking(state, slow);
  slow.playback_rate = 2;
  auto at_two = render_tts_sentence_blocking(state, slow);
  ASSERT_TRUE(at_three && at_two);
  EXPECT_EQ(frame_samples(*at_three), frame_samples(*at_two));
  // Double speed should leave about 24000 of the 48000 samples; the bound leaves room because the
  // speed change need not hit that number exactly.
  EXPECT_LT(frame_samples(*at_two).size(), 26000u);

  struct Case {
    std::optional<double> in;
    double out;
  } rates[] = {{{}, 1}, {0.5, 1}, {1.5, 1.5}, {3, 2}, {NAN, 1}, {INFINITY, 1}, {-INFINITY, 1}};
  // No rate, or one that is not finite, counts as 1. Infinity therefore does not end up at the
  // upper limit of 2, as 3 does.
  for (const auto& c : rates) EXPECT_EQ(clamp_playback_rate(c.in), c.out);
}

// Every row speaks 0.1 s of audio. The silence is 10 ms at the sentence's own rate: 240 samples at
// 24000 Hz and 160 at 16000 Hz. At 50 Hz that would be half a sample, so one is sent.
TEST_F(RenderFixture, AskedForItAnOffsetPastTheEndAnswersTenMillisecondsOfSilence) {
  struct Case {
    uint32_t rate;
    double offset;
    std::size_t n_silent;  // 0: the error
    bool asked;
  } cases[] = {
      {24000, 0.1, 240, true},   // exactly at the end
      {24000, 0.5, 240, true},   // past it
      {16000, 0.15, 160, true},  // the sentence's own rate
      {50, 3, 1, true},          // never an empty frame
      {24000, 0.1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, offset " + std::to_string(c.offset));
    stats.sample_rate = c.rate;
    stats.n_samples = static_cast<std::size_t>(c.rate / 10);
    // All rows use the same text, so without an empty cache a row would be answered with the audio
    // and sample rate of an earlier one.
    state.sentence_cache.cache = SentenceCache();
    auto r = request("Hi");
    r.offset_seconds = c.offset;
    // Shows that the silence is not shortened by the speed: at 1.5 the 240 samples would otherwise
    // become 160.
    r.playback_rate = 1.5;
    r.silent_past_end = c.asked;
    auto frame = render_tts_sentence_blocking(state, r);
    if (c.n_silent == 0) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error(), "TTS sentence has no audio after the resume point");
      continue;
    }
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(u32_at(*frame, 9), c.rate);
    EXPECT_EQ(frame_samples(*frame), std::vector<int16_t>(c.n_silent, 0));
  }

  // A sentence that rendered no audio at all is no resume point to step past.
  stats.n_samples = 0;
  state.sentence_cache.cache = SentenceCache();
  auto empty = request("Hi");
  empty.offset_seconds = 0.5;
  empty.silent_past_end = true;
  EXPECT_EQ(error_of(empty), "TTS sentence has no audio after the resume point");
}

TEST_F(RenderFixture, CancelledByTokenDuringSynthesis) {
  // Token 1 is the one request() hands out. The fake calls this hook before it asks whether the
  // render is still wanted, so the cancellation lands in the middle of the synthesis.
  stats.during_synthesis = [&] {
    std::lock_guard lock(state.cancelled_render_tokens->mutex);
    state.cancelled_render_tokens->tokens.insert(1);
  };
  EXPECT_EQ(error_of(request("Hi")), "Cancelled");
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());  // removed when the render ended
  // The hook would cancel the next render as well. That render reuses token 1, so it also depends
  // on the token having been removed.
  stats.during_synthesis = nullptr;
  auto again = render_tts_sentence_blocking(state, request("Hi"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[17], 0);  // the cancelled render cached nothing
}

TEST_F(RenderFixture, CancelledBySessionMoveDuringSynthesis) {
  // The request keeps the session number it was made with, so raising the current one makes it
  // outdated while the engine is working.
  stats.during_synthesis = [&] { state.active_session->fetch_add(1); };
  EXPECT_EQ(error_of(request("Hi")), "Cancelled");
  EXPECT_EQ(state.sentence_cache.cache.size(), 0u);
}

// The token is found before any engine is loaded, and it is used up even though nothing was
// rendered.
TEST_F(RenderFixture, TokenCancelledBeforeTheRender) {
  state.cancelled_render_tokens->tokens.insert(1);
  EXPECT_EQ(error_of(request("Hi")), "Cancelled");
  EXPECT_EQ(stats.n_loads, 0);
  EXPECT_TRUE(state.cancelled_render_tokens->tokens.empty());
}

TEST_F(RenderFixture, SlotNumberWrapsAndLoadFailurePasses) {
  auto r = request("Hi");
  // Slot numbers past the end wrap around: 4 lands in slot 1, the remainder after division by
  // three.
  r.engine_slot = 4;
  ASSERT_TRUE(render_tts_sentence_blocking(state, r));
  EXPECT_TRUE(state.engine_slots[1].content);
  EXPECT_FALSE(state.engine_slots[0].content);
  stats.fail_load = true;
  // A new text misses the cache, and slot 0 is still empty, so this render has to load an engine
  // and meets the failure.
  r.text = "Other";
  r.engine_slot = 0;
  EXPECT_EQ(error_of(r), "Failed to load the Tavlin voice: io: broken");
}

// Answers from the disk and counts every question the model store asks it.
class CountingModelFiles : public ModelFiles {
 public:
  // Each override counts the call and passes it on unchanged, so answers stay those of the real
  // disk.
  Kind kind(const std::filesystem::path& path) const override {
    ++n_calls;
    return disk_model_files().kind(path);
  }
  pelio::Result<std::vector<Entry>> list(const std::filesystem::path& dir) const override {
    ++n_calls;
    return disk_model_files().list(dir);
  }
  pelio::Result<Stamp> stamp(const std::filesystem::path& path) const override {
    ++n_calls;
    return disk_model_files().stamp(path);
  }
  // Mutable because the overridden methods are const.
  mutable std::atomic<int> n_calls{0};
};

TEST_F(RenderFixture, TheVoiceIsResolvedOnceAndLaterRendersAskTheDiskNothing) {
  CountingModelFiles files;
  state.files = &files;
  ASSERT_TRUE(render_tts_sentence_blocking(state, request("One.")));
  // The number of questions one resolution asks. It is measured instead of written down, so only
  // its repetition is checked, not its size.
  const int n_resolving = files.n_calls;
  EXPECT_GT(n_resolving, 0);

  struct Case {
    const char* text;
    int32_t sid;
    uint32_t slot;
    bool hit;
  } cases[] = {{"One.", 0, 0, true}, {"Two.", 0, 0, false}, {"Two.", 1, 0, false}, {"Three.", 0, 2, false},
               {"One.", 7, 1, true}};  // 7 is not offered: the fallback speaker, 0
  for (const Case& c : cases) {
    auto r = request(c.text);
    r.sid = c.sid;
    r.engine_slot = c.slot;
    auto frame = render_tts_sentence_blocking(state, r);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ((*frame)[17], c.hit ? 1 : 0) << c.text;
  }
  EXPECT_EQ(files.n_calls, n_resolving);

  // The fingerprint is that of the files when the voice was resolved; once
  // the voice is dropped, the touched file keys new audio.
  const auto folder = get_model_dir(store.base, TtsModelId::TavlinEn35m);
  // Moves the modification time five seconds ahead, which changes the file's fingerprint without
  // changing its content.
  std::filesystem::last_write_time(folder / "tokenizer.model",
                                   std::filesystem::last_write_time(folder / "tokenizer.model") + 5s);
  auto kept = render_tts_sentence_blocking(state, request("One."));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[17], 1);
  // Forces the next render to resolve the voice again. It then sees the new time, so the same
  // sentence gets a new cache key and is synthesised afresh.
  state.voices.forget(TtsModelId::TavlinEn35m);
  auto fresh = render_tts_sentence_blocking(state, request("One."));
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)[17], 0);
  // The second resolution asks as many questions as the first, and the render before it asked
  // none.
  EXPECT_EQ(files.n_calls, 2 * n_resolving);
}

TEST_F(RenderFixture, FilesRemovedBehindTheProgramsBackReadAsAMissingModel) {
  ASSERT_TRUE(render_tts_sentence_blocking(state, request("One.")));
  std::filesystem::remove_all(get_model_dir(store.base, TtsModelId::TavlinEn35m));
  // What is cached or loaded still plays.
  auto cached = render_tts_sentence_blocking(state, request("One."));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)[17], 1);
  // Not cached, but the engine already loaded in slot 0 can speak it without its files.
  ASSERT_TRUE(render_tts_sentence_blocking(state, request("Two.")));

  // A slot that has to load the engine finds the files gone.
  stats.fail_load = true;
  // Slot 1 has no engine yet, so the render must load one. The loader fails with its own text, but
  // as the files are gone the answer is that the model is missing.
  auto other_slot = request("Three.");
  other_slot.engine_slot = 1;
  EXPECT_EQ(error_of(other_slot), "Models not downloaded");
  // Finding the files gone also drops the resolved voice. From then on even "One.", whose audio
  // was cached, is refused, because the voice has to be resolved before the cache can be asked.
  EXPECT_FALSE(state.voices.find(TtsModelId::TavlinEn35m));
  EXPECT_EQ(error_of(request("One.")), "Models not downloaded");

  // Back in place, the voice is resolved again; a loader failure with the
  // files present keeps its own text and the voice.
  store.add(TtsModelId::TavlinEn35m, {"tavlin-en-35m.fp16.safetensors", "tokenizer.model", "tavlin-en-f1.npy",
                                      "tavlin-en-m1.npy", "WEIGHTS_LICENSE.md"});
  EXPECT_EQ(error_of(other_slot), "Failed to load the Tavlin voice: io: broken");
  EXPECT_TRUE(state.voices.find(TtsModelId::TavlinEn35m));
  stats.fail_load = false;
  // The voice survived the loader's failure, so the same request works as soon as loading does.
  ASSERT_TRUE(render_tts_sentence_blocking(state, other_slot));
}

TEST_F(RenderFixture, ConcurrentRendersOfOneSentenceSynthesiseOnce) {
  // `hold` belongs to stats.mutex. The lock is released before the render starts, since the engine
  // takes the same mutex when it enters synthesis.
  std::unique_lock hold(stats.mutex);
  stats.hold = true;
  hold.unlock();
  auto a = std::async(std::launch::async, [&] { return render_tts_sentence_blocking(state, request("Same")); });
  stats.wait_entered(1);
  auto r = request("Same");
  // A token of its own, so the two renders stay separate as far as cancellation goes.
  r.render_token = 2;
  auto b = std::async(std::launch::async, [&] { return render_tts_sentence_blocking(state, r); });
  // Gives the second render time to arrive while the first is still in the engine. If it comes
  // later, it finds the finished audio in the cache, so the checks below hold either way.
  std::this_thread::sleep_for(30ms);
  stats.release();
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  // One frame was synthesised and the other came from the cache; which is which is not fixed.
  EXPECT_EQ((*ra)[17] + (*rb)[17], 1);
  EXPECT_EQ(stats.n_syntheses, 1);
}

TEST_F(RenderFixture, CacheHitsProceedWhileSynthesisRuns) {
  ASSERT_TRUE(render_tts_sentence_blocking(state, request("Cached")));
  std::unique_lock hold(stats.mutex);
  stats.hold = true;
  hold.unlock();
  auto slow = std::async(std::launch::async, [&] { return render_tts_sentence_blocking(state, request("Slow")); });
  // The render of "Cached" was the first entry, so the second is "Slow", now held inside the
  // engine.
  stats.wait_entered(2);
  std::vector<std::future<pelio::Result<std::vector<uint8_t>>>> hits;
  for (int i = 0; i < 4; ++i)
    hits.push_back(std::async(std::launch::async, [&] { return render_tts_sentence_blocking(state, request("Cached")); }));
  for (auto& h : hits) {
    // The synthesis is released only after this loop, so a hit that had to wait for it would run
    // into the timeout.
    ASSERT_EQ(h.wait_for(5s), std::future_status::ready);  // not stuck behind the synthesis
    auto frame = h.get();
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[17], 1);
  }
  stats.release();
  EXPECT_TRUE(slow.get());
}

TEST(RenderCancellationCheck, FollowsSessionAndTokens) {
  auto session = std::make_shared<std::atomic<uint32_t>>(3);
  auto tokens = std::make_shared<CancelledRenderTokens>();
  // Watches session 3 and token 9. Token 8 belongs to another render and must not matter. The
  // tokens are cleared before the session moves, so the last check can fail only because of the
  // session.
  auto check = render_cancellation_check(session, 3, tokens, 9);
  EXPECT_TRUE(check());
  tokens->tokens.insert(8);
  EXPECT_TRUE(check());
  tokens->tokens.insert(9);
  EXPECT_FALSE(check());
  tokens->tokens.clear();
  session->store(4);
  EXPECT_FALSE(check());
}

}  // namespace
