// Language-model step, rotary embedding and the streaming session on the
// synthetic models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include "alloc_counter.h"
#include "model_test_util.h"
#include "session.h"
#include "tavlin_ops/ops.h"

namespace tavlin_tts {
namespace {

using namespace test_files;

const char* kText = "hello world, this is a test.";

// A model whose end logit stays far below any threshold we use, so sessions
// run to max_frames unless a test lowers the threshold.
struct Fixture {
  // Members are initialised in declaration order, and both the model and the voice are loaded from
  // files, so it has to stay first.
  ModelFiles files;
  Tavlin model;
  VoiceLatents voice;
  explicit Fixture(ModelSize size = ModelSize::Tiny)
      : files(make_model_files(size)), model(load_model(files)), voice(load_voice(files.voices[0])) {}
};

// Defaults give a plain run: no noise, no guidance and one thread. Tests change single fields
// afterwards.
SessionParams params(size_t max_frames, float temp = 0.0f, float cfg = 1.0f) {
  SessionParams p;
  p.max_frames = max_frames;
  p.temp = temp;
  p.cfg = cfg;
  // A session ends once the end logit rises above this value. The fixture's logit does not come
  // near 100, which leaves max_frames to stop the run.
  p.end_threshold = 100.0f;
  p.threads = 1;
  return p;
}

// Needs a primed session. Each chunk is copied out before the next step, and the loop stops at the
// first step that returns nothing.
std::vector<float> run_all(Session& s) {
  std::vector<float> out;
  while (auto chunk = s.step()) out.insert(out.end(), chunk->begin(), chunk->end());
  return out;
}

// Creates a fresh session for each call, so two calls share only the model and the voice. The
// checks are EXPECT because the fatal ASSERT forms work only in functions returning void.
std::vector<float> speak(const Fixture& f, const SessionParams& p, const char* text = kText) {
  auto s = Session::create(f.model, f.voice, p);
  EXPECT_TRUE(s) << s.error().display();
  Status st = s->prime(text);
  EXPECT_TRUE(st) << st.error().display();
  return run_all(*s);
}

// Stricter than ==, which treats 0.0 and -0.0 as equal. Comparing the sizes first keeps memcmp
// within both buffers.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Gives 0 for an empty vector. A NaN is skipped, since std::max keeps its first argument when the
// comparison is false.
float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

// ---- Rotary embedding ----------------------------------------------------------

TEST(Rope, FrequenciesFollowTheDoubleFormula) {
  const Rope r = Rope::make(64, 10000.0);
  ASSERT_EQ(r.freqs.size(), 32u);
  // About -0.2878, so frequency i is exp(-0.2878 i): 1 for i = 0, falling to about 1.33e-4 for i =
  // 31.
  const float s = static_cast<float>(-2.0 * std::log(10000.0) / 64.0);
  for (size_t i = 0; i < 32; ++i) {
    // Exact equality ties make() to this single-precision formula; computing the frequencies in
    // double and rounding at the end could differ in the last bit.
    EXPECT_EQ(r.freqs[i], std::exp(static_cast<float>(i) * s));
    // s rounded to single precision and the product i * s each err by half an
    // ulp, which the exponential turns into a relative error of |i s| ulps;
    // exp itself adds one.
    const double exact = std::pow(10000.0, -2.0 * i / 64.0);
    // For i = 31, |i s| is about 8.92, which allows a relative error of about 1.2e-6.
    const double rel = std::fabs(i * s) * 0x1p-23 + 0x1p-23;
    EXPECT_NEAR(r.freqs[i], exact, rel * exact);
  }
  std::vector<float> sn(32), cs(32);
  r.tables(7, sn, cs);
  for (size_t i = 0; i < 32; ++i) {
    // The angle is position times frequency. Position 7 scales the frequency error by 7, so the
    // tables get an absolute tolerance and not equality.
    const double a = std::pow(10000.0, -2.0 * i / 64.0) * 7.0;
    EXPECT_NEAR(sn[i], std::sin(a), 3e-6);
    EXPECT_NEAR(cs[i], std::cos(a), 3e-6);
  }
}

TEST(Rope, IdentityAtZeroAndRotatesNeighbouringPairs) {
  const Rope r = Rope::make(4, 10000.0);
  std::vector<float> sn(2), cs(2);
  r.tables(0, sn, cs);
  // The tables hold two pairs, so each head is 4 wide and these eight values are two heads.
  std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = x;
  Rope::apply(x, sn, cs);
  // At position 0 each sine is 0 and each cosine 1, so the values must come back exactly.
  EXPECT_EQ(x, before);
  // A quarter turn on pair 0 only: (a, b) -> (-b, a), in every head.
  const std::vector<float> s2 = {1.0f, 0.0f}, c2 = {0.0f, 1.0f};
  Rope::apply(x, s2, c2);
  EXPECT_EQ(x, (std::vector<float>{-2, 1, 3, 4, -6, 5, 7, 8}));
}

// ---- Language model ---------------------------------------------------------------

TEST(FlowLm, PrefillEqualsShorterPrefillThenSteps) {
  const Fixture f;
  const Model& m = f.model.model();
  // Ten rows in all: one state takes them in a single prefill, the other takes six and then four
  // single steps. Both have room for 16.
  const size_t d = m.config.lm.d_model, P = 6, extra = 4, n = P + extra;
  std::vector<float> rows(n * d);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& x : rows) x = u(rng);
  ThreadPool pool(2);

