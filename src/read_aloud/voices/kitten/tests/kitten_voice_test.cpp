/*
 * Loads a small Kitten model folder into a sherpa-onnx engine and checks the audio that comes out,
 * sample by sample where the fixture graph makes that possible. The graph turns token ids and the
 * speaker number into sample values, so the tests can read back which ids reached the model.
 * Lengths then show how text was cut into sub-pieces and when synthesis stopped. The last test
 * damages one file at a time in a shared folder, so its steps depend on their order.
 */
#include "read_aloud/voices/kitten/kitten_voice.h"

#include <gtest/gtest.h>

#include "read_aloud/store/catalog.h"
#include "read_aloud/voices/sherpa/tests/sherpa_fixture.h"

namespace pelio::read_aloud::kitten_voice {
namespace {

namespace fsys = std::filesystem;
using pelio::test::ScratchDir;

constexpr uint32_t kKittenRate = 24000;
constexpr size_t kKittenRepeat = 100;  // samples per token id in the fixture graph

TEST(KittenVoice, LoadsAndSpeaksTheTokensOfTheFrontEnd) {
  ScratchDir dir;
  auto engine = load(pelio::test::kitten_folder(dir), pelio::test::small_number_words);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(SherpaOnnxOfflineTtsSampleRate(engine->handle.get()), static_cast<int32_t>(kKittenRate));
  sherpa::LangString lang(SherpaOnnxOfflineTtsLang(engine->handle.get()));
  EXPECT_STREQ(lang.get(), "en-us");

  // "hello" from the lexicon: h ə l o ʊ, wrapped in start and end ids (0).
  const std::vector<int> ids = {0, 8, 29, 12, 15, 30, 0};
  // Sample values are id / 1000 + sid / 10: with speaker 5, the "h" (id 8) must come out as 0.508.
  // Two speakers show that the speaker number reaches the model too.
  for (int32_t sid : {0, 5}) {
    auto audio = synthesize(*engine, "hello", sid, nullptr);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->sample_rate, kKittenRate);
    ASSERT_EQ(audio->samples.size(), ids.size() * kKittenRepeat);
    // The index runs over ids, not over the audio: the first seven samples hold the seven ids in
    // order, and the length check above covers the remainder.
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_NEAR(audio->samples[i], ids[i] / 1000.0f + sid / 10.0f, 1e-6f) << "sid " << sid << " sample " << i;
    }
  }

  // Punctuation alone still speaks when the model has those tokens: ? ! with start and end ids.
  auto marks = synthesize(*engine, "?!", 1, nullptr);
  ASSERT_TRUE(marks) << marks.error();
  EXPECT_EQ(marks->samples.size(), 4 * kKittenRepeat);

  // Text that gives no tokens must be an error, not empty audio.
  auto nothing = synthesize(*engine, "&&&", 1, nullptr);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Nothing to read aloud in this text");
}

TEST(KittenVoice, StopsBetweenPiecesOnceNoLongerWanted) {
  ScratchDir dir;
  auto engine = load(pelio::test::kitten_folder(dir), pelio::test::small_number_words);
  ASSERT_TRUE(engine) << engine.error();
  std::string text;
  for (int i = 0; i < 25; ++i) text += "hello ";
  // Sub-pieces of 20 and 5 words: 5 tokens a word, a blank between words, start and end ids.
  const size_t first = (20 * 5 + 19 + 2) * kKittenRepeat, second = (5 * 5 + 4 + 2) * kKittenRepeat;
  auto whole = synthesize(*engine, text, 1, nullptr);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->samples.size(), first + second);

  int asked = 0;
  // Returns false on its first call. The question comes after the first sub-piece has been spoken,
  // so that audio is kept and returned as a success, and the callback isn't asked again.
  sherpa::StillWanted wanted = [&] { return ++asked < 1; };
  auto cut = synthesize(*engine, text, 1, &wanted);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->samples.size(), first);
  EXPECT_EQ(asked, 1);
}

TEST(KittenVoice, DamagedFilesFailWithATextInsteadOfEndingTheProcess) {
  ScratchDir dir;
  const fsys::path folder = pelio::test::kitten_folder(dir);
  const std::string prefix = "Failed to create KittenMiniEnV08 TTS engine: ";

  const std::string voices = pelio::test::read_file(folder / "voices.bin");
  // Dropping four bytes removes one float: 8 x 1 x 16 floats of 4 bytes make 512, leaving 508.
  pelio::test::write_file(folder / "voices.bin", voices.substr(4));
  auto r = load(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "voices.bin holds 508 bytes; 8 speakers x 1 x 16 floats need 512");
  // Puts the good voices back, so that the failures below can only come from the model file.
  pelio::test::write_file(folder / "voices.bin", voices);

  struct {
    const char* variant;
    std::string error;
  } models[] = {
      {"model.no-sample-rate.onnx", "model.onnx has no metadata 'sample_rate'"},
      {"model.bad-style-dim.onnx", "model.onnx metadata 'style_dim' is '16', expected two positive integers \"R,D\""},
  };
  for (const auto& m : models) {
    fsys::copy_file(pelio::test::kSherpaFixtures / "kitten" / m.variant, folder / "model.onnx", fsys::copy_options::overwrite_existing);
    r = load(folder, pelio::test::small_number_words);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + m.error);
  }

  pelio::test::write_file(folder / "model.onnx", std::string("\x0a\xff\xff\xff\xff\x0f", 6));
  r = load(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "model.onnx is not a readable ONNX model");

  fsys::remove(folder / "model.onnx");
  r = load(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Missing kitten model file (model.onnx)");

  // "model.fp16.onnx" is preferred when present.
  fsys::copy_file(pelio::test::kSherpaFixtures / "kitten" / "model.onnx", folder / "model.fp16.onnx");
  // model.onnx was removed above, so the load that follows can succeed only through the fp16 file.
  EXPECT_EQ(kitten_model_path(folder), folder / "model.fp16.onnx");
  EXPECT_TRUE(load(folder, pelio::test::small_number_words));
}

}  // namespace
}  // namespace pelio::read_aloud::kitten_voice
