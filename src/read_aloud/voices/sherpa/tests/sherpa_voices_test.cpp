/*
 * Runs both voices end to end on small generated models: loading, speaking, stopping early and
 * refusing damaged files, next to checks of the config layout, the settings and the metadata
 * reader. Tests that load a voice first copy the fixtures into a scratch folder, so damage stays
 * inside that test. The fixture graphs give predictable output, so the tests can work out sample
 * counts, and for Kitten even sample values, from the token ids. Error texts are compared word for
 * word, so rewording a message in the loaders means changing it here too.
 */
#include "read_aloud/voices/sherpa/sherpa_voices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "read_aloud/voices/sherpa/onnx_metadata.h"
#include "read_aloud/voices/kitten/tests/kitten_fixture.h"

namespace pelio::read_aloud::sherpa {
namespace {

namespace fsys = std::filesystem;
using pelio::test::ScratchDir;

// The build supplies this path as a macro. Tests read or copy from the folder and change just the
// copies.
const fsys::path kFixtures = PELIO_SHERPA_FIXTURES;
constexpr uint32_t kKittenRate = 24000;
// With it a test can compute an exact length: 7 ids give 700 samples.
constexpr size_t kKittenRepeat = 100;  // samples per token id in the fixture graph

// A complete Kitten folder: the generated model plus the front-end files.
fsys::path kitten_folder(const ScratchDir& dir) {
  const fsys::path folder = dir.path() / "kitten";
  // The folder must exist before the copies, since copy_file does not create parent folders. It
  // also refuses to overwrite by default, so call this once for each ScratchDir.
  fsys::create_directories(folder);
  fsys::copy_file(kFixtures / "kitten" / "model.onnx", folder / "model.onnx");
  fsys::copy_file(kFixtures / "kitten" / "voices.bin", folder / "voices.bin");
  pelio::test::write_kitten_frontend_files(folder);
  return folder;
}

fsys::path supertonic_folder(const ScratchDir& dir) {
  const fsys::path folder = dir.path() / "supertonic";
  // The recursive copy creates the target folder itself, so no create_directories is needed here.
  fsys::copy(kFixtures / "supertonic", folder, fsys::copy_options::recursive);
  return folder;
}

// Everything written to standard error while `f` runs.
template <class F>
std::string capture_stderr(F f) {
  // Text buffered earlier has to reach the real standard error first, or it would be counted as
  // output of f.
  fflush(stderr);
  char path[] = "/tmp/pelio-stderr-XXXXXX";
  // mkstemp writes the final name over the X characters, which is why path is a writable array and
  // can be used below to read and remove the file.
  const int fd = mkstemp(path);
  const int saved = dup(2);
  // The swap is made on the file descriptor, not on a stream object, so it also catches what the
  // library prints through its own streams.
  dup2(fd, 2);
  f();
  // Without this flush, text still in the buffer would go to the restored standard error and be
  // missing from the result.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::string text = pelio::test::read_file(path);
  unlink(path);
  return text;
}

// Guards the hand-filled C structs: a field in the wrong place would still compile, but its marker
// would be printed under another name. The engine is not meant to be created.
TEST(SherpaOnnxLayout, EveryConfigFieldLandsWhereIntended) {
  // Comes first and is fatal, because filling these structs makes sense just for the library
  // version they describe.
  ASSERT_TRUE(check_library_version()) << check_library_version().error();
  SherpaOnnxOfflineTtsConfig c{};
  auto& m = c.model;
  m.vits = {"V_model", "V_lexicon", "V_tokens", nullptr, 0.125f, 0.25f, 0.375f, nullptr};
  m.num_threads = 3;
  m.debug = 1;
  m.provider = "P_provider";
  m.matcha = {"MA_acoustic", "MA_vocoder", "MA_lexicon", "MA_tokens", "MA_data", 0.5f, 0.625f, nullptr};
  m.kokoro = {"KO_model", "KO_voices", "KO_tokens", nullptr, 0.75f, nullptr, "KO_lexicon", "KO_lang"};
  m.kitten = {"KI_model", "KI_voices", "KI_tokens", "KI_data", 0.875f, "KI_lexicon"};
  m.zipvoice = {"Z_tokens", "Z_encoder", "Z_decoder", "Z_vocoder", "Z_data", "Z_lexicon", 1.5f, 1.75f, 2.25f, 2.5f};
  m.supertonic = {"S_duration", "S_encoder", "S_estimator", "S_vocoder", "S_json", "S_indexer", "S_voice"};
  c.rule_fsts = "R_fsts";  // missing: Create stops at validation, after printing
  c.max_num_sentences = 7;
  c.rule_fars = "R_fars";
  c.silence_scale = 0.3125f;
  const SherpaOnnxOfflineTts* tts = nullptr;
  // The lambda stores the handle through a reference, so one call yields both the printout and the
  // null result checked next.
  const std::string printed = capture_stderr([&] { tts = SherpaOnnxCreateOfflineTts(&c); });
  EXPECT_EQ(tts, nullptr);
  SherpaOnnxDestroyOfflineTts(tts);
  for (const char* expected : {
           R"(vits=OfflineTtsVitsModelConfig(model="V_model", lexicon="V_lexicon", tokens="V_tokens", noise_scale=0.125, noise_scale_w=0.25, length_scale=0.375))",
           R"(matcha=OfflineTtsMatchaModelConfig(acoustic_model="MA_acoustic", vocoder="MA_vocoder", lexicon="MA_lexicon", tokens="MA_tokens", data_dir="MA_data", noise_scale=0.5, length_scale=0.625))",
           R"(kokoro=OfflineTtsKokoroModelConfig(model="KO_model", voices="KO_voices", tokens="KO_tokens", lexicon="KO_lexicon", data_dir="", length_scale=0.75, lang="KO_lang"))",
           R"(zipvoice=OfflineTtsZipvoiceModelConfig(tokens="Z_tokens", encoder="Z_encoder", decoder="Z_decoder", vocoder="Z_vocoder", data_dir="Z_data", lexicon="Z_lexicon", feat_scale=1.5, t_shift=1.75, target_rms=2.25, guidance_scale=2.5))",
           R"(kitten=OfflineTtsKittenModelConfig(model="KI_model", voices="KI_voices", tokens="KI_tokens", lexicon="KI_lexicon", data_dir="KI_data", length_scale=0.875))",
           R"(supertonic=OfflineTtsSupertonicModelConfig(duration_predictor="S_duration", text_encoder="S_encoder", vector_estimator="S_estimator", vocoder="S_vocoder", tts_json="S_json", unicode_indexer="S_indexer", voice_style="S_voice"))",
           R"(num_threads=3, debug=True, provider="P_provider"), rule_fsts="R_fsts", rule_fars="R_fars", max_num_sentences=7, silence_scale=0.3125))",
       }) {
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n--- printed:\n" << printed;
  }
}

// Covers the parsing functions directly, then the same rules through default_tts_model_config,
// which takes its values from the environment.
TEST(SherpaTtsSettings, EnvironmentValues) {
  struct {
    const char* value;
    int32_t threads;
  } threads[] = {{nullptr, 4}, {"0", 4}, {"9", 4}, {"two", 4}, {"+3", 3}, {"8", 8}, {"1", 1},
                 {"-1", 4},    {"", 4},  {" 3", 4}, {"3 ", 4}, {"++3", 4}, {"99999999999999999999", 4}};
  // The accepted form is strict: one optional plus sign, then digits, within 1 to 8. So "+3" gives
  // 3, while "++3", " 3" and "3 " give the default 4.
  for (auto t : threads) EXPECT_EQ(num_threads_from(t.value), t.threads) << (t.value ? t.value : "(unset)");
  struct {
    const char* value;
    std::string provider;
  } providers[] = {{nullptr, "cpu"}, {"cpu", "cpu"}, {"CPU", "cpu"}, {"nnapi", "nnapi"},
                   {"xnnpack", "xnnpack"}, {" nnapi", "cpu"}, {"cuda", "cpu"}};
  // The expected side is a std::string, so this compares characters and not pointers. Matching is
  // exact: "CPU" and " nnapi" both end up as "cpu".
  for (auto p : providers) EXPECT_EQ(provider_from(p.value), p.provider);

  setenv("PELIO_TTS_NUM_THREADS", "+2", 1);
  setenv("PELIO_TTS_PROVIDER", "xnnpack", 1);
  auto config = default_tts_model_config();
  EXPECT_EQ(config.num_threads, 2);
  EXPECT_STREQ(config.provider, "xnnpack");
  EXPECT_EQ(config.debug, 0);
  // The checks above do not abort the test on failure, so the variables are removed either way and
  // do not leak into later tests.
  unsetenv("PELIO_TTS_NUM_THREADS");
  unsetenv("PELIO_TTS_PROVIDER");
  EXPECT_EQ(default_tts_model_config().num_threads, 4);
}

// Follows one word from the lexicon through the front end into the model and reads the token ids
// back out of the samples.
TEST(SherpaTtsKitten, LoadsAndSpeaksTheTokensOfTheFrontEnd) {
  ScratchDir dir;
  auto engine = load_kitten(kitten_folder(dir), pelio::test::small_number_words);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(SherpaOnnxOfflineTtsSampleRate(engine->handle.get()), static_cast<int32_t>(kKittenRate));
  // The library allocates this string, so LangString hands it back to the library's own release
  // function.
  LangString lang(SherpaOnnxOfflineTtsLang(engine->handle.get()));
  EXPECT_STREQ(lang.get(), "en-us");

  // "hello" from the lexicon: h ə l o ʊ, wrapped in start and end ids (0).
  const std::vector<int> ids = {0, 8, 29, 12, 15, 30, 0};
  for (int32_t sid : {0, 5}) {
    auto audio = synthesize_kitten(*engine, "hello", sid, nullptr);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->sample_rate, kKittenRate);
    // Fatal, because the loop below indexes the samples. Seven ids at 100 samples each make 700.
    ASSERT_EQ(audio->samples.size(), ids.size() * kKittenRepeat);
    for (size_t i = 0; i < ids.size(); ++i) {
      // The graph encodes its inputs in its output: for sid 5 the second sample, id 8, is 0.008 +
      // 0.5 = 0.508. The first seven samples hold the seven ids in order, so this catches a wrong
      // id, a wrong order and a wrong speaker.
      EXPECT_NEAR(audio->samples[i], ids[i] / 1000.0f + sid / 10.0f, 1e-6f) << "sid " << sid << " sample " << i;
    }
  }