  TrunkState one = TrunkState::make(m.config.lm.n_layers, d, 16);
  LmScratch sc = LmScratch::make(m.config.lm, 1, 16);
  // prefill writes its output over its input, so it works on a copy and rows stays available for
  // the second run.
  std::vector<float> all = rows;
  ASSERT_TRUE(m.lm.prefill(m.rope, one, all, sc, pool));

  // step takes its states as a group and prefill takes a single one, hence the array of one.
  TrunkState two[1] = {TrunkState::make(m.config.lm.n_layers, d, 16)};
  std::vector<float> head(rows.begin(), rows.begin() + P * d);
  ASSERT_TRUE(m.lm.prefill(m.rope, two[0], head, sc, pool));
  // A row may depend only on the rows before it, so the first six outputs must be the same whether
  // or not four more follow.
  for (size_t i = 0; i < P * d; ++i) ASSERT_EQ(head[i], all[i]) << "causal rows must not change";
  for (size_t k = 0; k < extra; ++k) {
    std::vector<float> row(rows.begin() + (P + k) * d, rows.begin() + (P + k + 1) * d);
    ASSERT_TRUE(m.lm.step(m.rope, two, row, sc, pool));
    for (size_t i = 0; i < d; ++i) {
      const float want = all[(P + k) * d + i];
      // Exact: the many-row and the one-row paths must do the same arithmetic, not merely come
      // close.
      EXPECT_EQ(row[i], want) << "row " << P + k << " value " << i;
    }
  }
  // 6 + 4 = 10 rows. The cache of the second layer must have advanced by the same amount as the
  // state's position.
  EXPECT_EQ(two[0].pos, n);
  EXPECT_EQ(two[0].layers[1].len, n);
}

TEST(FlowLm, PrefillErrorsChangeNothing) {
  const Fixture f;
  const Model& m = f.model.model();
  const size_t d = m.config.lm.d_model;
  ThreadPool pool(1);
  TrunkState st = TrunkState::make(m.config.lm.n_layers, d, 4);
  LmScratch sc = LmScratch::make(m.config.lm, 1, 4);
  // One value too many for a single row, and five whole rows for a state that has room for four.
  std::vector<float> bad(d + 1), five(5 * d);
  auto r = m.lm.prefill(m.rope, st, bad, sc, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: prefill: empty or mis-sized input");
  r = m.lm.prefill(m.rope, st, std::span<float>(), sc, pool);
  ASSERT_FALSE(r);
  r = m.lm.prefill(m.rope, st, five, sc, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "KV cache overflow: 5 > 4");
  // All three failing calls used this state, so an advance made before a check would show up here.
  EXPECT_EQ(st.pos, 0u);
}

TEST(FlowLm, NoiseOfSeedZeroAtUnitTemperature) {
  const Fixture f;
  auto s = Session::create(f.model, f.voice, params(4, 1.0f));
  ASSERT_TRUE(s);
  s->state().fill_noise();
  // Pins the first draws for the default seed. Changing the generator or the order of draws would
  // change the audio for a given seed, and it fails here.
  EXPECT_NEAR(s->state().noise[0], -0.01411f, 1e-5f);
  EXPECT_NEAR(s->state().noise[1], -1.0086f, 1e-4f);
  // fill_noise reads the temperature on each call, so it can be changed in place. Negative zero
  // must count as zero and give no noise.
  s->state().params.temp = -0.0f;
  s->state().fill_noise();
  EXPECT_EQ(s->state().noise, std::vector<float>(8, 0.0f));
}

TEST(FlowLm, GuidanceStreams) {
  const Fixture f;
  auto one = Session::create(f.model, f.voice, params(5, 0.0f, 1.0f));
  // The literal rounds to the next float above 1, 1 + 2^-23. That is enough to turn on the second
  // stream while the guided result stays almost that of the first alone.
  auto two = Session::create(f.model, f.voice, params(5, 0.0f, 1.0000001f));
  auto zero = Session::create(f.model, f.voice, params(5, 0.0f, 0.0f));
  ASSERT_TRUE(one && two && zero);
  EXPECT_EQ(one->streams(), 1u);
  EXPECT_EQ(two->streams(), 2u);
  ASSERT_TRUE(one->prime(kText) && two->prime(kText) && zero->prime(kText));
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(one->step() && two->step() && zero->step());
    const auto& a = one->state().z;
    const auto& b = two->state().z;
    // Relative above magnitude 1, absolute below it, so latents near zero do not ask for
    // impossible precision.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5f * std::max(1.0f, std::fabs(a[i])));
    // cfg 0 is the unconditioned stream alone.
    const auto& zs = zero->state();
    // hidden holds the streams one after the other, h.size() values each, so the offset selects
    // the second.
    for (size_t i = 0; i < zs.h.size(); ++i) EXPECT_EQ(zs.h[i], zs.hidden[zs.h.size() + i]);
  }
}

// ---- Session --------------------------------------------------------------------

TEST(Session, ParameterErrorsInOrderAndBeforeThePoolIsTouched) {
  const Fixture f;
  // A count different from the 2 requested below, so a create that touched the pool before failing
  // would be noticed.
  f.model.set_threads(3);
  // Twelve values at width 4 make three valid rows; only the width disagrees with the model.
  auto narrow = VoiceLatents::from_vec(std::vector<float>(12, 0.5f), 4);
  ASSERT_TRUE(narrow);
  SessionParams p = params(4);
  p.threads = 2;
  auto s = Session::create(f.model, *narrow, p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "invalid argument: voice latents have width 4, the model expects 8");
  EXPECT_EQ(f.model.threads(), 3u);

  struct Case {
    float temp, cfg;
    size_t max_frames;
    const char* text;
  } cases[] = {
      {-1.0f, 1.0f, 4, "temp -1 must be finite and >= 0"},
      {NAN, 1.0f, 4, "temp NaN must be finite and >= 0"},
      {INFINITY, 1.0f, 4, "temp inf must be finite and >= 0"},
      {-1e-45f, 1.0f, 4, "temp -0.000000000000000000000000000000000000000000001 must be finite and >= 0"},
      {-2.5f, NAN, 0, "temp -2.5 must be finite and >= 0"},
      {0.3f, NAN, 4, "cfg must be finite"},
      {0.3f, INFINITY, 0, "cfg must be finite"},
      {0.3f, 2.0f, 0, "max_frames must be at least 1"},
  };
  // Rows with several bad fields fix the order of the checks: temp -2.5 with a NaN cfg and zero
  // frames reports temp, and an infinite cfg with zero frames reports cfg.
  for (const Case& c : cases) {
    SessionParams q = params(c.max_frames, c.temp, c.cfg);
    q.threads = 2;
    auto r = Session::create(f.model, f.voice, q);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(f.model.threads(), 3u);
  }
  // Negative zero passes because -0.0 >= 0 holds. This successful create is the one that may
  // resize the pool.
  SessionParams ok = params(4, -0.0f);
  ok.threads = 2;
  ASSERT_TRUE(Session::create(f.model, f.voice, ok));
  EXPECT_EQ(f.model.threads(), 2u);
}

TEST(Session, PrimeErrors) {
  const Fixture f;
  auto s = Session::create(f.model, f.voice, params(4));
  ASSERT_TRUE(s);
  // A session that has not been primed has nothing to speak.
  EXPECT_FALSE(s->step());
  // The last string is the UTF-8 form of U+3000 and U+00A0 around a plain space, so blankness
  // covers more than ASCII white space.
  for (const char* blank : {"", "   \t\n", "\xE3\x80\x80 \xC2\xA0"}) {
    Status st = s->prime(blank);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "invalid argument: empty input: the text is blank");
  }
  EXPECT_FALSE(s->step());
  // A failed re-prime leaves nothing to speak.
  ASSERT_TRUE(s->prime(kText));
  // Shows the session was speaking, so the empty step below comes from the failed prime.
  ASSERT_TRUE(s->step());
  ASSERT_FALSE(s->prime(" "));
  EXPECT_FALSE(s->step());
}

