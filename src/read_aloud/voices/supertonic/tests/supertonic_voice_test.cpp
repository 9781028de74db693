/*
 * Loads the Supertonic voice from a model folder that the fixture writes into a scratch directory,
 * then speaks with it or checks why loading failed. The first test uses the folder as written and
 * looks at sample rate, length, progress calls and a NUL in the text. The second damages one file
 * at a time, in a fresh folder per case so that no damage carries over, and compares the error
 * text.
 */
#include "read_aloud/voices/supertonic/supertonic_voice.h"

#include <functional>

#include <gtest/gtest.h>

#include "read_aloud/voices/sherpa/tests/sherpa_fixture.h"

namespace pelio::read_aloud::supertonic_voice {
namespace {

namespace fsys = std::filesystem;
using pelio::test::ScratchDir;

TEST(SupertonicVoice, LoadsAndSpeaksAtTheDeclaredRate) {
  ScratchDir dir;
  auto engine = load(pelio::test::supertonic_folder(dir));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(SherpaOnnxOfflineTtsNumSpeakers(engine->handle.get()), 10);

  int progress_calls = 0;
  // Answering true throughout lets synthesis run to its end, while the counter shows that the
  // callback was asked at all.
  sherpa::StillWanted wanted = [&] { ++progress_calls; return true; };
  auto audio = synthesize(*engine, "Hello world.", 2, &wanted);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->sample_rate, 16000u);
  // The fixture's duration is 0.05 s per text token: whole multiples of 800 samples.
  ASSERT_GT(audio->samples.size(), 0u);
  EXPECT_EQ(audio->samples.size() % 800, 0u) << audio->samples.size();
  EXPECT_GE(progress_calls, 1);

  // A NUL inside the text is dropped rather than cutting the sentence short.
  auto with_nul = synthesize(*engine, std::string("Hello\0 world.", 13), 2, nullptr);
  // The explicit length of 13 (5 letters, the NUL, then 7 characters) keeps the text after the
  // NUL, which a plain literal conversion would lose.
  ASSERT_TRUE(with_nul) << with_nul.error();
  auto without = synthesize(*engine, "Hello world.", 2, nullptr);
  ASSERT_TRUE(without);
  // Length grows with the number of tokens, so equal sizes show that the words after the NUL were
  // spoken too.
  EXPECT_EQ(with_nul->samples.size(), without->samples.size());

  // An empty text goes to the library as it is; what comes back follows the generation rules.
  auto empty = synthesize(*engine, "", 0, nullptr);
  if (empty) {
    EXPECT_EQ(empty->sample_rate, 16000u);
    EXPECT_GT(empty->samples.size(), 0u);
  } else {
    EXPECT_TRUE(empty.error() == "Failed to synthesize audio" || empty.error() == "TTS returned invalid audio")
        << empty.error();
  }
}

TEST(SupertonicVoice, DamagedFilesFailWithATextInsteadOfEndingTheProcess) {
  const std::string prefix = "Failed to create Supertonic3Int8 TTS engine";
  struct Case {
    const char* file;
    // Receives the file's original bytes and returns what is written in their place; the tts.json
    // cases ignore the input and replace the whole file.
    std::function<std::string(const std::string&)> damage;
    std::string error;
  } cases[] = {
      {"tts.json", [](const std::string&) { return R"({"ae":{"sample_rate":16000},"ttl":{"chunk_compress_factor":1,"latent_dim":2}})"; },
       ": tts.json has no ae.base_chunk_size"},
      {"tts.json", [](const std::string&) { return R"({"ae":{"sample_rate":0,"base_chunk_size":64},"ttl":{"chunk_compress_factor":1,"latent_dim":2}})"; },
       ": tts.json ae.sample_rate is not a positive integer"},
      {"tts.json", [](const std::string&) { return "not json"; }, ": tts.json is not a JSON object"},
      {"voice.bin", [](const std::string& b) { return b + "xxxx"; }, ": voice.bin holds 692 bytes; its header needs 688"},
      {"voice.bin", [](const std::string& b) { return b.substr(0, 40); }, ": voice.bin holds 40 bytes, less than its 48-byte header"},
      {"unicode_indexer.bin", [](const std::string& b) { return b + "x"; },
       ": unicode_indexer.bin holds 262145 bytes, not a multiple of 4"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fsys::path folder = pelio::test::supertonic_folder(dir);
    // The file is read and damaged before write_file is entered, so the damage starts from the
    // original bytes.
    pelio::test::write_file(folder / c.file, c.damage(pelio::test::read_file(folder / c.file)));
    auto r = load(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + c.error);
  }

  // A missing graph is the library's own refusal.
  ScratchDir dir;
  const fsys::path folder = pelio::test::supertonic_folder(dir);
  fsys::remove(folder / "vocoder.int8.onnx");
  auto r = load(folder);
  ASSERT_FALSE(r);
  // The prefix alone, with no reason after it, sets this apart from the file checks above.
  EXPECT_EQ(r.error(), prefix);
}

}  // namespace
}  // namespace pelio::read_aloud::supertonic_voice