  // Punctuation alone still speaks when the model has those tokens: ? ! with start and end ids.
  auto marks = synthesize_kitten(*engine, "?!", 1, nullptr);
  ASSERT_TRUE(marks) << marks.error();
  // Two marks plus the start and end ids are 4 tokens, so 400 samples.
  EXPECT_EQ(marks->samples.size(), 4 * kKittenRepeat);

  auto nothing = synthesize_kitten(*engine, "&&&", 1, nullptr);
  // Text that leaves nothing to speak is an error with its own message, not an empty audio.
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Nothing to read aloud in this text");
}

// A long text is spoken in pieces, and the caller is asked between them. The test compares a full
// run with one that is refused at the first question.
TEST(SherpaTtsKitten, StopsBetweenPiecesOnceNoLongerWanted) {
  ScratchDir dir;
  auto engine = load_kitten(kitten_folder(dir), pelio::test::small_number_words);
  ASSERT_TRUE(engine) << engine.error();
  std::string text;
  for (int i = 0; i < 25; ++i) text += "hello ";
  // Sub-pieces of 20 and 5 words: 5 tokens a word, a blank between words, start and end ids.
  const size_t first = (20 * 5 + 19 + 2) * kKittenRepeat, second = (5 * 5 + 4 + 2) * kKittenRepeat;
  auto whole = synthesize_kitten(*engine, text, 1, nullptr);
  ASSERT_TRUE(whole) << whole.error();
  // The pieces are 121 and 31 tokens long, so 12100 + 3100 = 15200 samples. No blank is counted at
  // the cut between them.
  EXPECT_EQ(whole->samples.size(), first + second);

  int asked = 0;
  // False from the first call on: asked becomes 1, and 1 < 1 does not hold.
  StillWanted wanted = [&] { return ++asked < 1; };
  auto cut = synthesize_kitten(*engine, text, 1, &wanted);
  ASSERT_TRUE(cut) << cut.error();
  // Stopping early is a success that returns what was finished. The first piece is there in full
  // because the question comes after it, not before.
  EXPECT_EQ(cut->samples.size(), first);
  EXPECT_EQ(asked, 1);
}

// The steps share one folder and build on each other, so their order matters: each damage is
// undone or replaced before the next one is tried.
TEST(SherpaTtsKitten, DamagedFilesFailWithATextInsteadOfEndingTheProcess) {
  ScratchDir dir;
  const fsys::path folder = kitten_folder(dir);
  const std::string prefix = "Failed to create KittenMiniEnV08 TTS engine: ";

  const std::string voices = pelio::test::read_file(folder / "voices.bin");
  // Dropping the first 4 bytes takes away one float: 8 x 1 x 16 floats of 4 bytes are 512, and 508
  // remain.
  pelio::test::write_file(folder / "voices.bin", voices.substr(4));
  auto r = load_kitten(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "voices.bin holds 508 bytes; 8 speakers x 1 x 16 floats need 512");
  // Put back so that the following failures can come from the model file alone.
  pelio::test::write_file(folder / "voices.bin", voices);

  struct {
    const char* variant;
    std::string error;
  } models[] = {
      {"model.no-sample-rate.onnx", "model.onnx has no metadata 'sample_rate'"},
      {"model.bad-style-dim.onnx", "model.onnx metadata 'style_dim' is '16', expected two positive integers \"R,D\""},
  };
  // The second variant gives a single number where two are needed; the intact model has "1,16".
  for (const auto& m : models) {
    fsys::copy_file(kFixtures / "kitten" / m.variant, folder / "model.onnx", fsys::copy_options::overwrite_existing);
    r = load_kitten(folder, pelio::test::small_number_words);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + m.error);
  }