TEST(Session, ChunksOfTheDefaultGeometry) {
  const Fixture f(ModelSize::TinyRealAudio);
  auto s = Session::create(f.model, f.voice, params(3, 0.3f, 2.0f));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->prime(kText));
  std::vector<size_t> sizes;
  std::vector<float> last;
  while (auto c = s->step()) {
    sizes.push_back(c->size());
    last.assign(c->begin(), c->end());
  }
  // A frame is 1920 samples. The first chunk is short by the output delay, 1920 - 720 = 1200, and
  // the final chunk makes up those 720, for a total of 3 x 1920 = 5760.
  EXPECT_EQ(sizes, (std::vector<size_t>{1200, 1920, 1920, 720}));
  EXPECT_EQ(last, std::vector<float>(720, 0.0f));
  EXPECT_EQ(s->frames_generated(), 3u);
  EXPECT_FALSE(s->step());
}

TEST(Session, OneFrameThenTheZeroTailThenNothing) {
  const Fixture f;
  const size_t spf = f.model.model().samples_per_frame, delay = f.model.config().output_delay;
  auto s = Session::create(f.model, f.voice, params(1));
  ASSERT_TRUE(s && s->prime(kText));
  auto first = s->step();
  ASSERT_TRUE(first);
  // One frame gives 2 * spf samples, and the first delay of them are held back. The tail below
  // restores the count.
  EXPECT_EQ(first->size(), 2 * spf - delay);
  auto tail = s->step();
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::vector<float>(tail->begin(), tail->end()), std::vector<float>(delay, 0.0f));
  EXPECT_FALSE(s->step());
  EXPECT_FALSE(s->step());
  EXPECT_EQ(s->frames_generated(), 1u);
}

