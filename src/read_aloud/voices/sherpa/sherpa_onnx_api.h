// Our declarations of the sherpa-onnx 2.0.3 offline text-to-speech C API.
// The library ships without a header; the layouts below were checked field by
// field against libsherpa-onnx-c-api.so 2.0.3 (x86-64, LP64), and the sizes and
// offsets are asserted. Older headers must not be mixed in: 1.13.4's Kitten
// and generation configs are shorter and shift every later field.
//
// Usage: zero the whole struct (value-initialise), then set fields; a zero
// field means "the library's default". Strings are copied by Create.
// Ownership: an engine is freed by SherpaOnnxDestroyOfflineTts, each audio
// record by SherpaOnnxDestroyOfflineTtsGeneratedAudio (samples included), each
// Lang string by SherpaOnnxDestroyOfflineTtsLang. Version strings are static.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Three floats end at offset 44, so the compiler inserts four bytes of padding to put dict_dir at
// 48. Reordering or dropping a field here moves everything behind it in the model config.
struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};

// Five pointers and two floats fill 48 bytes exactly, so dict_dir follows without padding.
struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};

// The single float at offset 32 is followed by four bytes of padding. The order of the trailing
// pointers differs from the other families: dict_dir, lexicon, lang.
struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};

// Without lexicon this struct would take 40 bytes instead of 48, and zipvoice and all fields after
// it would be read eight bytes off.
struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* lexicon;  // new in 2.0
};

// Six pointers, then four floats that fill the last 16 bytes, so no padding is needed.
struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};

// A model family we never use; kept zero.
struct SherpaOnnxOfflineTtsUnusedModelConfig {
  // Only the 64 bytes matter: they keep supertonic at offset 368, right after zipvoice ends at
  // 304.
  const char* fields[8];
};

// Seven file paths and no numbers. load_supertonic fills every one of them.
struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};

// The families are embedded by value one after another, so a size change in one shifts all later
// ones. A caller fills the group of the family it wants and leaves the other paths null; the
// thread count, debug flag and provider sit between vits and matcha and apply to the whole model.
struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsUnusedModelConfig unused;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

// The int and the float each leave four bytes of padding, the last one at the end of the struct:
// silence_scale ends at 452 but the size is 456, since the alignment is 8.
struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};

// n is the number of floats in samples. The struct and its samples belong to the library until the
// record is destroyed, so copy what has to live longer.
struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

// Settings for a single generation. The words to speak come either from the text argument of the
// generate call, as Supertonic does, or already split in the token fields, as Kitten does with an
// empty text. The pointers placed here must stay valid during the call.
struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float* reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char* reference_text;
  int32_t num_steps;
  const char* extra;  // JSON object text
  const int32_t* phoneme_codepoints;
  const int32_t* phoneme_codepoints_lens;
  int32_t phoneme_codepoints_num_sentences;
  // For two sentences of 3 and 2 tokens this holds five pointers, tokens_lens is {3, 2} and
  // tokens_num_sentences is 2.
  const char* const* tokens;   // flat over all sentences
  const int32_t* tokens_lens;  // tokens per sentence, each > 0
  int32_t tokens_num_sentences;
};

struct SherpaOnnxOfflineTts;  // opaque

// Return 1 to go on, 0 to stop. The samples are valid only during the call.
typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float* samples, int32_t n,
                                                                   float progress, void* arg);

// C linkage keeps these names unmangled, so they equal the strings sherpa.cpp binds by. Its
// function table takes its pointer types from these signatures, and a wrong one would compile and
// then pass arguments incorrectly.
const char* SherpaOnnxGetVersionStr(void);
const char* SherpaOnnxGetGitSha1(void);
const char* SherpaOnnxGetGitDate(void);
const char* SherpaOnnxGetOnnxruntimeVersionStr(void);

// The caller owns the result. Null means the engine could not be made, and callers test for it.
const SherpaOnnxOfflineTts* SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig* config);
void SherpaOnnxDestroyOfflineTts(const SherpaOnnxOfflineTts* tts);
int32_t SherpaOnnxOfflineTtsSampleRate(const SherpaOnnxOfflineTts* tts);   // not NULL-safe
int32_t SherpaOnnxOfflineTtsNumSpeakers(const SherpaOnnxOfflineTts* tts);  // not NULL-safe
const char* SherpaOnnxOfflineTtsLang(const SherpaOnnxOfflineTts* tts);
void SherpaOnnxDestroyOfflineTtsLang(const char* lang);