  pelio::test::write_file(folder / "model.onnx", std::string("\x0a\xff\xff\xff\xff\x0f", 6));
  r = load_kitten(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "model.onnx is not a readable ONNX model");

  fsys::remove(folder / "model.onnx");
  r = load_kitten(folder, pelio::test::small_number_words);
  ASSERT_FALSE(r);
  // An absent model is reported without the engine prefix that the damaged files get.
  EXPECT_EQ(r.error(), "Missing kitten model file (model.onnx)");

  // "model.fp16.onnx" is preferred when present.
  fsys::copy_file(kFixtures / "kitten" / "model.onnx", folder / "model.fp16.onnx");
  EXPECT_EQ(kitten_model_path(folder), folder / "model.fp16.onnx");
  // model.onnx was removed above, so this load also shows that the fp16 file is enough by itself.
  EXPECT_TRUE(load_kitten(folder, pelio::test::small_number_words));
}

// Supertonic has no front end of its own here: the text goes to the library, and the frontend
// pointer stays null.
TEST(SherpaTtsSupertonic, LoadsAndSpeaksAtTheDeclaredRate) {
  ScratchDir dir;
  auto engine = load_supertonic(supertonic_folder(dir));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->frontend, nullptr);
  EXPECT_EQ(SherpaOnnxOfflineTtsNumSpeakers(engine->handle.get()), 10);

  int progress_calls = 0;
  StillWanted wanted = [&] { ++progress_calls; return true; };
  auto audio = synthesize_supertonic(*engine, "Hello world.", 2, &wanted);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->sample_rate, 16000u);
  // The fixture's duration is 0.05 s per text token: whole multiples of 800 samples.
  ASSERT_GT(audio->samples.size(), 0u);
  // 0.05 s at 16000 samples a second is 800 samples for each token.
  EXPECT_EQ(audio->samples.size() % 800, 0u) << audio->samples.size();
  // The callback counts its calls and keeps answering true, so the count shows that it is
  // consulted without cutting the audio short.
  EXPECT_GE(progress_calls, 1);

  // A NUL inside the text is dropped rather than cutting the sentence short.
  auto with_nul = synthesize_supertonic(*engine, std::string("Hello\0 world.", 13), 2, nullptr);
  // The explicit length 13 (5 + 1 + 7) keeps the NUL and the text after it in the std::string;
  // built from the bare literal it would end after "Hello".
  ASSERT_TRUE(with_nul) << with_nul.error();
  auto without = synthesize_supertonic(*engine, "Hello world.", 2, nullptr);
  ASSERT_TRUE(without);
  EXPECT_EQ(with_nul->samples.size(), without->samples.size());

  // An empty text goes to the library as it is; what comes back follows the generation rules.
  auto empty = synthesize_supertonic(*engine, "", 0, nullptr);
  // Both outcomes are accepted, but a success must carry samples and a failure must use one of the
  // two known texts.
  if (empty) {
    EXPECT_EQ(empty->sample_rate, 16000u);
    EXPECT_GT(empty->samples.size(), 0u);
  } else {
    EXPECT_TRUE(empty.error() == "Failed to synthesize audio" || empty.error() == "TTS returned invalid audio")
        << empty.error();
  }
}