TEST(Session, EndOnTheFirstFrameGivesNothing) {
  const Fixture f;
  SessionParams p = params(10);
  // Any fixture logit exceeds this, so the session ends before its first frame. With no audio
  // produced there is no zero tail either.
  p.end_threshold = -100.0f;
  auto s = Session::create(f.model, f.voice, p);
  ASSERT_TRUE(s && s->prime(kText));
  EXPECT_FALSE(s->step());
  EXPECT_EQ(s->frames_generated(), 0u);
  EXPECT_FALSE(s->step());
}

TEST(Session, EndAfterFramesDropsTheDecisionFrame) {
  const Fixture f;
  // Find the logit of the third frame, then end just below it.
  auto probe = Session::create(f.model, f.voice, params(10));
  ASSERT_TRUE(probe && probe->prime(kText));
  float logits[3];
  for (float& l : logits) {
    // Read before the step, because the step decides on the logit already in the state and then
    // replaces it.
    l = probe->state().eos_logit();
    ASSERT_TRUE(probe->step());
  }
  // If an earlier logit is as high as the third, no threshold can pass the first two frames and
  // stop at the third.
  if (!(logits[2] > logits[0] && logits[2] > logits[1])) GTEST_SKIP() << "fixture logits not increasing";
  SessionParams p = params(10);
  // The largest float below the third logit. The earlier two are not above it, so the third frame
  // is the first to cross it.
  p.end_threshold = std::nextafter(logits[2], -INFINITY);
  p.end_threshold = std::max({p.end_threshold, logits[0], logits[1]});
  auto s = Session::create(f.model, f.voice, p);
  ASSERT_TRUE(s && s->prime(kText));
  const auto out = run_all(*s);
  EXPECT_EQ(s->frames_generated(), 2u);
  // Two frames at 2 * samples_per_frame each, tail included.
  EXPECT_EQ(out.size(), 2 * 2 * f.model.model().samples_per_frame);
}

