/*
 * Checks how the model configuration is read from a weight file's metadata and validated, using
 * in-memory files that hold no tensors. The helpers form a chain: `with` assembles the metadata,
 * `load` serializes and parses it, and `error_of` reduces the outcome to one string. The table
 * tests compare that string with the full expected message, so wording and the order of the checks
 * are both pinned. Changing a message or moving a check therefore means updating the tables.
 */
#include <gtest/gtest.h>

#include "tavlin_tts/config.h"
#include "test_files.h"

namespace tavlin_tts {
namespace {

using Meta = std::vector<std::pair<std::string, std::string>>;

// The tensor list is empty because the configuration comes from metadata alone; the file itself
// must parse, so any error returned belongs to the configuration step.
Result<ModelConfig> load(const Meta& meta) {
  auto st = SafeTensors::from_bytes(test_files::safetensors({}, meta));
  EXPECT_TRUE(st);
  return ModelConfig::from_safetensors(*st);
}

// Takes the two configurations as raw JSON text, so malformed input can be passed through
// unchanged. The extra pairs are appended after the base ones.
Meta with(std::string lm, std::string dec, Meta extra = {}) {
  Meta m = test_files::config_metadata(std::move(lm), std::move(dec));
  m.insert(m.end(), extra.begin(), extra.end());
  return m;
}

// Success maps to "(accepted)", which lets valid boundary values sit in the same tables as the
// failures.
std::string error_of(const Meta& meta) {
  auto cfg = load(meta);
  return cfg ? "(accepted)" : cfg.error().display();
}

// An empty object and an empty array both leave the defaults in place. The derived values follow
// from them: 960 samples per frame over a hop of 240 gives an up factor of 4, two frames make a
// step of 1920, and an n_fft of 1024 gives 1024 / 2 + 1 = 513 bins.
TEST(ModelConfig, DefaultsPassValidation) {
  auto cfg = load(with("{}", "[]"));
  ASSERT_TRUE(cfg) << cfg.error().display();
  EXPECT_EQ(cfg->samples_per_frame(), 960u);
  EXPECT_EQ(cfg->decoder.up_factor(cfg->sample_rate), 4u);
  EXPECT_EQ(cfg->samples_per_step(), 1920u);
  EXPECT_EQ(cfg->lm.head_width(), 64u);
  EXPECT_EQ(cfg->decoder.n_bins(), 513u);
  EXPECT_EQ(cfg->sample_rate, 24000u);
  EXPECT_EQ(cfg->output_delay, 720u);
  EXPECT_EQ(cfg->decoder.logmag_max, 4.605170185988092);
  EXPECT_EQ(cfg->decoder.layer_scale_init, 1e-6);
}

// Object fields are matched by name, unknown ones are skipped, and an integer is accepted for a
// floating-point field. Array values are matched by position: the third sets d_low, the fourth
// n_low, the sixth n_high, the twelfth layer_scale_init and the fourteenth logmag_min.
TEST(ModelConfig, JsonFormsSetFields) {
  auto cfg = load(with("{\"d_model\": 256, \"unknown\": 1, \"rope_max_period\": 500}",
                       "[24, 50, 128, 0, 128, 0, 3, 7, 240, 960, 1024, 0.5, -1, -3.5, 3.5]"));
  ASSERT_TRUE(cfg) << cfg.error().display();
  EXPECT_EQ(cfg->lm.d_model, 256u);
  EXPECT_EQ(cfg->lm.rope_max_period, 500.0);
  EXPECT_EQ(cfg->decoder.d_low, 128u);
  EXPECT_EQ(cfg->decoder.n_low, 0u);
  EXPECT_EQ(cfg->decoder.n_high, 0u);
  EXPECT_EQ(cfg->decoder.logmag_min, -3.5);
  EXPECT_EQ(cfg->decoder.layer_scale_init, 0.5);
}

TEST(ModelConfig, MetadataAndParseErrors) {
  struct Case {
    Meta meta;
    const char* error;
  };
  // The format is checked first: a wrong one is reported even when both configurations are absent.
  // A short array sets only its leading fields, so "[64]" changes latent_dim and then fails
  // against 2 * 24 = 48. Whitespace around the JSON is fine, but not in sample_rate, where a
  // leading plus sign is allowed. 4294967296 is 2^32, one more than 32 bits can hold.
  const Case cases[] = {
      {{{"lm_config", "{}"}}, "format: metadata key format missing"},
      {{{"format", "tavlin-tts/2"}, {"lm_config", "{}"}, {"decoder_config", "{}"}},
       "format: weights format \"tavlin-tts/2\", this runtime reads \"tavlin-tts/1\""},
      {{{"format", "x\"\n"}}, "format: weights format \"x\\\"\\n\", this runtime reads \"tavlin-tts/1\""},
      {{{"format", "tavlin-tts/1"}, {"decoder_config", "{}"}}, "format: metadata key lm_config missing"},
      {{{"format", "tavlin-tts/1"}, {"lm_config", "{}"}}, "format: metadata key decoder_config missing"},
      {with("[64]", "{}"), "shape: lm.latent_dim 64 must be twice decoder.latent_dim 24"},
      {with("{\"d_model\": 1, \"d_model\": 2}", "{}"), "format: lm_config: duplicate field `d_model`"},
      {with("[48,512,6,8,4,10000,6000,512,6,256,10000,1]", "{}"),
       "format: lm_config: invalid length 12, expected at most 11 values"},
      {with("\"x\"", "{}"), "format: lm_config: invalid type: the string \"x\", expected an object or an array"},
      {with("{} x", "{}"), "format: lm_config: trailing characters at line 1 column 4"},
      {with(" {} ", "{\"hop\": -1}"),
       "format: decoder_config: invalid value: the number -1, expected a non-negative integer for field `hop`"},
      {with("{\"n_heads\": 8.0}", "{}"),
       "format: lm_config: invalid value: the number 8.0, expected a non-negative integer for field `n_heads`"},
      {with("{\"rope_max_period\": \"1\"}", "{}"),
       "format: lm_config: invalid type: the string \"1\", expected a number for field `rope_max_period`"},
      {with("{}", "{}", {{"sample_rate", " 24000"}}),
       "format: sample_rate \" 24000\": invalid digit found in string"},
      {with("{}", "{}", {{"sample_rate", "24000a"}}), "format: sample_rate \"24000a\": invalid digit found in string"},
      {with("{}", "{}", {{"sample_rate", ""}}), "format: sample_rate \"\": cannot parse integer from empty string"},
      {with("{}", "{}", {{"sample_rate", "4294967296"}}),
       "format: sample_rate \"4294967296\": number too large to fit in target type"},
      {with("{}", "{}", {{"sample_rate", "+24000"}}), "(accepted)"},
      {with("{}", "{}", {{"output_delay", "-1"}}), "format: output_delay \"-1\": invalid digit found in string"},
  };
  for (const Case& c : cases) {
    // Failures in the loop share one source line, so the trace identifies the case.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(c.meta), c.error);
  }
}

TEST(ModelConfig, ValidationMessagesInOrder) {
  struct Case {
    std::string lm, dec;
    Meta extra;
    const char* error;
  };
  // Cases with several faults fix which check wins: latent_dim before n_heads and hop, hop before
  // n_fft. A width of 24 over 8 heads gives 3, which is odd. At 22050 Hz a frame has 882 samples,
  // not a multiple of 240. A window of 1920 with hop 120 leaves a tail of 1800, beyond the
  // 960-sample frame. Equal clamp bounds pass, as does a delay of exactly one step, 1920.
  const Case cases[] = {
      {"{\"n_heads\": 0}", "{}", {}, "shape: lm.n_heads == 0"},
      {"{\"n_heads\": 0, \"latent_dim\": 0}", "{\"hop\": 0}", {}, "shape: lm.latent_dim == 0"},
      {"{}", "{\"n_fft\": 0, \"hop\": 0}", {}, "shape: decoder.hop == 0"},
      {"{}", "{}", {{"sample_rate", "0"}}, "shape: sample_rate == 0"},
      {"{\"n_heads\": 3}", "{}", {}, "shape: lm.d_model not divisible by lm.n_heads"},
      {"{\"d_model\": 24, \"n_heads\": 8}", "{}", {}, "shape: attention head width must be even (RoPE pairs)"},
      {"{\"head_time_dim\": 7}", "{}", {}, "shape: lm.head_time_dim must be even"},
      {"{\"rope_max_period\": 0}", "{}", {}, "shape: RoPE / time-embedding periods must be positive"},
      {"{\"head_time_max_period\": -1}", "{}", {}, "shape: RoPE / time-embedding periods must be positive"},
      {"{\"latent_dim\": 64}", "{}", {}, "shape: lm.latent_dim 64 must be twice decoder.latent_dim 24"},
      {"{}", "{\"n_fft\": 1000}", {}, "shape: decoder.n_fft 1000 is not a power of two"},
      {"{}", "{\"fps_x2\": 7}", {}, "shape: sample_rate * 2 not divisible by fps_x2"},
      {"{}", "{}", {{"sample_rate", "22050"}}, "shape: decoder geometry: samples/frame 882, hop 240, win 960, n_fft 1024"},
      {"{}", "{\"hop\": 960}", {}, "shape: decoder geometry: samples/frame 960, hop 960, win 960, n_fft 1024"},
      {"{}", "{\"win\": 1200, \"n_fft\": 1024, \"hop\": 240}", {},
       "shape: decoder geometry: samples/frame 960, hop 240, win 1200, n_fft 1024"},
      {"{}", "{\"hop\": 120, \"win\": 1920, \"n_fft\": 2048}", {}, "shape: overlap-add tail longer than one frame"},
      {"{}", "{\"logmag_min\": 5}", {}, "shape: decoder log-magnitude clamp is not ordered"},
      {"{}", "{\"logmag_min\": 1e999}", {}, "shape: decoder log-magnitude clamp is not ordered"},
      {"{}", "{\"logmag_min\": 4.605170185988092}", {}, "(accepted)"},
      {"{}", "{}", {{"output_delay", "1920"}}, "(accepted)"},
      {"{}", "{}", {{"output_delay", "1921"}}, "shape: output_delay longer than one LM step"},
      {"{}", "{\"n_low\": 0, \"n_high\": 0}", {}, "(accepted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(with(c.lm, c.dec, c.extra)), c.error);
  }
}

// Sizes near 2^63 pass every listed check but would wrap later size
// arithmetic: they fail as a Shape error naming the field, before anything
// is allocated.
TEST(ModelConfig, HugeSizesFailWithoutAllocating) {
  struct Case {
    std::string lm, dec;
    const char* error;
  };
  // Each value gets past the earlier checks to reach the size limit. For example, d_model = 2^62
  // over 2 heads gives an even width of 2^61, and the last lm latent_dim, 2^64 - 2, is exactly
  // twice 2^63 - 1.
  const Case cases[] = {
      {"{\"d_model\": 4611686018427387904, \"n_heads\": 2}", "{}", "shape: lm.d_model too large"},
      {"{\"vocab_size\": 9223372036854775807}", "{}", "shape: lm.vocab_size too large"},
      {"{\"ff_mult\": 4611686018427387904}", "{}", "shape: lm.ff_mult too large"},
      {"{\"n_layers\": 9223372036854775807}", "{}", "shape: lm.n_layers too large"},
      {"{\"head_dim\": 4294967296}", "{}", "shape: lm.head_dim too large"},
      {"{\"head_depth\": 9223372036854775807}", "{}", "shape: lm.head_depth too large"},
      {"{}", "{\"expand\": 9223372036854775807}", "shape: decoder.expand too large"},
      {"{}", "{\"n_high\": 9223372036854775807}", "shape: decoder.n_high too large"},
      {"{}", "{\"kernel\": 9223372036854775807}", "shape: decoder.kernel too large"},
      {"{\"latent_dim\": 18446744073709551614}", "{\"latent_dim\": 9223372036854775807}", "shape: lm.latent_dim too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(with(c.lm, c.dec)), c.error);
  }
  // 2 x latent_dim wraps to the lm width: still not "twice".
  EXPECT_EQ(error_of(with("{\"latent_dim\": 0}", "{\"latent_dim\": 9223372036854775808}")), "shape: lm.latent_dim == 0");
  // Doubling 2^63 + 1 gives 2^64 + 2, which wraps to 2 in 64 bits and would match the lm width.
  // The rejection shows that the comparison must not rely on the wrapped product.
  EXPECT_EQ(error_of(with("{\"latent_dim\": 2}", "{\"latent_dim\": 9223372036854775809}")),
            "shape: lm.latent_dim 2 must be twice decoder.latent_dim 9223372036854775809");
}

}  // namespace
}  // namespace tavlin_tts