TEST(SherpaTtsSupertonic, DamagedFilesFailWithATextInsteadOfEndingTheProcess) {
  const std::string prefix = "Failed to create Supertonic3Int8 TTS engine";
  // damage receives the intact bytes of the file and returns its whole new content. For voice.bin,
  // 4 extra bytes turn 688 into 692; for the indexer, one extra byte turns 262144 into 262145,
  // which 4 no longer divides.
  struct Case {
    const char* file;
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
    // A new folder for each case, so that one damaged file cannot hide the error of the next.
    ScratchDir dir;
    const fsys::path folder = supertonic_folder(dir);
    pelio::test::write_file(folder / c.file, c.damage(pelio::test::read_file(folder / c.file)));
    auto r = load_supertonic(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + c.error);
  }

  // A missing graph is the library's own refusal.
  ScratchDir dir;
  const fsys::path folder = supertonic_folder(dir);
  fsys::remove(folder / "vocoder.int8.onnx");
  auto r = load_supertonic(folder);
  ASSERT_FALSE(r);
  // The content checks pass here, so the message is the bare prefix with no reason after it.
  EXPECT_EQ(r.error(), prefix);
}

TEST(OnnxMetadata, ReadsTheModelsMetadataOnly) {
  auto meta = onnx_metadata::read(kFixtures / "kitten" / "model.onnx");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->at("model_type"), "kitten-tts");
  EXPECT_EQ(meta->at("style_dim"), "1,16");
  EXPECT_EQ(meta->at("sample_rate"), "24000");
  EXPECT_FALSE(onnx_metadata::read(kFixtures / "missing.onnx"));
}

}  // namespace
}  // namespace pelio::read_aloud::sherpa