// callback may be null, in which case arg is null too in the callers here. arg is handed back to
// the callback untouched.
const SherpaOnnxGeneratedAudio* SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts* tts, const char* text, const SherpaOnnxGenerationConfig* config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg);
void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const SherpaOnnxGeneratedAudio* audio);

}  // extern "C"

namespace pelio::read_aloud::sherpa_onnx_layout {

// Stringises the type and field so that a failed assertion names the exact member that moved.
// Undefined again at the end to keep the macro out of including files.
#define PELIO_SHERPA_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// These checks run at compile time and cost nothing at run time. They also stop a build for a
// 32-bit target, where pointers take four bytes and the sizes differ.
static_assert(sizeof(SherpaOnnxOfflineTtsVitsModelConfig) == 56);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsVitsModelConfig, data_dir, 24);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsVitsModelConfig, noise_scale, 32);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsVitsModelConfig, length_scale, 40);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsVitsModelConfig, dict_dir, 48);

static_assert(sizeof(SherpaOnnxOfflineTtsMatchaModelConfig) == 56);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsMatchaModelConfig, noise_scale, 40);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsMatchaModelConfig, length_scale, 44);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsMatchaModelConfig, dict_dir, 48);

static_assert(sizeof(SherpaOnnxOfflineTtsKokoroModelConfig) == 64);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKokoroModelConfig, length_scale, 32);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKokoroModelConfig, dict_dir, 40);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKokoroModelConfig, lang, 56);

// 4 pointers (32) + float (4) + padding (4) + lexicon (8) = 48.
static_assert(sizeof(SherpaOnnxOfflineTtsKittenModelConfig) == 48);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKittenModelConfig, tokens, 16);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKittenModelConfig, length_scale, 32);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsKittenModelConfig, lexicon, 40);

static_assert(sizeof(SherpaOnnxOfflineTtsZipvoiceModelConfig) == 64);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsZipvoiceModelConfig, lexicon, 40);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsZipvoiceModelConfig, feat_scale, 48);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsZipvoiceModelConfig, guidance_scale, 60);

static_assert(sizeof(SherpaOnnxOfflineTtsUnusedModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsSupertonicModelConfig) == 56);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsSupertonicModelConfig, voice_style, 48);

// Each offset is the running sum of the sizes before it: 72 + 56 = 128, + 64 = 192, + 48 = 240, +
// 64 = 304, + 64 = 368, and + 56 gives the total of 424.
static_assert(sizeof(SherpaOnnxOfflineTtsModelConfig) == 424);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, num_threads, 56);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, debug, 60);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, provider, 64);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, matcha, 72);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, kokoro, 128);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, kitten, 192);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, zipvoice, 240);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, unused, 304);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsModelConfig, supertonic, 368);

// rule_fsts starts where the embedded model config ends, at 424.
static_assert(sizeof(SherpaOnnxOfflineTtsConfig) == 456);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsConfig, rule_fsts, 424);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsConfig, max_num_sentences, 432);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsConfig, rule_fars, 440);
PELIO_SHERPA_AT(SherpaOnnxOfflineTtsConfig, silence_scale, 448);

static_assert(sizeof(SherpaOnnxGeneratedAudio) == 16);
PELIO_SHERPA_AT(SherpaOnnxGeneratedAudio, n, 8);
PELIO_SHERPA_AT(SherpaOnnxGeneratedAudio, sample_rate, 12);

// Padding falls after sid, num_steps, phoneme_codepoints_num_sentences and, at the end,
// tokens_num_sentences: 96 + 4 + 4 = 104.
static_assert(sizeof(SherpaOnnxGenerationConfig) == 104);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, speed, 4);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, sid, 8);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, reference_audio, 16);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, reference_audio_len, 24);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, reference_sample_rate, 28);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, reference_text, 32);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, num_steps, 40);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, extra, 48);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, phoneme_codepoints, 56);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, phoneme_codepoints_lens, 64);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, phoneme_codepoints_num_sentences, 72);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, tokens, 80);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, tokens_lens, 88);
PELIO_SHERPA_AT(SherpaOnnxGenerationConfig, tokens_num_sentences, 96);

#undef PELIO_SHERPA_AT

}  // namespace pelio::read_aloud::sherpa_onnx_layout