TEST(Session, Deterministic) {
  const Fixture f(ModelSize::TinyRealAudio);
  const SessionParams base = params(6, 0.3f, 2.0f);
  auto s = Session::create(f.model, f.voice, base);
  ASSERT_TRUE(s && s->prime(kText));
  const auto a = run_all(*s);
  // A different text in between leaves caches and decoder state dirty, so the repeat below shows
  // that prime clears them.
  ASSERT_TRUE(s->prime("something else entirely"));
  run_all(*s);
  ASSERT_TRUE(s->prime(kText));
  EXPECT_TRUE(same_bits(run_all(*s), a)) << "a new prime starts from zero state";
  // Guards the comparisons against passing on silence.
  EXPECT_GT(max_abs(a), 0.0f);

  SessionParams four = base;
  four.threads = 4;
  EXPECT_TRUE(same_bits(speak(f, four), a)) << "threads 1 and 4";

  SessionParams cold = base, cold1 = base;
  cold.temp = 0.0f;
  cold1.temp = 0.0f;
  cold1.seed = 12345;
  EXPECT_TRUE(same_bits(speak(f, cold), speak(f, cold1))) << "temp 0 ignores the seed";
  SessionParams seed1 = base;
  seed1.seed = 1;
  EXPECT_FALSE(same_bits(speak(f, seed1), a)) << "seeds 0 and 1 at temp 0.3";
}

TEST(Session, StepsAllocateNothing) {
  const Fixture f;
  // The limit of 150 frames exceeds the 101 steps taken, and these settings exercise both noise
  // and the second stream.
  auto s = Session::create(f.model, f.voice, params(150, 0.3f, 2.0f));
  ASSERT_TRUE(s && s->prime(kText));
  f.model.set_threads(2);
  s->step();  // the pool may be replaced by set_threads: take one step first
  // The counter covers the whole program, so it is read only after set-up and the first step are
  // done.
  const size_t before = tavlin_test::g_allocations.load();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(s->step());
  EXPECT_EQ(tavlin_test::g_allocations.load() - before, 0u);
}

TEST(Session, F16ModelSpeaksAndTokenIdsReachTheTableEnd) {
  const ModelFiles files = make_model_files(ModelSize::Tiny, 2, true);
  const Tavlin model = load_model(files);
  const VoiceLatents voice = load_voice(files.voices[1]);
  auto s = Session::create(model, voice, params(3));
  ASSERT_TRUE(s && s->prime(kText));
  const auto out = run_all(*s);
  EXPECT_EQ(out.size(), 3 * 2 * model.model().samples_per_frame);
  // An overflow in the widened weights would surface as an infinity or a NaN.
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace tavlin_tts
