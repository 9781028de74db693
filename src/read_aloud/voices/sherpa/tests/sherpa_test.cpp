/*
 * Checks the ground the voices stand on without building an engine: that config fields reach the
 * linked sherpa-onnx library under the right names, how the two environment settings are read, and
 * what the ONNX metadata reader returns. The layout test redirects the process's standard error
 * and the settings test changes its environment, so these tests must not overlap on threads of one
 * process.
 */
#include "read_aloud/voices/sherpa/sherpa.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "read_aloud/voices/sherpa/onnx_metadata.h"
#include "read_aloud/voices/sherpa/tests/sherpa_fixture.h"

namespace pelio::read_aloud::sherpa {
namespace {

using pelio::test::capture_stderr;

// Every named string and number differs, so two swapped fields would show up as a marker printed
// under the wrong name. The fractions are sums of powers of two (0.375 = 1/4 + 1/8), so they print
// exactly.
TEST(SherpaOnnxLayout, EveryConfigFieldLandsWhereIntended) {
  ASSERT_TRUE(check_library_version()) << check_library_version().error();
  SherpaOnnxOfflineTtsConfig c{};
  auto& m = c.model;
  m.vits = {"V_model", "V_lexicon", "V_tokens", nullptr, 0.125f, 0.25f, 0.375f, nullptr};
  m.num_threads = 3;
  m.debug = 1;
  m.provider = "P_provider";
  m.matcha = {"MA_acoustic", "MA_vocoder", "MA_lexicon", "MA_tokens", "MA_data", 0.5f, 0.625f, nullptr};
  // The initialiser follows the order of the C struct, not that of the printout: the lexicon is
  // seventh here but printed fourth. The null fourth value comes back as data_dir="".
  m.kokoro = {"KO_model", "KO_voices", "KO_tokens", nullptr, 0.75f, nullptr, "KO_lexicon", "KO_lang"};
  m.kitten = {"KI_model", "KI_voices", "KI_tokens", "KI_data", 0.875f, "KI_lexicon"};
  m.zipvoice = {"Z_tokens", "Z_encoder", "Z_decoder", "Z_vocoder", "Z_data", "Z_lexicon", 1.5f, 1.75f, 2.25f, 2.5f};
  m.supertonic = {"S_duration", "S_encoder", "S_estimator", "S_vocoder", "S_json", "S_indexer", "S_voice"};
  c.rule_fsts = "R_fsts";  // missing: Create stops at validation, after printing
  c.max_num_sentences = 7;
  c.rule_fars = "R_fars";
  c.silence_scale = 0.3125f;
  const SherpaOnnxOfflineTts* tts = nullptr;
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
    // Each group is searched for separately, so the order of the groups in the printout does not
    // matter. The last string runs on past the model part to cover the outer fields.
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n--- printed:\n" << printed;
  }
}

TEST(SherpaTtsSettings, EnvironmentValues) {
  struct {
    const char* value;
    int32_t threads;
  } threads[] = {{nullptr, 4}, {"0", 4}, {"9", 4}, {"two", 4}, {"+3", 3}, {"8", 8}, {"1", 1},
                 {"-1", 4},    {"", 4},  {" 3", 4}, {"3 ", 4}, {"++3", 4}, {"99999999999999999999", 4}};
  // Values out of range fall back to 4 and are not clamped: "9" gives 4, not 8. Blanks on either
  // side and a number too long for the type do the same.
  for (auto t : threads) EXPECT_EQ(num_threads_from(t.value), t.threads) << (t.value ? t.value : "(unset)");
  struct {
    const char* value;
    std::string provider;
  } providers[] = {{nullptr, "cpu"}, {"cpu", "cpu"}, {"CPU", "cpu"}, {"nnapi", "nnapi"},
                   {"xnnpack", "xnnpack"}, {" nnapi", "cpu"}, {"cuda", "cpu"}};
  for (auto p : providers) EXPECT_EQ(provider_from(p.value), p.provider);

  setenv("PELIO_TTS_NUM_THREADS", "+2", 1);
  setenv("PELIO_TTS_PROVIDER", "xnnpack", 1);
  auto config = default_tts_model_config();
  EXPECT_EQ(config.num_threads, 2);
  EXPECT_STREQ(config.provider, "xnnpack");
  EXPECT_EQ(config.debug, 0);
  unsetenv("PELIO_TTS_NUM_THREADS");
  unsetenv("PELIO_TTS_PROVIDER");
  // With the variables gone the default returns, which shows that the earlier values were not
  // cached.
  EXPECT_EQ(default_tts_model_config().num_threads, 4);
}

// Values are compared as raw text: "1,16" comes back unsplit, and a missing file gives an error
// result.
TEST(OnnxMetadata, ReadsTheModelsMetadataOnly) {
  auto meta = onnx_metadata::read(pelio::test::kSherpaFixtures / "kitten" / "model.onnx");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->at("model_type"), "kitten-tts");
  EXPECT_EQ(meta->at("style_dim"), "1,16");
  EXPECT_EQ(meta->at("sample_rate"), "24000");
  EXPECT_FALSE(onnx_metadata::read(pelio::test::kSherpaFixtures / "missing.onnx"));
}

}  // namespace
}  // namespace pelio::read_aloud::sherpa
